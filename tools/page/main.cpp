// overhear-page: turns the report document into a page for people (HTML),
// an object for scripts (JSON) or a few lines for a terminal.

#include "PageFacts.h"
#include "PageForms.h"
#include "linux/PageFile.h"
#include "stats/StatsForms.h"
#include "stats/StatsJournal.h"

#include <OverhearVersion.h>
#include "ProgramSupport.h"

#include <DocumentSource.h>
#include <ReportParser.h>

#include <app/AppResources.h>
#include <app/Roster.h>
#include <kernel/OS.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Names this program to the server when it asks for the report and again when it asks whether the
// history is really empty; the application resources carry the same signature.
constexpr const char* kPageSignature = "application/x-vnd.QVX.overhear.page";
// The name overhear-page-stats.service gives the statistics page, beside the
// report's page: the report's page links to it when it is there.
constexpr const char* kStatsPageName = "overhear-stats.html";

} // namespace

// Its own signature, launched as often as it is run: it asks the server
// directly and never meets a running OverhearClient.
OVERHEAR_APP_RESOURCES(.signature = kPageSignature, .type = "application/x-vnd.Be-elfexecutable",
	.flags = B_MULTIPLE_LAUNCH | B_BACKGROUND_APP,
	.appVersion = {OVERHEAR_VERSION_MAJOR, OVERHEAR_VERSION_MIDDLE, OVERHEAR_VERSION_MINOR,
		B_FINAL_VERSION, 0, "overhear-page " OVERHEAR_VERSION,
		"Writes the report of OverhearServer as an HTML page, JSON or text."});

namespace {

const cli::Program sProgram("overhear-page",
	"Usage: overhear-page [OPTION]...\n"
	"   or: overhear-page --stats [--period PERIOD] [OPTION]...\n"
	"Writes the report of OverhearServer (the songs played and the machine's state)\n"
	"as one self-contained HTML page, as JSON for scripts, or as a few lines of text;\n"
	"with --stats, the statistics of the listens overhear-listens keeps.\n"
	"\n"
	"  -f, --format FORMAT  html (the default), json or text\n"
	"  -n, --songs N        list at most N recent songs (default 50)\n"
	"  -o, --output PATH    write to PATH, replacing it atomically, instead of\n"
	"                       standard output\n"
	"  -i, --input FILE     read the report document from FILE ('-': standard\n"
	"                       input) instead of asking OverhearServer\n"
	"  -s, --stats          the statistics of the journal of overhear-listens\n"
	"                       (read only) instead of the report\n"
	"  -p, --period PERIOD  with --stats: week, month or year (the last 7, 30 or\n"
	"                       365 days), all (the default), a year (2026) or a month\n"
	"                       (2026-03); days in UTC\n"
	"  -h, --help           show this help and exit\n"
	"      --version        show the version and exit\n"
	"\n"
	"Environment: OVERHEAR_PAGE_NOW, seconds since 1970, stands for the time now\n"
	"(the periods of --stats are counted back from it).\n"
	"\n"
	"Exit status: 0 written, 1 no document or journal (or it could not be read or\n"
	"written), 2 bad usage.\n",
	cli::Program::UsageHint::kTryHelp);

// Both switches over this enum list its values without a default, so a new form needs a case in
// run_stats and in Run, and a word in the -f option.
enum class Format { kHtml, kJson, kText };

// Holds the options as read. The pointers are borrowed from argv and stay valid until main
// returns; null means the option was not given, which is kept apart from an empty value.
struct Settings {
	Format format = Format::kHtml;
	size_t songs = 50;
	const char* output = nullptr;
	const char* input = nullptr;
	bool stats = false;
	const char* period = nullptr;
};

// Accepts decimal digits only: from_chars takes no sign or leading space for an unsigned type, and
// a number too large for size_t is an error. "12a" fails because parsing stops before the end, but
// *count already holds 12 by then, so the caller must go by the result. 0 is accepted.
bool parse_count(const char* text, size_t* count)
{
	const char* end = text + strlen(text);
	auto [stop, error] = std::from_chars(text, end, *count);
	return *text != '\0' && error == std::errc() && stop == end;
}

// The document from where the settings say; nothing after an error line.
std::optional<std::string> read_document(const Settings& settings, std::string* historyHost)
{
	std::string document, why;
	status_t status;
	// Only the server path is given historyHost; for a file or standard input it stays empty,
	// which the forms take as not known.
	if (settings.input == nullptr)
		status = report::fetch_from_server(kPageSignature, &document, &why, historyHost);
	else if (strcmp(settings.input, "-") == 0)
		status = report::read_document_stream(stdin, &document, &why);
	else
		status = report::read_document_file(settings.input, &document, &why);
	if (status == B_OK)
		return document;
	// A file or stream that could not be read names itself in `why`.
	if (settings.input != nullptr && status != B_BAD_DATA)
		sProgram.Error("%s", why.c_str());
	else
		sProgram.Error("no document: %s", why.c_str());
	return std::nullopt;
}

// The output where the settings say: a file replaced atomically, or
// standard output.
int write_output(const Settings& settings, const std::string& out)
{
	if (settings.output != nullptr) {
		std::string why;
		if (page::write_page_file(settings.output, out, &why) != B_OK) {
			sProgram.Error("cannot write %s", why.c_str());
			return cli::kExitFailed;
		}
		return cli::kExitOk;
	}
	fwrite(out.data(), 1, out.size(), stdout);
	return sProgram.FinishOutput(cli::kExitOk);
}

int run_stats(const Settings& settings, const page::stats::Period& period, int64_t now)
{
	std::unique_ptr<page::stats::StatsJournal> journal;
	std::string why;
	page::stats::ListenStats stats;
	// Gather runs only if Open succeeded, so journal is set when it is used; either one leaves its
	// reason in `why` for the one message.
	if (page::stats::StatsJournal::Open(page::stats::default_journal_path(), &journal, &why) != B_OK
		|| journal->Gather(period, now, &stats, &why) != B_OK) {
		sProgram.Error("%s", why.c_str());
		return cli::kExitFailed;
	}
	switch (settings.format) {
		case Format::kHtml:
			return write_output(settings, page::stats::stats_page(stats));
		case Format::kJson:
			return write_output(settings, page::stats::stats_json(stats));
		case Format::kText:
			return write_output(settings, page::stats::stats_text(stats));
	}
	return cli::kExitFailed;
}

// Takes the report from document to output: read, parse, check for an unanswered history, then
// make one form in memory and write it. Nothing is written until every step before has succeeded,
// so an earlier failure leaves an existing output file as it was.
int Run(const Settings& settings)
{
	std::string historyHost;
	std::optional<std::string> document = read_document(settings, &historyHost);
	if (!document)
		return cli::kExitFailed;
	report::Report parsed;
	report::ParseError error;
	if (report::parse_report(*document, &parsed, &error) != B_OK) {
		const char* from = settings.input == nullptr ? "the server's report"
			: strcmp(settings.input, "-") == 0       ? "standard input"
													 : settings.input;
		sProgram.Error("%s is not a report document (line %d): %s", from, error.line,
			error.message.c_str());
		return cli::kExitFailed;
	}
	// An empty history in the server's report may be a player that did not
	// answer; a saved document cannot be asked about.
	if (settings.input == nullptr && parsed.songs && parsed.songs->empty()
		&& !report::history_is_empty(kPageSignature)) {
		sProgram.Error("%s", report::kHistoryNotAnswered);
		return cli::kExitFailed;
	}
	// The values follow the field order of FormOptions: songs, now, statsPage, historyHost. A
	// change of order there must be made here too. statsPage starts empty and is set just below.
	page::FormOptions options{settings.songs, static_cast<int64_t>(real_time_clock()), {},
		historyHost};
	// Only an output path has a directory to look in: for out/report.html the link is set if
	// out/overhear-stats.html is a regular file at this moment. Standard output gets no link.
	if (settings.output != nullptr && page::file_beside(settings.output, kStatsPageName))
		options.statsPage = kStatsPageName;
	std::string out;
	switch (settings.format) {
		case Format::kHtml:
			out = page::html_page(parsed, options);
			break;
		case Format::kJson:
			out = page::json_form(parsed, options);
			break;
		case Format::kText:
			out = page::text_form(parsed, options);
			break;
	}
	return write_output(settings, out);
}

// OVERHEAR_PAGE_NOW when it is set, so that a period can be made at a time
// of one's choosing; the clock otherwise.
std::optional<int64_t> page_now()
{
	const char* fixed = getenv("OVERHEAR_PAGE_NOW");
	if (fixed == nullptr)
		return static_cast<int64_t>(real_time_clock());
	int64_t now = 0;
	const char* end = fixed + strlen(fixed);
	auto [stop, error] = std::from_chars(fixed, end, now);
	// An empty string, trailing text, overflow and a date outside 1970 to 9999 all give nullopt,
	// which main reports as bad usage rather than falling back to the clock. "-1" parses as a
	// number but fails the range check, as does 253402300800, one second past kLastDate.
	if (*fixed == '\0' || error != std::errc() || stop != end || !page::date_in_range(now))
		return std::nullopt;
	return now;
}

} // namespace

// Options are collected first and checked together afterwards, since -p may come before -s on the
// command line. Control then goes to Run for the report or to run_stats for the journal.
int main(int argc, char** argv)
{
	Settings settings;
	std::string usageError;
	std::vector<const char*> operands;
	// Short letters and long names must agree: the last member of each long option is the letter
	// the switch below handles, so --format and -f reach the same case.
	std::optional<int> done = sProgram.ReadOptions(
		argc, argv, "f:n:o:i:sp:",
		{{"format", required_argument, nullptr, 'f'}, {"songs", required_argument, nullptr, 'n'},
			{"output", required_argument, nullptr, 'o'},
			{"input", required_argument, nullptr, 'i'}, {"stats", no_argument, nullptr, 's'},
			{"period", required_argument, nullptr, 'p'}},
		[&](int option) {
			// The first bad value is the one reported; later options are passed over.
			if (!usageError.empty())
				return;
			switch (option) {
				case 'f':
					if (strcmp(optarg, "html") == 0)
						settings.format = Format::kHtml;
					else if (strcmp(optarg, "json") == 0)
						settings.format = Format::kJson;
					else if (strcmp(optarg, "text") == 0)
						settings.format = Format::kText;
					else
						usageError =
							std::string("unknown format '") + optarg + "' (html, json or text)";
					break;
				case 'n':
					if (!parse_count(optarg, &settings.songs))
						usageError =
							std::string("--songs wants a number of songs, not '") + optarg + "'";
					break;
				case 'o':
					settings.output = optarg;
					break;
				case 'i':
					settings.input = optarg;
					break;
				case 's':
					settings.stats = true;
					break;
				case 'p':
					settings.period = optarg;
					break;
			}
		},
		&operands);
	if (done)
		return *done;
	if (!usageError.empty())
		return sProgram.UsageError("%s", usageError.c_str());
	if (!operands.empty())
		return sProgram.UsageError("unexpected argument '%s'", operands.front());
	if (settings.output != nullptr && settings.output[0] == '\0')
		return sProgram.UsageError("--output wants a path");
	if (!settings.stats) {
		if (settings.period != nullptr)
			return sProgram.UsageError("--period goes with --stats");
		return Run(settings);
	}
	if (settings.input != nullptr)
		return sProgram.UsageError("--stats reads the journal, not a report: no --input");
	// The time is settled before the period, because week, month and year are counted back from
	// it; the same value then goes on to Gather.
	std::optional<int64_t> now = page_now();
	if (!now)
		return sProgram.UsageError("OVERHEAR_PAGE_NOW wants seconds since 1970, not '%s'",
			getenv("OVERHEAR_PAGE_NOW"));
	std::optional<page::stats::Period> period =
		page::stats::parse_period(settings.period != nullptr ? settings.period : "all", *now);
	if (!period)
		return sProgram.UsageError(
			"unknown period '%s' (week, month, year, all, a year such as 2026 or a month such as "
			"2026-03)",
			settings.period);
	return run_stats(settings, *period, *now);
}
