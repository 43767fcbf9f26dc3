// overhear-listens' journal for the listens benchmarks
// (bench/scripts/listens-submit.sh, listens-export.sh):
//
//   bench_listens_journal fill STATE_DIR COUNT [SERVICE]
//                                                enters COUNT made-up listens
//                                                (an import, 10,000 a
//                                                transaction) into the journal,
//                                                queued for SERVICE (a URL) when
//                                                it is given
//   bench_listens_journal poll STATE_DIR PASSES  runs the recorder's pass
//                                                PASSES times against the
//                                                running server's report and
//                                                prints "poll PASSES CPU_US
//                                                CPU_US_PER_PASS"
//
// The server and a song log (bench_report_logger serve) must run for poll.

#include "Recorder.h"
#include "journal/Journal.h"

#include <ProgramSupport.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

const cli::Program sProgram("bench_listens_journal",
	"Usage: bench_listens_journal fill|poll STATE_DIR COUNT [SERVICE]\n",
	cli::Program::UsageHint::kTryHelp);

double cpu_microseconds()
{
	rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec
		+ usage.ru_stime.tv_usec;
}

std::unique_ptr<listens::Journal> open_bench_journal(const std::string& dir,
	listens::Journal::Access access)
{
	std::unique_ptr<listens::Journal> journal;
	std::vector<std::string> notes;
	std::string why;
	if (listens::Journal::Open(dir, access, &journal, &notes, &why) != B_OK) {
		fprintf(stderr, "bench_listens_journal: %s\n", why.c_str());
		exit(1);
	}
	return journal;
}

int fill_journal(const std::string& dir, long count, const char* service)
{
	std::unique_ptr<listens::Journal> journal =
		open_bench_journal(dir, listens::Journal::Access::kWriter);
	if (service != nullptr) {
		uint64_t queued = 0;
		std::string why;
		if (journal->Subscribe(listens::service_name(service), &queued, &why) != B_OK) {
			fprintf(stderr, "bench_listens_journal: %s\n", why.c_str());
			return 1;
		}
	}
	listens::RecordOptions options;
	options.source = listens::ListenSource::kImport;
	options.sourceFile = "bench";
	int64_t first = time(nullptr) - 10 * 365 * 86400;
	std::vector<listens::Listen> chunk;
	for (long i = 0; i < count; i++) {
		listens::Listen listen;
		listen.date = first + i * 7;
		listen.title = "Track number " + std::to_string(i);
		listen.artist = "Artist " + std::to_string(i % 997);
		listen.album = "Album " + std::to_string(i % 4999);
		listen.track = std::to_string(i % 20 + 1);
		chunk.push_back(std::move(listen));
		if (chunk.size() == 10000 || i + 1 == count) {
			listens::RecordCounts counts;
			std::string why;
			if (journal->Record(chunk, options, &counts, &why) != B_OK) {
				fprintf(stderr, "bench_listens_journal: %s\n", why.c_str());
				return 1;
			}
			chunk.clear();
		}
	}
	return 0;
}

int poll_journal(const std::string& dir, long passes)
{
	std::unique_ptr<listens::Journal> journal =
		open_bench_journal(dir, listens::Journal::Access::kRecorder);
	listens::Recorder recorder(sProgram, *journal, 60, false, "");
	// The first pass records what the log holds; the ones measured find nothing new.
	if (recorder.Poll(0) != B_OK)
		return 1;
	double start = cpu_microseconds();
	for (long i = 0; i < passes; i++)
		if (recorder.Poll(i + 1) != B_OK)
			return 1;
	double spent = cpu_microseconds() - start;
	printf("poll %ld %.0f %.1f\n", passes, spent, spent / passes);
	return 0;
}

} // namespace

int main(int argc, char** argv)
{
	bool fill = argc >= 4 && strcmp(argv[1], "fill") == 0;
	if (!(fill && argc <= 5) && !(argc == 4 && strcmp(argv[1], "poll") == 0)) {
		fprintf(stderr, "usage: bench_listens_journal fill STATE_DIR COUNT [SERVICE]\n"
						"       bench_listens_journal poll STATE_DIR PASSES\n");
		return 2;
	}
	long count = atol(argv[3]);
	return fill ? fill_journal(argv[2], count, argc == 5 ? argv[4] : nullptr)
				: poll_journal(argv[2], count);
}
