// overhear-listens: the listens of the add-on's log kept for good in a
// journal, exported, and submitted to ListenBrainz-compatible services,
// Last.fm and Libre.fm without losing any (docs/listens.md).

#include "Export.h"
#include "Importer.h"
#include "Login.h"
#include "OldQueue.h"
#include "Recorder.h"
#include "ReportReader.h"
#include "ServiceConfig.h"
#include "Status.h"
#include "SubmitLoop.h"
#include "journal/Journal.h"
#include "linux/StopSignal.h"

#include <OverhearVersion.h>
#include <ProgramSupport.h>

#include <app/AppResources.h>
#include <app/Roster.h>

#include <curl/curl.h>
#include <re2/re2.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

// B_MULTIPLE_LAUNCH lets an export or a status run beside a recorder that is already up. What
// keeps a second recorder out is the lock on the state directory, not the launch flags.
OVERHEAR_APP_RESOURCES(.signature = "application/x-vnd.qvx.overhear.listens",
	.type = "application/x-vnd.Be-elfexecutable", .flags = B_MULTIPLE_LAUNCH | B_BACKGROUND_APP,
	.appVersion = {OVERHEAR_VERSION_MAJOR, OVERHEAR_VERSION_MIDDLE, OVERHEAR_VERSION_MINOR,
		B_FINAL_VERSION, 0, "overhear-listens " OVERHEAR_VERSION,
		"Keeps the song log in a journal, exports it and submits it to a ListenBrainz-compatible "
		"service."});

namespace {

// The help repeats numbers that are set elsewhere, such as 1 to 1000 listens per submission
// (checked in main) and the latest 100 listens (kRulesTestLatest). A change there needs one here
// as well.
const cli::Program sProgram("overhear-listens",
	"Usage: overhear-listens export [--since WHEN] [--until WHEN] [--format listenbrainz|jsonl|csv]\n"
	"       overhear-listens record [--interval SECONDS] [--once]\n"
	"       overhear-listens submit [--url URL --token-file PATH] [--interval SECONDS]\n"
	"                               [--timeout SECONDS] [--batch-size N] [--once]\n"
	"                               [--insecure] [--quiet]\n"
	"       overhear-listens status [--format text|json]\n"
	"       overhear-listens forget [--dry-run] [--since WHEN] [--until WHEN]\n"
	"                               [--title REGEX] [--artist REGEX]\n"
	"       overhear-listens requeue [--service NAME]\n"
	"       overhear-listens import [--dry-run] [--format FORMAT] [--from SERVICE] FILE...\n"
	"       overhear-listens rules test [--since WHEN]\n"
	"       overhear-listens login NAME\n"
	"\n"
	"Every listen of the song log is kept in a journal under\n"
	"$XDG_STATE_HOME/overhear/listens, with what became of it at each service.\n"
	"\n"
	"export writes the listens of the journal to standard output, oldest first\n"
	"(recording the song log first when nothing else records):\n"
	"  --since WHEN     only listens from WHEN on (seconds since 1970, or a date\n"
	"                   YYYY-MM-DD[THH:MM[:SS]], local time unless a zone follows:\n"
	"                   Z, +HH:MM, +HHMM, +HH, or - for west of UTC)\n"
	"  --until WHEN     only listens up to WHEN\n"
	"  --format FORMAT  listenbrainz (the service's import form, the default), jsonl\n"
	"                   (one JSON object per line) or csv (with a header)\n"
	"\n"
	"record enters every new listen of the song log into the journal until SIGTERM\n"
	"or SIGINT, for use without a service.\n"
	"\n"
	"submit records as record does and hands every listen on to each enabled service\n"
	"of $XDG_CONFIG_HOME/overhear/listens.toml, or to the one at URL (such as\n"
	"https://api.listenbrainz.org); listens wait in the journal until each service\n"
	"has taken them:\n"
	"  --url URL          a ListenBrainz-compatible service instead of the file's\n"
	"  --token-file PATH  its user token, in a file only its owner may read\n"
	"  --interval SECONDS how often to ask for the song log (60; sooner when the\n"
	"                     log turns over faster)\n"
	"  --timeout SECONDS  the longest one submission may take (30)\n"
	"  --batch-size N     listens per submission, 1 to 1000 (1000)\n"
	"  --once             one pass: record the new listens, submit, and exit\n"
	"  --insecure         allow an http:// URL to a host other than this one\n"
	"                     (the token then travels unencrypted)\n"
	"  --quiet            no line for each pass that hands listens on\n"
	"\n"
	"status tells how many listens the journal keeps and, for each service, how\n"
	"many wait, were sent or were refused, and why (--format json for a program).\n"
	"\n"
	"forget takes the listens from --since to --until (whose title or artist\n"
	"matches the RE2 expressions given) out of the journal and out of every queue;\n"
	"they never enter again. --dry-run only counts them.\n"
	"\n"
	"requeue queues the listens a service refused again (--service NAME: only\n"
	"those of that service, its URL, \"listenbrainz\" or its table in listens.toml).\n"
	"\n"
	"import enters the listens of other programs' files into the journal (\"-\" for\n"
	"standard input); those there already (the same second, artist and title) are\n"
	"passed over, and unreadable records are told on standard error:\n"
	"  --format FORMAT  listenbrainz (a ListenBrainz export: JSON lines or an array),\n"
	"                   lastfm (the CSV of the Last.fm export tools), scrobbler-log\n"
	"                   (a player's .scrobbler.log), jsonl or csv (as export writes\n"
	"                   them); found from each file's content and name without it\n"
	"  --from SERVICE   the listens count as sent to SERVICE (listenbrainz, lastfm,\n"
	"                   librefm or a service's URL) and are never sent there\n"
	"  --dry-run        only count; nothing is written\n"
	"\n"
	"rules test shows what the [[rule]] tables of listens.toml would do to the\n"
	"latest 100 listens of the journal (--since WHEN: those from WHEN on) at each\n"
	"service of the file: ignored by which rule, or each field before and after.\n"
	"It changes nothing; the rules apply when submit sends.\n"

	"login signs in to the lastfm or librefm service NAME of listens.toml: it prints\n"
	"an address to open and approve, waits for the approval (at most an hour) and\n"
	"writes the session key to the service's session_file, readable by you only.\n"
	"\n"
	"  -h, --help         show this help\n"
	"      --version      show the version\n"
	"\n"
	"Exit status: 0 done, 1 failed (with --once: a listen still waits, or some were\n"
	"set aside; import: a record or a file could not be read), 2 usage error.\n",
	cli::Program::UsageHint::kTryHelp);

// Takes the text only when all of it is one number from `min` to `max`, both included. On failure
// `value` keeps what it had, so a default put there beforehand survives.
bool parse_number(const char* text, double min, double max, double* value)
{
	char* end = nullptr;
	errno = 0;
	double parsed = strtod(text, &end);
	// An empty text leaves `end` at its start, and "5x" leaves it at the x; both are refused. The
	// range is tested as a negation because NaN fails each comparison and would slip through a
	// test for being too small or too large.
	if (errno != 0 || end == text || *end != '\0' || !(parsed >= min && parsed <= max))
		return false;
	*value = parsed;
	return true;
}

// A variable that is unset, empty or a relative path is passed over, so the journal never depends
// on the directory the tool was started in. With XDG_STATE_HOME unset and HOME=/home/u this gives
// /home/u/.local/state/overhear/listens. An empty result means that neither variable helps, and
// callers must test for it before they open anything.
std::string state_directory()
{
	const char* state = getenv("XDG_STATE_HOME");
	if (state != nullptr && state[0] == '/')
		return std::string(state) + "/overhear/listens";
	const char* home = getenv("HOME");
	if (home != nullptr && home[0] == '/')
		return std::string(home) + "/.local/state/overhear/listens";
	return "";
}

// The steady clock does not jump when the time of day is set, so the wait between polls stays
// right. Its values mean something only against each other: they must not be mixed with the dates
// of listens.
double steady_seconds()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

// The values start above the range of a character, so that none can be taken for 'h', ':' or the 1
// that marks an operand in main's switch.
enum Option : int {
	kSince = 0x200,
	kUntil,
	kFormat,
	kUrl,
	kTokenFile,
	kInterval,
	kTimeout,
	kBatchSize,
	kOnce,
	kInsecure,
	kDryRun,
	kTitle,
	kArtist,
	kService,
	kFrom,
	kQuiet,
};

// A new option needs a value in the enum, a row here, a case in main and a row in kOptionCommands.
// Without that last row main accepts it for any command, as it does --help and --version. The row
// of zeros ends the table and must stay last.
const option kOptions[] = {
	{"since", required_argument, nullptr, kSince},
	{"until", required_argument, nullptr, kUntil},
	{"format", required_argument, nullptr, kFormat},
	{"url", required_argument, nullptr, kUrl},
	{"token-file", required_argument, nullptr, kTokenFile},
	{"interval", required_argument, nullptr, kInterval},
	{"timeout", required_argument, nullptr, kTimeout},
	{"batch-size", required_argument, nullptr, kBatchSize},
	{"once", no_argument, nullptr, kOnce},
	{"insecure", no_argument, nullptr, kInsecure},
	{"dry-run", no_argument, nullptr, kDryRun},
	{"title", required_argument, nullptr, kTitle},
	{"artist", required_argument, nullptr, kArtist},
	{"service", required_argument, nullptr, kService},
	{"from", required_argument, nullptr, kFrom},
	{"quiet", no_argument, nullptr, kQuiet},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, cli::kVersionOption},
	{nullptr, 0, nullptr, 0},
};

// The commands each option belongs to.
const std::map<int, std::set<std::string>> kOptionCommands = {
	{kSince, {"export", "forget", "rules"}},
	{kUntil, {"export", "forget"}},
	{kFormat, {"export", "status", "import"}},
	{kUrl, {"submit"}},
	{kTokenFile, {"submit"}},
	{kInterval, {"submit", "record"}},
	{kTimeout, {"submit"}},
	{kBatchSize, {"submit"}},
	{kOnce, {"submit", "record"}},
	{kInsecure, {"submit"}},
	{kDryRun, {"forget", "import"}},
	{kTitle, {"forget"}},
	{kArtist, {"forget"}},
	{kService, {"requeue"}},
	{kFrom, {"import"}},
	{kQuiet, {"submit"}},
};

// Filled by main and then only read by the one command that runs. An empty string means the option
// was not given, so `--title ""` is the same as no --title. `submit` also carries the interval and
// the once flag for the record command.
struct Arguments {
	std::string since;
	std::string until;
	std::string format;
	std::string title;
	std::string artist;
	std::string service;
	std::string from;
	std::string url;
	std::string tokenFile;
	std::vector<std::string> files;
	bool dryRun = false;
	bool insecure = false; // http:// to another host is allowed
	listens::SubmitOptions submit;
};

// Each note goes through "%s", so that a percent sign in a path is printed and not read as a
// format.
void say(const std::vector<std::string>& notes)
{
	for (const std::string& note : notes)
		sProgram.Error("%s", note.c_str());
}

// The journal for a command that records: locked for this process, with
// the old queue's files taken over.
int open_recorder(std::unique_ptr<listens::Journal>* journal, status_t* status = nullptr)
{
	std::string stateDir = state_directory(), why;
	if (stateDir.empty()) {
		sProgram.Error("neither XDG_STATE_HOME nor HOME names a directory for the journal");
		return cli::kExitFailed;
	}
	std::vector<std::string> notes;
	status_t result = listens::Journal::Open(stateDir, listens::Journal::Access::kRecorder,
		journal, &notes, &why);
	// The caller gets the result of Open alone. When the takeover below fails, `status` is still
	// B_OK while the function returns a failure, so callers have to go by the return value first.
	if (status != nullptr)
		*status = result;
	// A caller that passes `status` can deal with a running recorder itself, as export does by
	// reading instead, so nothing is printed for it. Without `status` the busy journal is reported
	// below like any other error.
	if (result == B_BUSY && status != nullptr)
		return cli::kExitFailed;
	// The takeover needs the journal open and the lock held, so that no other recorder takes the
	// same old files over at the same time. Its notes are printed even when it fails.
	if (result == B_OK)
		result = listens::take_over_old_queue(**journal, stateDir, &notes, &why);
	say(notes);
	if (result != B_OK) {
		sProgram.Error("%s", why.c_str());
		return cli::kExitFailed;
	}
	return cli::kExitOk;
}

// Opens the journal without the recorder's lock or the takeover. A missing journal is left
// unreported, for the caller to decide: status shows zeros, export writes an empty form. When no
// state directory can be named, `status` is not touched; callers start it at B_OK, so that this
// case is never mistaken for a missing journal.
int open_journal(listens::Journal::Access access, std::unique_ptr<listens::Journal>* journal,
	status_t* status)
{
	std::string stateDir = state_directory(), why;
	if (stateDir.empty()) {
		sProgram.Error("neither XDG_STATE_HOME nor HOME names a directory for the journal");
		return cli::kExitFailed;
	}
	std::vector<std::string> notes;
	*status = listens::Journal::Open(stateDir, access, journal, &notes, &why);
	say(notes);
	if (*status == B_OK)
		return cli::kExitOk;
	if (*status != B_ENTRY_NOT_FOUND)
		sProgram.Error("%s", why.c_str());
	return cli::kExitFailed;
}

// An empty text counts as success and leaves `date` alone, which is how the callers' widest limits
// stay in force for an option not given. On false the message is already printed and `usage` holds
// the exit status to return.
bool parse_date(const char* command, const char* option, const std::string& text, int64_t* date,
	int* usage)
{
	if (text.empty())
		return true;
	std::optional<int64_t> parsed = listens::parse_since(text);
	if (!parsed) {
		*usage = sProgram.UsageError("%s: %s '%s' is no date (use seconds since 1970 or "
									 "YYYY-MM-DD[THH:MM[:SS]][ZONE])",
			command, option, text.c_str());
		return false;
	}
	*date = *parsed;
	return true;
}

int export_command(const Arguments& arguments)
{
	// The widest dates there are: with neither option the whole journal is exported.
	int64_t from = INT64_MIN, until = INT64_MAX;
	int usage = 0;
	if (!parse_date("export", "--since", arguments.since, &from, &usage)
		|| !parse_date("export", "--until", arguments.until, &until, &usage))
		return usage;
	std::optional<listens::ExportFormat> form =
		listens::parse_export_format(arguments.format.empty() ? "listenbrainz" : arguments.format);
	if (!form)
		return sProgram.UsageError("export: unknown format '%s' (use listenbrainz, jsonl or csv)",
			arguments.format.c_str());
	// When nothing else records, the song log's new listens are recorded
	// first; while a recorder runs, what it wrote is read.
	std::unique_ptr<listens::Journal> journal;
	status_t opened = B_OK;
	// Made once the journal is open: a refusal writes nothing on standard output.
	auto writer = [&] {
		return listens::ExportWriter(
			*form, [](const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); });
	};
	// Only B_BUSY leads on to the reader's way below. Any other failure ends the export, one of
	// the takeover included, since `opened` is then B_OK and not B_BUSY.
	const bool recording = open_recorder(&journal, &opened) == cli::kExitOk;
	if (!recording) {
		if (opened != B_BUSY)
			return cli::kExitFailed;
		// `opened` is overwritten here, so the test that follows is about the reader's attempt and
		// no longer about the lock.
		if (open_journal(listens::Journal::Access::kReader, &journal, &opened) != cli::kExitOk) {
			if (opened != B_ENTRY_NOT_FOUND)
				return cli::kExitFailed;
			// Nothing recorded yet: the empty form.
			writer().Finish();
			return sProgram.FinishOutput(cli::kExitOk);
		}
	}
	// A log that runs and could not be recorded leaves the export short of
	// its newest listens: what the journal holds is written, and the exit
	// says it failed. With no server or no player, no log is missed.
	bool complete = true;
	if (recording) {
		std::vector<listens::Listen> log;
		std::vector<listens::QueuedListen> fresh;
		std::string why;
		// Neither a log that cannot be read nor one that cannot be recorded ends the command: both
		// go on to write what the journal held before, and differ only in the exit status.
		status_t read = listens::read_logged_listens(&log, &why);
		if (read != B_OK) {
			sProgram.Error("cannot get the song log: %s; exporting what the journal holds",
				why.c_str());
			complete = read == B_NAME_NOT_FOUND || read == B_ENTRY_NOT_FOUND;
		} else if (journal->RecordReport(log, &fresh, &why) != B_OK) {
			sProgram.Error("%s; exporting what the journal holds", why.c_str());
			complete = false;
		}
	}
	listens::ExportWriter out = writer();
	std::string why;
	if (journal->ForEachListen(from, until,
			[&](const listens::Listen& listen) {
				out.Write(listen);
				// Once a write has failed, as on a full disk, this stops the walk instead of
				// reading the rest of the journal for nothing.
				return !ferror(stdout);
			},
			&why)
		!= B_OK) {
		sProgram.Error("%s", why.c_str());
		return cli::kExitFailed;
	}
	out.Finish();
	return sProgram.FinishOutput(complete ? cli::kExitOk : cli::kExitFailed);
}

int record_command(const Arguments& arguments)
{
	// Installed before the journal is opened, so that from here on a signal sets the flag and does
	// not kill the process in the middle of a step.
	listens::StopSignal::Install();
	std::unique_ptr<listens::Journal> journal;
	if (open_recorder(&journal) != cli::kExitOk)
		return cli::kExitFailed;
	listens::Recorder recorder(sProgram, *journal, arguments.submit.interval,
		arguments.submit.once, "");
	// A single pass has no later poll to make up for a failed one, so any error of Poll becomes
	// the exit status.
	if (arguments.submit.once)
		return recorder.Poll(steady_seconds()) == B_OK ? cli::kExitOk : cli::kExitFailed;
	while (!listens::StopSignal::Requested()) {
		// A damaged journal will not mend by waiting, so it ends the program. After any other
		// error, a full disk for one, the loop goes on and tries again at the next poll.
		if (recorder.Poll(steady_seconds()) == B_BAD_DATA)
			return cli::kExitFailed;
		// Both times are on the steady clock: a next poll at 130.0 seen at 128.5 waits 1.5
		// seconds. A poll already due gives a negative number, which Wait takes as no wait. A
		// signal cuts the wait short, and the loop's condition then ends it.
		listens::StopSignal::Wait(recorder.NextPoll() - steady_seconds());
	}
	return cli::kExitOk;
}

// The services to deliver to: the one of --url, or the enabled ones of the
// file. 0 when there are some, else the exit status.
int submit_targets(const Arguments& arguments, std::vector<listens::ServiceTarget>* targets)
{
	std::string why;
	// One of the two options is enough to come here, so that a --url without its token file is
	// refused and not quietly dropped in favour of listens.toml.
	if (!arguments.url.empty() || !arguments.tokenFile.empty()) {
		if (arguments.url.empty() || arguments.tokenFile.empty())
			return sProgram.UsageError("submit: --url and --token-file go together");
		// The two empty values stand where a service of the file has its `since` and its rules: a
		// service given on the command line has neither.
		targets->push_back(
			{listens::service_name(arguments.url), arguments.url, arguments.tokenFile, {}, {}});
	} else {
		std::string path = listens::listens_config_path(getenv("XDG_CONFIG_HOME"), getenv("HOME"));
		listens::ListensConfig config;
		// When no path can be made from the environment, the case is treated as a missing file and
		// gets the same usage message, with the variable's name in place of the path.
		status_t read =
			path.empty() ? B_ENTRY_NOT_FOUND : listens::read_listens_config(path, &config, &why);
		if (read == B_ENTRY_NOT_FOUND)
			return sProgram.UsageError("submit: needs --url and --token-file, or services in %s",
				path.empty() ? "$XDG_CONFIG_HOME/overhear/listens.toml" : path.c_str());
		if (read != B_OK) {
			sProgram.Error("%s", why.c_str());
			return cli::kExitUsage;
		}
		for (const listens::ServiceConfig& service : config.services) {
			// A service that is switched off is passed over in silence. A file in which that
			// leaves none ends in the error below, instead of a submit that runs and delivers
			// nowhere.
			if (!service.enabled)
				continue;
			targets->push_back({service.JournalName(), service.url, service.tokenFile,
				service.since, config.rules.For(service.table), service.kind, service.table,
				service.apiKeyFile, service.sharedSecretFile, service.sessionFile});
		}
		if (targets->empty()) {
			sProgram.Error("%s enables no service this overhear-listens delivers to", path.c_str());
			return cli::kExitFailed;
		}
	}
	// The URLs of all targets are looked at before anything is sent, and one that is refused ends
	// the command for the others too. A URL that --insecure lets through still gets a warning.
	for (const listens::ServiceTarget& target : *targets) {
		bool cleartext = false;
		if (listens::check_service_url(target.url, arguments.insecure, &cleartext, &why) != B_OK) {
			// One plain line: the URL is wrong, not the way the command was given.
			sProgram.Error("%s", why.c_str());
			return cli::kExitUsage;
		}
		if (cleartext)
			sProgram.Error("the token goes unencrypted to %s, as --insecure allows",
				target.url.c_str());
	}
	return cli::kExitOk;
}

int submit_command(const Arguments& arguments)
{
	listens::SubmitOptions options = arguments.submit;
	// The services are settled before the journal is opened, so a wrong option or a broken
	// listens.toml ends the command without taking the lock or touching the old queue's files.
	if (int status = submit_targets(arguments, &options.services); status != cli::kExitOk)
		return status;
	listens::StopSignal::Install();
	std::unique_ptr<listens::Journal> journal;
	if (open_recorder(&journal) != cli::kExitOk)
		return cli::kExitFailed;
	// libcurl wants its global start before any other use of it, and while no other thread is
	// running, so it comes before the loop is made.
	if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
		sProgram.Error("libcurl cannot start");
		return cli::kExitFailed;
	}
	// The loop object is a temporary that is gone at the end of this statement, so whatever it
	// holds is released before libcurl is shut down on the next line. Giving it a name would turn
	// that order round.
	int result = listens::SubmitLoop(sProgram, options, *journal).Run();
	curl_global_cleanup();
	return result;
}

int status_command(const Arguments& arguments)
{
	std::string format = arguments.format.empty() ? "text" : arguments.format;
	if (format != "text" && format != "json")
		return sProgram.UsageError("status: unknown format '%s' (use text or json)",
			format.c_str());
	std::unique_ptr<listens::Journal> journal;
	status_t opened = B_OK;
	listens::JournalSummary summary;
	std::string why;
	if (open_journal(listens::Journal::Access::kReader, &journal, &opened) != cli::kExitOk) {
		if (opened != B_ENTRY_NOT_FOUND)
			return cli::kExitFailed;
		// No journal yet is an answer and not an error: only the path is filled in, the counts
		// stay 0, and the command ends well. The path shows where the journal would be.
		summary.path = listens::journal_path(state_directory());
	} else if (journal->Summarize(&summary, &why) != B_OK) {
		sProgram.Error("%s", why.c_str());
		return cli::kExitFailed;
	}
	std::string text =
		format == "json" ? listens::status_json(summary) : listens::status_text(summary);
	fwrite(text.data(), 1, text.size(), stdout);
	return sProgram.FinishOutput(cli::kExitOk);
}

// The listens `rules test` looks at when no --since is given: the latest.
constexpr size_t kRulesTestLatest = 100;

// Reads the journal only: what the rules of listens.toml would do to its
// listens at each service of the file.
int rules_test_command(const Arguments& arguments)
{
	int64_t since = INT64_MIN;
	int usage = 0;
	if (!parse_date("rules test", "--since", arguments.since, &since, &usage))
		return usage;
	std::string path = listens::listens_config_path(getenv("XDG_CONFIG_HOME"), getenv("HOME")), why;
	listens::ListensConfig config;
	status_t read =
		path.empty() ? B_ENTRY_NOT_FOUND : listens::read_listens_config(path, &config, &why);
	if (read == B_ENTRY_NOT_FOUND)
		return sProgram.UsageError("rules test: there is no %s",
			path.empty() ? "$XDG_CONFIG_HOME/overhear/listens.toml" : path.c_str());
	if (read != B_OK) {
		sProgram.Error("%s", why.c_str());
		return cli::kExitUsage;
	}
	// Without rules there is nothing to show, so the journal is not even opened and the command
	// ends well.
	if (config.rules.Empty()) {
		printf("%s has no [[rule]]\n", path.c_str());
		return sProgram.FinishOutput(cli::kExitOk);
	}
	// Services that are switched off are included, unlike in submit, so that rules can be tried
	// before a service is enabled.
	std::vector<std::string> services;
	for (const listens::ServiceConfig& service : config.services)
		services.push_back(service.table);
	std::unique_ptr<listens::Journal> journal;
	status_t opened = B_OK;
	std::vector<listens::Listen> chosen;
	if (open_journal(listens::Journal::Access::kReader, &journal, &opened) != cli::kExitOk) {
		// Without a journal `chosen` stays empty, and the closing line then reports 0 of 0
		// listens.
		if (opened != B_ENTRY_NOT_FOUND)
			return cli::kExitFailed;
	} else if (journal->ForEachListen(
				   since, INT64_MAX,
				   [&](const listens::Listen& listen) {
					   chosen.push_back(listen);
					   // Listens come oldest first, so the latest are kept in a sliding window:
					   // the 101st is added and the 1st dropped, and so on to the end, which
					   // leaves the last 100. With --since nothing is dropped and each listen from
					   // that date on is looked at.
					   if (arguments.since.empty() && chosen.size() > kRulesTestLatest)
						   chosen.erase(chosen.begin());
					   return true;
				   },
				   &why)
		!= B_OK) {
		sProgram.Error("%s", why.c_str());
		return cli::kExitFailed;
	}
	size_t changed = 0;
	for (const listens::Listen& listen : chosen) {
		std::vector<std::string> lines = listens::rule_effects(config.rules, services, listen);
		// No lines means that the rules leave this listen alone at each of the services; it is
		// neither printed nor counted as changed.
		if (lines.empty())
			continue;
		changed++;
		printf("%s\n", listens::describe_listen(listen).c_str());
		for (const std::string& line : lines)
			printf("  %s\n", line.c_str());
	}
	printf("the rules change %zu of %zu listens looked at; nothing was changed\n", changed,
		chosen.size());
	return sProgram.FinishOutput(cli::kExitOk);
}

int forget_command(const Arguments& arguments)
{
	listens::ForgetCriteria criteria;
	int usage = 0;
	// A pattern alone is not enough: a date has to bound the command, since what is forgotten
	// never enters the journal again.
	if (arguments.since.empty() && arguments.until.empty())
		return sProgram.UsageError("forget: needs --since or --until (or both)");
	if (!parse_date("forget", "--since", arguments.since, &criteria.since, &usage)
		|| !parse_date("forget", "--until", arguments.until, &criteria.until, &usage))
		return usage;
	RE2::Options options;
	// RE2 would otherwise log a bad pattern itself, beside the usage message below that already
	// quotes its error.
	options.set_log_errors(false);
	std::unique_ptr<RE2> title, artist;
	// Each tuple holds pointers to the pattern and to its compiled form, so storing through
	// `compiled` fills `title` or `artist` themselves. A pattern not given leaves its pointer
	// null, which the filter below takes as matching everything.
	for (auto [pattern, compiled, name] : {std::tuple{&arguments.title, &title, "--title"},
			 std::tuple{&arguments.artist, &artist, "--artist"}}) {
		if (pattern->empty())
			continue;
		*compiled = std::make_unique<RE2>(*pattern, options);
		if (!(*compiled)->ok())
			return sProgram.UsageError("forget: %s '%s' is no regular expression: %s", name,
				pattern->c_str(), (*compiled)->error().c_str());
	}
	// With no pattern `matches` stays unset, which Forget takes as every listen in the dates. The
	// function refers to `title` and `artist` by reference, so both have to live until Forget has
	// returned.
	if (title || artist)
		criteria.matches = [&](const listens::Listen& listen) {
			// A listen known by its file name is matched by that name, so --title can reach it
			// too.
			const std::string& named = listen.byFileName ? listen.fileName : listen.title;
			// When both patterns are given, both must match. A partial match is enough: "live"
			// finds "Alive", and ^ and $ are needed to tie a pattern to the ends.
			return (!title || RE2::PartialMatch(named, *title))
				&& (!artist || RE2::PartialMatch(listen.artist, *artist));
		};
	criteria.dryRun = arguments.dryRun;
	std::unique_ptr<listens::Journal> journal;
	status_t opened = B_OK;
	if (open_journal(listens::Journal::Access::kWriter, &journal, &opened) != cli::kExitOk)
		return cli::kExitFailed;
	listens::ForgetCounts counts;
	std::string why;
	if (journal->Forget(criteria, &counts, &why) != B_OK) {
		sProgram.Error("%s", why.c_str());
		return cli::kExitFailed;
	}
	printf("%s %llu listens\n", criteria.dryRun ? "would forget" : "forgot",
		static_cast<unsigned long long>(counts.forgotten));
	// These lines make plain that the service keeps its copies: forgetting works on the journal
	// alone. The wording follows the count and whether this was a dry run.
	for (const auto& [service, count] : counts.alreadySent)
		printf("%llu of them %s at %s already: %s out of the journal, not from the service\n",
			static_cast<unsigned long long>(count), count == 1 ? "is" : "are", service.c_str(),
			criteria.dryRun ? "forgetting takes them" : "they are taken");
	return sProgram.FinishOutput(cli::kExitOk);
}

// A service the journal knows by a name of its own, or by its URL.
bool is_service_name(const std::string& name)
{
	return name == "listenbrainz" || name == "lastfm" || name == "librefm"
		|| name.rfind("http://", 0) == 0 || name.rfind("https://", 0) == 0;
}

// The journal's name for `given`: a name of its own, a URL, or the NAME of a
// [service.NAME] table of listens.toml. False when it is none of them.
bool resolve_service(const std::string& given, std::string* name)
{
	// The fixed names and URLs come first and need no listens.toml. A table that is called
	// "lastfm" is therefore not looked up by that name here; the fixed name wins.
	if (is_service_name(given)) {
		*name = listens::service_name(given);
		return true;
	}
	std::string path = listens::listens_config_path(getenv("XDG_CONFIG_HOME"), getenv("HOME")), why;
	listens::ListensConfig config;
	// A file that is missing or cannot be read gives the same answer as an unknown name; its own
	// reason is not passed on to the caller.
	if (path.empty() || listens::read_listens_config(path, &config, &why) != B_OK)
		return false;
	for (const listens::ServiceConfig& service : config.services)
		if (service.table == given) {
			*name = service.JournalName();
			return true;
		}
	return false;
}

int requeue_command(const Arguments& arguments)
{
	std::string service;
	// Without --service the name stays empty, which Requeue takes as every service.
	if (!arguments.service.empty() && !resolve_service(arguments.service, &service))
		return sProgram.UsageError("requeue: --service '%s' names no service (use its URL, "
								   "listenbrainz, lastfm, librefm or a table of listens.toml)",
			arguments.service.c_str());
	std::unique_ptr<listens::Journal> journal;
	status_t opened = B_OK;
	if (open_journal(listens::Journal::Access::kWriter, &journal, &opened) != cli::kExitOk)
		return cli::kExitFailed;
	uint64_t count = 0;
	std::string why;
	if (journal->Requeue(service, &count, &why) != B_OK) {
		sProgram.Error("%s", why.c_str());
		return cli::kExitFailed;
	}
	std::string where = service.empty() ? "every service" : service;
	printf("queued %llu set-aside listens again for %s\n", static_cast<unsigned long long>(count),
		where.c_str());
	return sProgram.FinishOutput(cli::kExitOk);
}

int import_command(const Arguments& arguments)
{
	if (arguments.files.empty())
		return sProgram.UsageError("import: needs the files to import");
	listens::ImportOptions options;
	options.files = arguments.files;
	options.dryRun = arguments.dryRun;
	// Without --format the option stays unset, and the format is then found for each file on its
	// own.
	if (!arguments.format.empty()) {
		options.format = listens::import::parse_format(arguments.format);
		if (!options.format)
			return sProgram.UsageError("import: unknown format '%s' (use listenbrainz, lastfm, "
									   "scrobbler-log, jsonl or csv)",
				arguments.format.c_str());
	}
	if (!arguments.from.empty()) {
		// The name is stored as the journal knows the service, not as it was typed. The sent marks
		// then stand under the same name that submit uses, which is what keeps these listens from
		// being sent there.
		if (!resolve_service(arguments.from, &options.from))
			return sProgram.UsageError("import: --from '%s' names no service (use listenbrainz, "
									   "lastfm, librefm, the service's URL or a table of "
									   "listens.toml)",
				arguments.from.c_str());
	}
	// A dry run only reads: without a journal every listen would be new.
	std::unique_ptr<listens::Journal> journal;
	status_t opened = B_OK;
	// An import writes and so makes a missing journal, while a dry run opens it as a reader and
	// makes nothing. That is why a missing journal can turn up in a dry run, and there it is let
	// through to the importer.
	if (open_journal(options.dryRun ? listens::Journal::Access::kReader
									: listens::Journal::Access::kWriter,
			&journal, &opened)
			!= cli::kExitOk
		&& !(options.dryRun && opened == B_ENTRY_NOT_FOUND))
		return cli::kExitFailed;
	return listens::Importer(sProgram, journal.get(), options).Run();
}

// How often login asks whether the token is approved: every 5 seconds, or
// as OVERHEAR_LISTENS_LOGIN_POLL says (for the tests).
double login_poll()
{
	double seconds = 5;
	const char* poll = getenv("OVERHEAR_LISTENS_LOGIN_POLL");
	// A value that is no number or lies outside 0.01 to 60 seconds is ignored, and the 5 seconds
	// stand. The lower end keeps the polling from becoming a busy loop.
	if (poll != nullptr && !parse_number(poll, 0.01, 60, &seconds))
		seconds = 5;
	return seconds;
}

int login_command(const Arguments& arguments)
{
	// For login the name comes from the operand after the command, put here by main. The --service
	// option belongs to requeue and is refused for login.
	if (arguments.service.empty())
		return sProgram.UsageError("login: needs the NAME of a service of listens.toml");
	std::string path = listens::listens_config_path(getenv("XDG_CONFIG_HOME"), getenv("HOME")), why;
	listens::ListensConfig config;
	status_t read =
		path.empty() ? B_ENTRY_NOT_FOUND : listens::read_listens_config(path, &config, &why);
	if (read == B_ENTRY_NOT_FOUND)
		return sProgram.UsageError("login: there is no %s to name the service",
			path.empty() ? "$XDG_CONFIG_HOME/overhear/listens.toml" : path.c_str());
	if (read != B_OK) {
		sProgram.Error("%s", why.c_str());
		return cli::kExitUsage;
	}
	for (const listens::ServiceConfig& service : config.services) {
		// Tables are compared by their exact name, and the first that fits is used; each way
		// through the rest of the loop body returns.
		if (service.table != arguments.service)
			continue;
		if (service.kind == listens::ServiceKind::kListenBrainz)
			return sProgram.UsageError("login: service.%s takes a token file, not a sign-in",
				service.table.c_str());
		bool cleartext = false;
		// The second argument is false because login has no --insecure of its own: a URL that
		// would need it is refused here, before any request is made.
		if (listens::check_service_url(service.url, false, &cleartext, &why) != B_OK) {
			sProgram.Error("%s", why.c_str());
			return cli::kExitUsage;
		}
		// Signals are caught before the wait for the approval starts, since that may take up to an
		// hour and should end when the user interrupts it.
		listens::StopSignal::Install();
		if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
			sProgram.Error("libcurl cannot start");
			return cli::kExitFailed;
		}
		int result = listens::Login(sProgram, service, login_poll()).Run();
		curl_global_cleanup();
		return result;
	}
	return sProgram.UsageError("login: %s has no table [service.%s]", path.c_str(),
		arguments.service.c_str());
}

} // namespace

// Works in three stages: it collects options and operands, finds the command among the operands,
// and then checks that each option belongs to that command. Only after that does a command
// function run, so a usage error found here leaves the journal untouched. The function's result is
// the exit status.
int main(int argc, char** argv)
{
	Arguments arguments;
	std::vector<const char*> operands;
	std::vector<std::pair<int, std::string>> given;
	const char* element;
	int found;
	double number;
	// By getopt's convention the leading "-" hands operands over in their place, as code 1, so
	// options may stand before or after the command. The ":" makes a missing value come back as
	// ':' and not as an unknown option, which gives it a message of its own.
	while ((found = cli::next_option(argc, argv, "-:h", kOptions, &element)) != -1) {
		// The command may come after its options, so an option cannot be judged yet. It is noted
		// as it was written, for the check at the end.
		if (kOptionCommands.count(found) > 0)
			given.emplace_back(found, element);
		switch (found) {
			case 1:
				operands.push_back(optarg);
				break;
			case 'h':
				// Help and version act as soon as they are met: whatever follows them on the line
				// is not looked at.
				return sProgram.ShowHelp();
			case cli::kVersionOption:
				return sProgram.ShowVersion();
			case kSince:
				// An option given twice keeps its last value, here and in the cases like this one.
				arguments.since = optarg;
				break;
			case kUntil:
				arguments.until = optarg;
				break;
			case kFormat:
				arguments.format = optarg;
				break;
			case kUrl:
				arguments.url = optarg;
				break;
			case kTokenFile:
				arguments.tokenFile = optarg;
				break;
			case kInterval:
				// Written straight into the options that submit and record share. A refused value
				// leaves the default in place, but the command ends here anyway.
				if (!parse_number(optarg, 1, 86400, &arguments.submit.interval))
					return sProgram.UsageError("--interval takes 1 to 86400 seconds");
				break;
			case kTimeout:
				if (!parse_number(optarg, 1, 3600, &number))
					return sProgram.UsageError("--timeout takes 1 to 3600 seconds");
				// The fraction is dropped: 2.5 seconds become 2. The lower limit of 1 keeps the
				// result from becoming 0.
				arguments.submit.timeout = static_cast<long>(number);
				break;
			case kBatchSize:
				// The second test refuses fractions: 10.5 becomes 10 as an integer and no longer
				// equals itself, while "1e2" passes as 100.
				if (!parse_number(optarg, 1, 1000, &number) || number != static_cast<int>(number))
					return sProgram.UsageError("--batch-size takes 1 to 1000 listens");
				arguments.submit.batchSize = static_cast<size_t>(number);
				break;
			case kOnce:
				arguments.submit.once = true;
				break;
			case kInsecure:
				arguments.insecure = true;
				break;
			case kDryRun:
				arguments.dryRun = true;
				break;
			case kTitle:
				arguments.title = optarg;
				break;
			case kArtist:
				arguments.artist = optarg;
				break;
			case kService:
				arguments.service = optarg;
				break;
			case kFrom:
				arguments.from = optarg;
				break;
			case kQuiet:
				arguments.submit.quiet = true;
				break;
			case ':':
				return sProgram.UsageError("%s needs a value", element);
			default:
				return sProgram.UsageError("unknown option %s", element);
		}
	}
	// What follows a "--" is not handed over by the loop and is picked up here, so that a file
	// whose name begins with a dash can be imported.
	for (int i = optind; i < argc; i++)
		operands.push_back(argv[i]);
	// The functions share one signature, so that a command is found and called by its name. A new
	// one needs a row here, its name in the list below and its options in kOptionCommands.
	const std::map<std::string, int (*)(const Arguments&)> commands = {{"export", export_command},
		{"record", record_command}, {"submit", submit_command}, {"status", status_command},
		{"forget", forget_command}, {"requeue", requeue_command}, {"import", import_command},
		{"rules", rules_test_command}, {"login", login_command}};
	const char* names =
		"export, record, submit, status, forget, requeue, import, rules test or login";
	std::string command = operands.empty() ? "" : operands[0];
	// The operands after the command are the files. There may be none, and import_command then
	// refuses.
	if (command == "import")
		arguments.files.assign(operands.begin() + 1, operands.end());
	else if (command == "rules") {
		if (operands.size() != 2 || std::string(operands[1]) != "test")
			return sProgram.UsageError("rules: the one command is rules test");
	} else if (command == "login" && operands.size() == 2)
		arguments.service = operands[1];
	else if (operands.size() != 1)
		return sProgram.UsageError("needs one command: %s", names);
	auto run = commands.find(command);
	// An empty command line never gets this far: with 0 operands the count test above has already
	// refused it.
	if (run == commands.end())
		return sProgram.UsageError("unknown command '%s' (use %s)", command.c_str(), names);
	// Now that the command is known, each option noted above is checked against it. For "status
	// --url X" the entry of --url lists submit alone, so the command is refused with the option as
	// the user wrote it. The lookup with at() cannot fail, as only options with an entry were
	// noted.
	for (const auto& [option, written] : given)
		if (kOptionCommands.at(option).count(command) == 0)
			return sProgram.UsageError("%s: %s is not an option of %s", command.c_str(),
				written.c_str(), command.c_str());
	return run->second(arguments);
}
