// overhear-page: turns the report document into a page for people (HTML),
// an object for scripts (JSON) or a few lines for a terminal.

#include "PageForms.h"
#include "linux/PageFile.h"

#include "ProgramSupport.h"

#include <DocumentSource.h>
#include <ReportParser.h>

#include <app/AppResources.h>
#include <app/Roster.h>
#include <kernel/OS.h>

#include <charconv>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPageSignature = "application/x-vnd.QVX.overhear.page";

} // namespace

// Its own signature, launched as often as it is run: it asks the server
// directly and never meets a running OverhearClient.
OVERHEAR_APP_RESOURCES(.signature = kPageSignature, .type = "application/x-vnd.Be-elfexecutable",
	.flags = B_MULTIPLE_LAUNCH | B_BACKGROUND_APP,
	.appVersion = {0, 1, 0, B_DEVELOPMENT_VERSION, 0, "overhear-page",
		"Writes the report of OverhearServer as an HTML page, JSON or text."});

namespace {

const tools::Program sProgram("overhear-page",
	"Usage: overhear-page [OPTION]...\n"
	"Writes the report of OverhearServer (the songs played and the machine's state)\n"
	"as one self-contained HTML page, as JSON for scripts, or as a few lines of text.\n"
	"\n"
	"  -f, --format FORMAT  html (the default), json or text\n"
	"  -n, --songs N        list at most N recent songs (default 50)\n"
	"  -o, --output PATH    write to PATH, replacing it atomically, instead of\n"
	"                       standard output\n"
	"  -i, --input FILE     read the report document from FILE ('-': standard\n"
	"                       input) instead of asking OverhearServer\n"
	"  -h, --help           show this help and exit\n"
	"      --version        show the version and exit\n"
	"\n"
	"Exit status: 0 written, 1 no document (or it could not be read or written),\n"
	"2 bad usage.\n",
	tools::Program::UsageHint::kTryHelp);

enum class Format { kHtml, kJson, kText };

struct Settings {
	Format format = Format::kHtml;
	size_t songs = 50;
	const char* output = nullptr;
	const char* input = nullptr;
};

bool ParseCount(const char* text, size_t* count)
{
	const char* end = text + strlen(text);
	auto [stop, error] = std::from_chars(text, end, *count);
	return *text != '\0' && error == std::errc() && stop == end;
}

// The document from where the settings say; nothing after an error line.
std::optional<std::string> ReadDocument(const Settings& settings)
{
	std::string document, why;
	report::SourceStatus status;
	if (settings.input == nullptr)
		status = report::FetchFromServer(kPageSignature, &document);
	else if (strcmp(settings.input, "-") == 0)
		status = report::ReadDocumentStream(stdin, &document, &why);
	else
		status = report::ReadDocumentFile(settings.input, &document, &why);
	if (status == report::SourceStatus::kOk)
		return document;
	if (status == report::SourceStatus::kUnreadable)
		sProgram.Error("%s", why.c_str());
	else
		sProgram.Error("no document: %s", report::Describe(status));
	return std::nullopt;
}

int Run(const Settings& settings)
{
	std::optional<std::string> document = ReadDocument(settings);
	if (!document)
		return tools::kExitFailed;
	report::Report parsed;
	report::ParseError error;
	if (!report::ParseReport(*document, &parsed, &error)) {
		const char* from = settings.input == nullptr ? "the server's report"
			: strcmp(settings.input, "-") == 0       ? "standard input"
													 : settings.input;
		sProgram.Error("%s is not a report document (line %d): %s", from, error.line,
			error.message.c_str());
		return tools::kExitFailed;
	}
	// An empty history in the server's report may be a player that did not
	// answer; a saved document cannot be asked about.
	if (settings.input == nullptr && parsed.songs && parsed.songs->empty()
		&& !report::HistoryIsEmpty(kPageSignature)) {
		sProgram.Error("%s", report::kHistoryNotAnswered);
		return tools::kExitFailed;
	}
	const page::FormOptions options{settings.songs, static_cast<int64_t>(real_time_clock())};
	std::string out;
	switch (settings.format) {
		case Format::kHtml:
			out = page::HtmlPage(parsed, options);
			break;
		case Format::kJson:
			out = page::JsonForm(parsed, options);
			break;
		case Format::kText:
			out = page::TextForm(parsed, options);
			break;
	}
	if (settings.output != nullptr) {
		std::string why;
		if (!page::WritePageFile(settings.output, out, &why)) {
			sProgram.Error("cannot write %s", why.c_str());
			return tools::kExitFailed;
		}
		return tools::kExitOk;
	}
	fwrite(out.data(), 1, out.size(), stdout);
	return sProgram.FinishOutput(tools::kExitOk);
}

} // namespace

int main(int argc, char** argv)
{
	Settings settings;
	std::string usageError;
	std::vector<const char*> operands;
	std::optional<int> done = sProgram.ReadOptions(
		argc, argv, "f:n:o:i:",
		{{"format", required_argument, nullptr, 'f'}, {"songs", required_argument, nullptr, 'n'},
			{"output", required_argument, nullptr, 'o'},
			{"input", required_argument, nullptr, 'i'}},
		[&](int option) {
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
					if (!ParseCount(optarg, &settings.songs))
						usageError =
							std::string("--songs wants a number of songs, not '") + optarg + "'";
					break;
				case 'o':
					settings.output = optarg;
					break;
				case 'i':
					settings.input = optarg;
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
	return Run(settings);
}
