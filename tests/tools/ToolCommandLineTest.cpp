// What every tool's command line shares: --help, --version, and a usage error
// that names the tool on standard error and exits with 2.

#include <gtest/gtest.h>

#include "ProcessRun.h"

#include <string>

using testing_support::ProcessResult;
using testing_support::run_process;

namespace {

// Runs four command line tools as child processes and compares their output with the expected
// text, since scripts and people see just that text and the exit code. One table holds each tool's
// name, path and the start of its help. The first test walks through the whole table, the second
// picks its tools from it by index, and the third checks what follows an error line. Help and
// version must leave standard error empty, and rejected arguments must leave standard output
// empty.
struct Tool {
	const char* name;
	const char* path;
	const char* helpStart; // how its usage text begins
};

// The order matters: the cases below use 0 for ohattr, 1 for ohres, 2 for ohtag and 3 for
// overhear-listens. A new tool belongs at the end, or those indexes point at the wrong program.
const Tool kTools[] = {
	{"ohattr", OVERHEAR_OHATTR, "Usage: ohattr add"},
	{"ohres", OVERHEAR_OHRES, "usage: ohres FILE..."},
	{"ohtag", OVERHEAR_OHTAG, "Usage: ohtag [OPTION]..."},
	{"overhear-listens", OVERHEAR_LISTENS, "Usage: overhear-listens export"},
};

TEST(ToolCommandLineTest, HelpAndVersionGoToStandardOutput)
{
	for (const Tool& tool : kTools) {
		ProcessResult help = run_process({tool.path, "--help"});
		EXPECT_EQ(help.exitCode, 0) << tool.name;
		// rfind with position 0 can match only at the very start, so this is a test for a prefix;
		// a match further on does not count.
		EXPECT_EQ(help.out.rfind(tool.helpStart, 0), 0u) << tool.name << ":\n" << help.out;
		EXPECT_EQ(help.err, "") << tool.name;

		ProcessResult version = run_process({tool.path, "--version"});
		EXPECT_EQ(version.exitCode, 0) << tool.name;
		// The literals around OVERHEAR_VERSION are joined by the compiler, so the macro has to be
		// a string literal itself.
		EXPECT_EQ(version.out, std::string(tool.name) + " (Overhear) " OVERHEAR_VERSION "\n");
		EXPECT_EQ(version.err, "") << tool.name;
	}
}

TEST(ToolCommandLineTest, RejectedOptionsAreNamedAsWritten)
{
	struct Case {
		const Tool& tool;
		std::vector<std::string> args;
		// It is compared as a prefix, so it may stop in the middle of a line, as the case with the
		// bad regular expression does before the reason.
		const char* firstLine; // of standard error
	};
	// An option is quoted back in full: "-xq" and not just "-x", and "--skip-unsupported=yes" with
	// the value that this flag does not take. The interval "0" lies just below the accepted range
	// of 1 to 86400.
	const Case cases[] = {
		{kTools[0], {"add", "-xq", "n", "v", "f"}, "ohattr: add: unknown option '-xq'\n"},
		{kTools[0], {"add", "--typo", "n", "v", "f"}, "ohattr: add: unknown option '--typo'\n"},
		{kTools[0], {"add", "--skip-unsupported=yes", "n", "v", "f"},
			"ohattr: add: unknown option '--skip-unsupported=yes'\n"},
		{kTools[0], {"add", "--type"}, "ohattr: add: --type needs a type\n"},
		{kTools[0], {"add", "-t"}, "ohattr: add: -t needs a type\n"},
		{kTools[1], {"file", "--bogus"}, "ohres: unknown option --bogus\n"},
		{kTools[2], {"-nx", "file"}, "ohtag: unknown option -nx\n"},
		{kTools[2], {"file", "--quiet=no"}, "ohtag: unknown option --quiet=no\n"},
		{kTools[3], {"export", "--bogus"}, "overhear-listens: unknown option --bogus\n"},
		{kTools[3], {"submit", "--interval"}, "overhear-listens: --interval needs a value\n"},
		{kTools[3], {"submit", "--interval", "0"},
			"overhear-listens: --interval takes 1 to 86400 seconds\n"},
		{kTools[3], {"export", "--once"},
			"overhear-listens: export: --once is not an option of export\n"},
		{kTools[3], {"status", "--url", "x"},
			"overhear-listens: status: --url is not an option of status\n"},
		{kTools[3], {"forget", "--since", "0", "--title", "("},
			"overhear-listens: forget: --title '(' is no regular expression: "},
		{kTools[3], {"forget", "--dry-run"},
			"overhear-listens: forget: needs --since or --until (or both)\n"},
		{kTools[3], {"play"},
			"overhear-listens: unknown command 'play' (use export, record, submit, status, "
			"forget, requeue, import, rules test or login)\n"},
		{kTools[3], {"rules"}, "overhear-listens: rules: the one command is rules test\n"},
		{kTools[3], {"rules", "test", "--until", "1"},
			"overhear-listens: rules: --until is not an option of rules\n"},
		{kTools[3], {"import"}, "overhear-listens: import: needs the files to import\n"},
		{kTools[3], {"import", "--format", "xml", "f"},
			"overhear-listens: import: unknown format 'xml' (use listenbrainz, lastfm, "
			"scrobbler-log, jsonl or csv)\n"},
		{kTools[3], {"import", "--from", "spotify", "f"},
			"overhear-listens: import: --from 'spotify' names no service (use listenbrainz, "
			"lastfm, librefm, the service's URL or a table of listens.toml)\n"},
		{kTools[3], {"export", "--from", "lastfm"},
			"overhear-listens: export: --from is not an option of export\n"},
	};
	// Many cases share a tool, so the expected first line serves as the label that tells which one
	// failed.
	for (const Case& c : cases) {
		std::vector<std::string> argv = {c.tool.path};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		ProcessResult result = run_process(argv);
		EXPECT_EQ(result.exitCode, 2) << c.firstLine;
		EXPECT_EQ(result.err.rfind(c.firstLine, 0), 0u) << result.err;
		EXPECT_EQ(result.out, "") << c.firstLine;
	}
}

TEST(ToolCommandLineTest, UsageErrorsPointAtTheHelp)
{
	ProcessResult ohattr = run_process({OVERHEAR_OHATTR, "frobnicate"});
	EXPECT_EQ(ohattr.err, "ohattr: unknown command 'frobnicate'\nTry 'ohattr --help'.\n");
	ProcessResult ohtag = run_process({OVERHEAR_OHTAG});
	EXPECT_EQ(ohtag.err, "ohtag: no file given\nTry 'ohtag --help' for more information.\n");
	// ohres shows its whole usage, after the error line when there is one.
	ProcessResult usage = run_process({OVERHEAR_OHRES, "--help"});
	// Without arguments ohres writes to standard error exactly what --help writes to standard
	// output, and exits with 2. Taking the expected text from the --help run spares this test a
	// copy of the usage.
	ProcessResult none = run_process({OVERHEAR_OHRES});
	EXPECT_EQ(none.exitCode, 2);
	EXPECT_EQ(none.err, usage.out);
	ProcessResult bogus = run_process({OVERHEAR_OHRES, "--bogus"});
	EXPECT_EQ(bogus.err, "ohres: unknown option --bogus\n" + usage.out);
}

} // namespace
