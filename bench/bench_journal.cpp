// The listens journal: the pass that finds nothing new in a report of 30
// songs, reading a batch of a service's queue, and entering an import's
// batch, each on a journal of N listens in a directory of its own.

#include "journal/Journal.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using listens::Journal;
using listens::Listen;

Listen song(int64_t i)
{
	Listen listen;
	listen.date = 1600000000 + i;
	listen.title = "Title " + std::to_string(i);
	listen.artist = "Artist " + std::to_string(i % 500);
	listen.album = "Album " + std::to_string(i % 2000);
	listen.track = std::to_string(i % 20 + 1);
	return listen;
}

// A journal of `count` listens, all queued for one service that submits.
class BenchJournal {
public:
	explicit BenchJournal(int64_t count)
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "bench-journal-XXXXXX");
		fDir = mkdtemp(pattern.data());
		std::vector<std::string> notes;
		std::string why;
		if (Journal::Open(fDir + "/listens", Journal::Access::kRecorder, &fJournal, &notes, &why)
			!= B_OK)
			abort();
		uint64_t queued = 0;
		fJournal->Subscribe("https://bench", &queued, &why);
		listens::RecordOptions options;
		options.source = listens::ListenSource::kImport;
		for (int64_t at = 0; at < count; at += 10000) {
			std::vector<Listen> batch;
			for (int64_t i = at; i < std::min(count, at + 10000); i++)
				batch.push_back(song(i));
			listens::RecordCounts counts;
			fJournal->Record(batch, options, &counts, &why);
		}
		fNext = count;
	}
	~BenchJournal()
	{
		fJournal.reset();
		std::filesystem::remove_all(fDir);
	}
	Journal& Get() { return *fJournal; }
	int64_t Next(int64_t count)
	{
		fNext += count;
		return fNext - count;
	}

private:
	std::string fDir;
	std::unique_ptr<Journal> fJournal;
	int64_t fNext = 0;
};

void BM_NothingNewInAReport(benchmark::State& state)
{
	BenchJournal journal(state.range(0));
	std::vector<Listen> report;
	for (int64_t i = state.range(0) - 1; i >= state.range(0) - 30; i--)
		report.push_back(song(i));
	std::vector<listens::QueuedListen> fresh;
	std::string why;
	for (auto _ : state) {
		journal.Get().RecordReport(report, &fresh, &why);
		benchmark::DoNotOptimize(fresh);
	}
}
BENCHMARK(BM_NothingNewInAReport)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ReadABatchOfTheQueue(benchmark::State& state)
{
	BenchJournal journal(state.range(0));
	std::vector<listens::QueuedListen> batch;
	std::string why;
	for (auto _ : state) {
		journal.Get().Queued("https://bench", 1000, &batch, &why);
		benchmark::DoNotOptimize(batch);
	}
}
BENCHMARK(BM_ReadABatchOfTheQueue)->Arg(100000)->Unit(benchmark::kMicrosecond);

// 1000 new listens of an import, one transaction, queued for the service.
void BM_EnterAnImportBatch(benchmark::State& state)
{
	BenchJournal journal(state.range(0));
	listens::RecordOptions options;
	options.source = listens::ListenSource::kImport;
	options.sameSecondArtistTitle = true;
	std::string why;
	for (auto _ : state) {
		std::vector<Listen> batch;
		for (int64_t i = journal.Next(1000), end = i + 1000; i < end; i++)
			batch.push_back(song(i));
		listens::RecordCounts counts;
		journal.Get().Record(batch, options, &counts, &why);
		benchmark::DoNotOptimize(counts);
	}
	state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_EnterAnImportBatch)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
