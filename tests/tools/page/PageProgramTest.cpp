// overhear-page run as a program: its command line and exit statuses, where
// it reads the document from, the atomic write of -o, and its JSON checked
// against the published schema by Debian's jsonschema.

#include "ProcessRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs the built program on files in a temporary directory and judges it from outside, by its exit
// status, its two output streams and the files it leaves. The fixture writes this sample to
// report.xml before each test, and the tests put their own empty, broken or partial inputs beside
// it. Page() starts the program with a list of arguments; RunProcess is used where a shell or the
// schema checker has to run instead. Some checks lean on details of the sample, such as its first
// song, which has a file name but no title.
const char* kDocument =
	"<overhear><modules><module><name>SoundPlayModule</name><date>1797939217</date></module>"
	"<module><name>SystemModule</name><date>1797939217</date></module></modules>"
	"<SoundPlayModule><song><date>1797939217</date><fileinfo><filename>plain.wav</filename>"
	"</fileinfo></song>\n<song><date>1797939000</date><attribs><title>&lt;script&gt;alert(1)"
	"&lt;/script&gt;</title><artist>\"&gt;&lt;img src=x onerror=alert(1)&gt;</artist><album>A"
	"</album><track>02</track></attribs></song>\n</SoundPlayModule><SystemModule><Applications>"
	"<SoundPlay><Status>Running</Status><LiveEncoder>Not running</LiveEncoder></SoundPlay>"
	"<BeAIM><Status>Running</Status><AIM>Offline</AIM></BeAIM></Applications><Memory><Max>100"
	"</Max><Used>50</Used></Memory><Boottime>1797936246</Boottime><Uptime>2971</Uptime>"
	"<is_computer_on_fire>0</is_computer_on_fire></SystemModule></overhear>\n";

ProcessResult Page(const std::vector<std::string>& arguments)
{
	return RunProgram(OVERHEAR_PAGE_PATH, arguments, 20s);
}

class PageProgramTest : public ::testing::Test {
protected:
	void SetUp() override { WriteFile(fDir / "report.xml", kDocument); }

	TempDir fDir;
};

TEST_F(PageProgramTest, ExitStatusSaysWhatHappened)
{
	WriteFile(fDir / "empty.xml", "\n");
	WriteFile(fDir / "broken.xml", "<overhear>\n<modules>\n");
	struct Case {
		std::vector<std::string> arguments;
		int exitCode;
		const char* err; // a part of standard error
	};
	// The err text is searched for, not compared, so an empty one matches whatever was written.
	// The loop therefore checks separately that a successful run leaves standard error empty.
	const Case cases[] = {
		{{"--version"}, 0, ""},
		{{"--input", fDir / "report.xml", "--format", "text"}, 0, ""},
		{{"-i", fDir / "report.xml", "-f", "json", "-n", "1"}, 0, ""},
		// No server runs in this test's machine directory.
		{{}, 1, "overhear-page: no document: no OverhearServer is running\n"},
		{{"--input", fDir / "empty.xml"}, 1, "no document: the input holds no document"},
		{{"--input", fDir / "missing.xml"}, 1, "missing.xml"},
		{{"--input", fDir / "broken.xml"}, 1, "is not a report document (line 3)"},
		{{"--input", fDir / "report.xml", "-o", fDir / "no-such-dir/page.html"}, 1, "cannot write"},
		{{"--format", "xml"}, 2, "unknown format 'xml'"},
		{{"--songs", "many"}, 2, "--songs wants a number"},
		{{"--songs"}, 2, "option --songs needs an argument"},
		{{"--colour"}, 2, "unknown option --colour"},
		{{"page.html"}, 2, "unexpected argument 'page.html'"},
		{{"-o", ""}, 2, "--output wants a path"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.arguments));
		ProcessResult run = Page(c.arguments);
		EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
		EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
		if (c.exitCode == 0) {
			EXPECT_EQ(run.err, "");
			EXPECT_FALSE(run.out.empty());
		} else {
			// A failed run must leave standard output empty, since a pipe would take anything
			// there for the page.
			EXPECT_EQ(run.out, "");
		}
		if (c.exitCode == 2) {
			EXPECT_NE(run.err.find("Try 'overhear-page --help'."), std::string::npos);
		}
	}
	ProcessResult version = Page({"--version"});
	EXPECT_EQ(version.out, "overhear-page (Overhear) " OVERHEAR_VERSION "\n");
	ProcessResult help = Page({"--help"});
	EXPECT_EQ(help.exitCode, 0);
	for (const char* option : {"--format", "--songs", "--output", "--input"})
		EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST_F(PageProgramTest, StandardInputAndFilesGiveTheSamePage)
{
	ProcessResult fromFile = Page({"--input", fDir / "report.xml", "--format", "text"});
	// The shell takes the words after its script as $0 and $1, here the program and the report.
	// Passing them this way, quoted, keeps the paths out of the script text, and exec puts the
	// program in the shell's place, so its exit status is the one seen here.
	ProcessResult fromStdin =
		RunProcess({"/bin/sh", "-c", std::string("exec \"$0\" --input - --format text < \"$1\""),
			OVERHEAR_PAGE_PATH, fDir / "report.xml"});
	EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
	EXPECT_EQ(fromStdin.out, fromFile.out);
	// Position 0 means that the text starts with this. The first song has no attribs, so its file
	// name is what can be shown.
	EXPECT_EQ(fromFile.out.find("now: plain.wav, "), 0u) << fromFile.out;
}

TEST_F(PageProgramTest, OutputReplacesThePageWholeAndReadableByOthers)
{
	const std::string target = fDir / "public/overhear.html";
	std::filesystem::create_directory(fDir / "public");
	WriteFile(target, "old page");
	ProcessResult run = Page({"--input", fDir / "report.xml", "-o", target});
	ASSERT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(run.out, "");
	const std::string page = ReadFile(target);
	EXPECT_EQ(page.find("<!DOCTYPE html>"), 0u);
	// The closing tag and its newline are 8 characters, so a match at size - 8 means that the page
	// ends with them and was not cut short.
	EXPECT_EQ(page.rfind("</html>\n"), page.size() - 8);
	struct stat st;
	ASSERT_EQ(stat(target.c_str(), &st), 0);
	// RunProcess's child keeps this process's umask, which leaves others read.
	mode_t mask = umask(0);
	// umask can be read only by setting it, so the old value is put back at once.
	umask(mask);
	// With a mask of 022 this wants 0644, with 077 it wants 0600.
	EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
	// Nothing but the page is left in its directory.
	size_t entries = 0;
	for (const auto& entry : std::filesystem::directory_iterator(fDir / "public")) {
		EXPECT_EQ(entry.path().filename(), "overhear.html");
		entries++;
	}
	EXPECT_EQ(entries, 1u);

	// A failed run leaves the page it could not replace as it was.
	WriteFile(fDir / "broken.xml", "<overhear>");
	EXPECT_EQ(Page({"--input", fDir / "broken.xml", "-o", target}).exitCode, 1);
	EXPECT_EQ(ReadFile(target), page);
}

TEST_F(PageProgramTest, JsonMatchesItsSchemaWithPartsMissing)
{
	// The full sample, then no modules at all, then a module whose element is empty, then a system
	// with one application but no memory or times.
	const std::string documents[] = {
		kDocument,
		"<overhear><modules/></overhear>",
		"<overhear><modules><module><name>SoundPlayModule</name><date>1</date></module></modules>"
		"<SoundPlayModule></SoundPlayModule></overhear>",
		"<overhear><modules><module><name>SystemModule</name><date>1</date></module></modules>"
		"<SystemModule><Applications><Pe><Status>Not running</Status></Pe></Applications>"
		"</SystemModule></overhear>",
	};
	for (const std::string& document : documents) {
		SCOPED_TRACE(document);
		WriteFile(fDir / "in.xml", document);
		ProcessResult run =
			Page({"--input", fDir / "in.xml", "-f", "json", "-o", fDir / "out.json"});
		// Stops the whole test, since after a failed run out.json could still be the one from the
		// round before, and the checker would judge that.
		ASSERT_EQ(run.exitCode, 0) << run.err;
		ProcessResult check = RunProcess({"/usr/bin/python3", "-m", "jsonschema", "-i",
											 fDir / "out.json", REPORT_JSON_SCHEMA_PATH},
			30s);
		EXPECT_EQ(check.exitCode, 0) << check.out << check.err << ReadFile(fDir / "out.json");
	}
	// And the schema is not one that takes anything.
	WriteFile(fDir / "wrong.json", R"({"report": null, "modules": [], "now": null, "songs": null,
		"system": {"applications": [], "memory": {"total_bytes": -1, "used_bytes": 0},
		"boot": null, "uptime_seconds": null, "computer_on_fire": null}})");
	// A checker that cannot run would give a non-zero status too; the documents accepted above
	// show that it does run.
	EXPECT_NE(RunProcess({"/usr/bin/python3", "-m", "jsonschema", "-i", fDir / "wrong.json",
							 REPORT_JSON_SCHEMA_PATH},
				  30s)
				  .exitCode,
		0);
}

} // namespace
