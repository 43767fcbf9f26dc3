// overhear-listens: the listens of the add-on's log exported, or submitted
// to a ListenBrainz-compatible service without losing any (docs/listens.md).

#include "Export.h"
#include "ReportReader.h"
#include "SubmitLoop.h"
#include "linux/StopSignal.h"

#include <ProgramSupport.h>

#include <app/AppResources.h>
#include <app/Roster.h>

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

OVERHEAR_APP_RESOURCES(.signature = "application/x-vnd.qvx.overhear.listens",
	.type = "application/x-vnd.Be-elfexecutable", .flags = B_MULTIPLE_LAUNCH | B_BACKGROUND_APP,
	.appVersion = {1, 0, 0, B_FINAL_VERSION, 0, "overhear-listens",
		"Exports the song log and submits it to a ListenBrainz-compatible service."});

namespace {

const tools::Program sProgram("overhear-listens",
	"Usage: overhear-listens export [--since WHEN] [--format listenbrainz|jsonl|csv]\n"
	"       overhear-listens submit --url URL --token-file PATH [--interval SECONDS]\n"
	"                               [--timeout SECONDS] [--batch-size N] [--once]\n"
	"                               [--insecure]\n"
	"\n"
	"export writes the listens of the song log to standard output, oldest first:\n"
	"  --since WHEN     only listens from WHEN on (seconds since 1970, or a UTC date\n"
	"                   YYYY-MM-DD[THH:MM[:SS]][Z])\n"
	"  --format FORMAT  listenbrainz (the service's import form, the default), jsonl\n"
	"                   (one JSON object per line) or csv (with a header)\n"
	"\n"
	"submit hands every new listen on to the service at URL (such as\n"
	"https://api.listenbrainz.org) until SIGTERM or SIGINT; listens wait in a queue\n"
	"under $XDG_STATE_HOME/overhear/listens until the service has taken them:\n"
	"  --token-file PATH  the user token, in a file only its owner may read\n"
	"  --interval SECONDS how often to ask for the song log (60; sooner when the\n"
	"                     log turns over faster)\n"
	"  --timeout SECONDS  the longest one submission may take (30)\n"
	"  --batch-size N     listens per submission, 1 to 1000 (1000)\n"
	"  --once             one pass: queue the new listens, submit, and exit\n"
	"  --insecure         allow an http:// URL to a host other than this one\n"
	"                     (the token then travels unencrypted)\n"
	"\n"
	"  -h, --help         show this help\n"
	"      --version      show the version\n"
	"\n"
	"Exit status: 0 done, 1 failed (with --once: a listen still waits), 2 usage error.\n",
	tools::Program::UsageHint::kTryHelp);

bool ParseNumber(const char* text, double min, double max, double* value)
{
	char* end = nullptr;
	errno = 0;
	double parsed = strtod(text, &end);
	if (errno != 0 || end == text || *end != '\0' || !(parsed >= min && parsed <= max))
		return false;
	*value = parsed;
	return true;
}

std::string StateDirectory()
{
	const char* state = getenv("XDG_STATE_HOME");
	if (state != nullptr && state[0] == '/')
		return std::string(state) + "/overhear/listens";
	const char* home = getenv("HOME");
	if (home != nullptr && home[0] == '/')
		return std::string(home) + "/.local/state/overhear/listens";
	return "";
}

enum Option : int {
	kSince = 0x200,
	kFormat,
	kUrl,
	kTokenFile,
	kInterval,
	kTimeout,
	kBatchSize,
	kOnce,
	kInsecure,
};

const option kOptions[] = {
	{"since", required_argument, nullptr, kSince},
	{"format", required_argument, nullptr, kFormat},
	{"url", required_argument, nullptr, kUrl},
	{"token-file", required_argument, nullptr, kTokenFile},
	{"interval", required_argument, nullptr, kInterval},
	{"timeout", required_argument, nullptr, kTimeout},
	{"batch-size", required_argument, nullptr, kBatchSize},
	{"once", no_argument, nullptr, kOnce},
	{"insecure", no_argument, nullptr, kInsecure},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, tools::kVersionOption},
	{nullptr, 0, nullptr, 0},
};

int Export(const std::string& since, const std::string& format)
{
	int64_t from = INT64_MIN;
	if (!since.empty()) {
		std::optional<int64_t> parsed = listens::ParseSince(since);
		if (!parsed)
			return sProgram.UsageError("export: '%s' is no date (use seconds since 1970 or "
									   "YYYY-MM-DD[THH:MM[:SS]])",
				since.c_str());
		from = *parsed;
	}
	std::optional<listens::ExportFormat> form = listens::ParseExportFormat(format);
	if (!form)
		return sProgram.UsageError("export: unknown format '%s' (use listenbrainz, jsonl or csv)",
			format.c_str());
	std::vector<listens::Listen> log;
	std::string why;
	if (!listens::ReadLoggedListens(&log, &why)) {
		sProgram.Error("cannot get the song log: %s", why.c_str());
		return tools::kExitFailed;
	}
	std::vector<listens::Listen> oldestFirst;
	for (auto listen = log.rbegin(); listen != log.rend(); ++listen)
		if (listen->date >= from)
			oldestFirst.push_back(*listen);
	std::string text = listens::FormatListens(oldestFirst, *form);
	fwrite(text.data(), 1, text.size(), stdout);
	return sProgram.FinishOutput(tools::kExitOk);
}

int Submit(const listens::SubmitOptions& options, bool insecure)
{
	if (options.url.empty() || options.tokenFile.empty())
		return sProgram.UsageError("submit: needs --url and --token-file");
	bool cleartext = false;
	std::string why;
	if (!listens::CheckServiceUrl(options.url, insecure, &cleartext, &why)) {
		// One plain line: the URL is wrong, not the way the command was given.
		sProgram.Error("%s", why.c_str());
		return tools::kExitUsage;
	}
	if (cleartext)
		sProgram.Error("the token goes unencrypted to %s, as --insecure allows",
			options.url.c_str());
	std::string stateDir = StateDirectory();
	if (stateDir.empty()) {
		sProgram.Error("neither XDG_STATE_HOME nor HOME names a directory for the queue");
		return tools::kExitFailed;
	}
	listens::StopSignal::Install();
	if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
		sProgram.Error("libcurl cannot start");
		return tools::kExitFailed;
	}
	int result = listens::SubmitLoop(sProgram, options, stateDir).Run();
	curl_global_cleanup();
	return result;
}

} // namespace

int main(int argc, char** argv)
{
	std::string since;
	std::string format = "listenbrainz";
	listens::SubmitOptions submit;
	bool exportOnly = false;
	bool submitOnly = false;
	bool insecure = false;
	std::vector<const char*> operands;
	const char* element;
	int found;
	double number;
	while ((found = tools::NextOption(argc, argv, "-:h", kOptions, &element)) != -1) {
		exportOnly |= found == kSince || found == kFormat;
		submitOnly |= found == kUrl || found == kTokenFile || found == kInterval
			|| found == kTimeout || found == kBatchSize || found == kOnce || found == kInsecure;
		switch (found) {
			case 1:
				operands.push_back(optarg);
				break;
			case 'h':
				return sProgram.ShowHelp();
			case tools::kVersionOption:
				return sProgram.ShowVersion();
			case kSince:
				since = optarg;
				break;
			case kFormat:
				format = optarg;
				break;
			case kUrl:
				submit.url = optarg;
				break;
			case kTokenFile:
				submit.tokenFile = optarg;
				break;
			case kInterval:
				if (!ParseNumber(optarg, 1, 86400, &submit.interval))
					return sProgram.UsageError("--interval takes 1 to 86400 seconds");
				break;
			case kTimeout:
				if (!ParseNumber(optarg, 1, 3600, &number))
					return sProgram.UsageError("--timeout takes 1 to 3600 seconds");
				submit.timeout = static_cast<long>(number);
				break;
			case kBatchSize:
				if (!ParseNumber(optarg, 1, 1000, &number) || number != static_cast<int>(number))
					return sProgram.UsageError("--batch-size takes 1 to 1000 listens");
				submit.batchSize = static_cast<size_t>(number);
				break;
			case kOnce:
				submit.once = true;
				break;
			case kInsecure:
				insecure = true;
				break;
			case ':':
				return sProgram.UsageError("%s needs a value", element);
			default:
				return sProgram.UsageError("unknown option %s", element);
		}
	}
	for (int i = optind; i < argc; i++)
		operands.push_back(argv[i]);
	if (operands.size() != 1)
		return sProgram.UsageError("needs one command: export or submit");
	std::string command = operands[0];
	if (command == "export" && !submitOnly)
		return Export(since, format);
	if (command == "submit" && !exportOnly)
		return Submit(submit, insecure);
	if (command == "export" || command == "submit")
		return sProgram.UsageError("%s: an option of the other command was given", command.c_str());
	return sProgram.UsageError("unknown command '%s' (use export or submit)", command.c_str());
}
