// overhear-page run as a program: its command line and exit statuses, where
// it reads the document from, the atomic write of -o, and its JSON checked
// against the published schema by Debian's jsonschema.

#include "ProcessRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

// Runs the real overhear-page binary as a child process and judges it from outside by exit status,
// both output streams and the files it leaves. The fixture writes this sample document to
// report.xml in a temporary directory before each test, and the tests add their own inputs beside
// it. The date and huge-text tests build their documents themselves, because they need values this
// sample lacks. JSON is validated by a second child, /usr/bin/python3 with its jsonschema module,
// so those tests fail on a machine without it.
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

// Every run through here gets the same limit of 20 seconds; the validator runs below set their
// own.
ProcessResult run_page(const std::vector<std::string>& arguments)
{
	return run_program(OVERHEAR_PAGE_PATH, arguments, 20s);
}

class PageProgramTest : public ::testing::Test {
protected:
	// GoogleTest builds a new fixture object for each test, so fDir starts fresh and no test sees
	// files another one wrote.
	void SetUp() override { write_file(fDir / "report.xml", kDocument); }

	TempDir fDir;
};

TEST_F(PageProgramTest, ExitStatusSaysWhatHappened)
{
	write_file(fDir / "empty.xml", "\n");
	write_file(fDir / "broken.xml", "<overhear>\n<modules>\n");
	struct Case {
		std::vector<std::string> arguments;
		int exitCode;
		const char* err; // a part of standard error
	};
	// Status 0 is success, 1 a document that could not be read or a page that could not be
	// written, and 2 a command line that was not understood.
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
		// Names the row in a failure message, since all rows share the same assertions.
		SCOPED_TRACE(testing::PrintToString(c.arguments));
		ProcessResult run = run_page(c.arguments);
		EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
		// An empty c.err is found at position 0 of any text, so for the rows that succeed this
		// check proves nothing and the equality below does the work.
		EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
		// The streams are exclusive: a successful run writes nothing to standard error, and a
		// failed one nothing to standard output, so a caller that redirects the output never takes
		// an error for a page.
		if (c.exitCode == 0) {
			EXPECT_EQ(run.err, "");
			EXPECT_FALSE(run.out.empty());
		} else {
			EXPECT_EQ(run.out, "");
		}
		if (c.exitCode == 2) {
			EXPECT_NE(run.err.find("Try 'overhear-page --help'."), std::string::npos);
		}
	}
	ProcessResult version = run_page({"--version"});
	// The macro is joined to its neighbours as adjacent string literals, so the build must define
	// OVERHEAR_VERSION with its quotes.
	EXPECT_EQ(version.out, "overhear-page (Overhear) " OVERHEAR_VERSION "\n");
	ProcessResult help = run_page({"--help"});
	EXPECT_EQ(help.exitCode, 0);
	for (const char* option : {"--format", "--songs", "--output", "--input"})
		EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST_F(PageProgramTest, StandardInputAndFilesGiveTheSamePage)
{
	ProcessResult fromFile = run_page({"--input", fDir / "report.xml", "--format", "text"});
	// The two words after the script become $0 and $1, which keeps the paths out of the shell
	// text, so no character in them needs escaping. With exec the program replaces the shell, and
	// the exit status checked below is its own.
	ProcessResult fromStdin =
		run_process({"/bin/sh", "-c", std::string("exec \"$0\" --input - --format text < \"$1\""),
			OVERHEAR_PAGE_PATH, fDir / "report.xml"});
	EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
	EXPECT_EQ(fromStdin.out, fromFile.out);
	// Position 0 means the text begins with this. It also keeps the comparison above from passing
	// on two outputs that are equal but wrong. The first song has no title, so its file name
	// stands in.
	EXPECT_EQ(fromFile.out.find("now: plain.wav, "), 0u) << fromFile.out;
}

TEST_F(PageProgramTest, OutputReplacesThePageWholeAndReadableByOthers)
{
	const std::string target = fDir / "public/overhear.html";
	std::filesystem::create_directory(fDir / "public");
	write_file(target, "old page");
	ProcessResult run = run_page({"--input", fDir / "report.xml", "-o", target});
	ASSERT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(run.out, "");
	const std::string page = read_file(target);
	EXPECT_EQ(page.find("<!DOCTYPE html>"), 0u);
	// The closing tag with its newline is 8 bytes long, so the last match has to start 8 bytes
	// before the end; a page cut short or followed by leftovers of a longer one fails.
	EXPECT_EQ(page.rfind("</html>\n"), page.size() - 8);
	struct stat st;
	ASSERT_EQ(stat(target.c_str(), &st), 0);
	// run_process's child keeps this process's umask, which leaves others read.
	mode_t mask = umask(0);
	// umask can only be read by setting it, so the line above set it to 0 to learn the old value
	// and this one puts it back before another file is made.
	umask(mask);
	// With a mask of 022 this expects 0644, with 027 it expects 0640. A temporary file renamed
	// into place with a private mode of 0600 would fail here.
	EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
	// Nothing but the page is left in its directory.
	size_t entries = 0;
	for (const auto& entry : std::filesystem::directory_iterator(fDir / "public")) {
		EXPECT_EQ(entry.path().filename(), "overhear.html");
		entries++;
	}
	// The count is needed as well as the name check, which would never run if the directory were
	// empty.
	EXPECT_EQ(entries, 1u);

	// A failed run leaves the page it could not replace as it was.
	write_file(fDir / "broken.xml", "<overhear>");
	EXPECT_EQ(run_page({"--input", fDir / "broken.xml", "-o", target}).exitCode, 1);
	EXPECT_EQ(read_file(target), page);
}

TEST_F(PageProgramTest, LinksTheStatisticsPageOnlyWhenOneIsBesideIt)
{
	const std::string link = "<a href=\"overhear-stats.html\">";
	ProcessResult alone = run_page({"--input", fDir / "report.xml", "-o", fDir / "overhear.html"});
	ASSERT_EQ(alone.exitCode, 0) << alone.err;
	EXPECT_EQ(read_file(fDir / "overhear.html").find(link), std::string::npos);
	// A bare doctype is enough, as the file only has to exist. The next run repeats the first
	// one's arguments, so this file is the only difference between the two.
	write_file(fDir / "overhear-stats.html", "<!DOCTYPE html>");
	ProcessResult beside = run_page({"--input", fDir / "report.xml", "-o", fDir / "overhear.html"});
	ASSERT_EQ(beside.exitCode, 0) << beside.err;
	EXPECT_NE(read_file(fDir / "overhear.html").find(link), std::string::npos);
	// On standard output the page is beside nothing.
	EXPECT_EQ(run_page({"--input", fDir / "report.xml"}).out.find(link), std::string::npos);
}

TEST_F(PageProgramTest, JsonMatchesItsSchemaWithPartsMissing)
{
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
		write_file(fDir / "in.xml", document);
		ProcessResult run =
			run_page({"--input", fDir / "in.xml", "-f", "json", "-o", fDir / "out.json"});
		// Has to stop the test: out.json from the round before is still there, and the validator
		// would otherwise pass that one.
		ASSERT_EQ(run.exitCode, 0) << run.err;
		ProcessResult check = run_process({"/usr/bin/python3", "-m", "jsonschema", "-i",
											  fDir / "out.json", REPORT_JSON_SCHEMA_PATH},
			30s);
		EXPECT_EQ(check.exitCode, 0) << check.out << check.err << read_file(fDir / "out.json");
	}
	// And the schema is not one that takes anything.
	write_file(fDir / "wrong.json", R"({"report": null, "modules": [], "now": null, "songs": null,
		"system": {"applications": [], "memory": {"total_bytes": -1, "used_bytes": 0},
		"boot": null, "uptime_seconds": null, "computer_on_fire": null}})");
	// The loop above expects status 0 from the same command, so a validator that cannot run at all
	// shows up there and is not mistaken for a rejection here.
	EXPECT_NE(run_process({"/usr/bin/python3", "-m", "jsonschema", "-i", fDir / "wrong.json",
							  REPORT_JSON_SCHEMA_PATH},
				  30s)
				  .exitCode,
		0);
}

// What the document may say of a song's date has no bound: each date outside
// 1970 to 9999 is shown as out of range in every form and computed with
// nowhere (INT64_MAX and INT64_MIN once overflowed the chart's count of bins).
TEST_F(PageProgramTest, DatesOutOfRangeAreShownAsSuchInEveryForm)
{
	// The only date in range that the table uses. The JSON checks below take any other song date
	// as out of range, so a second valid date would need them changed.
	const int64_t kInRange = 1797939217;
	struct Document {
		std::vector<int64_t> songs; // newest first, as the log has them
		int64_t made;
		int64_t boot;
		// Counted by hand and to be kept in step with the list beside it.
		size_t outOfRange; // of the songs
	};
	// The first document mixes one good date with both extremes and both edges: -1 is the last
	// second before 1970, and 253402300800 the first of the year 10000 in UTC. In the second no
	// song has a usable date, while the report and boot dates are good.
	const Document documents[] = {
		{{INT64_MAX, kInRange, INT64_MIN, -1, 253402300800}, INT64_MIN, INT64_MAX, 4},
		{{INT64_MIN, INT64_MAX, INT64_MAX - 3600}, kInRange, kInRange, 3},
	};
	for (const Document& d : documents) {
		std::string xml = "<overhear><modules><module><name>SoundPlayModule</name><date>"
			+ std::to_string(d.made) + "</date></module></modules><SoundPlayModule>";
		for (size_t i = 0; i < d.songs.size(); i++)
			xml += "<song><date>" + std::to_string(d.songs[i]) + "</date><fileinfo><filename>song"
				+ std::to_string(i) + "</filename></fileinfo></song>";
		xml += "</SoundPlayModule><SystemModule><Boottime>" + std::to_string(d.boot)
			+ "</Boottime></SystemModule></overhear>";
		SCOPED_TRACE(xml);
		write_file(fDir / "in.xml", xml);
		// Runs one format on the current document and returns its output. Standard error must stay
		// empty, so an odd date is no reason even for a warning.
		auto Form = [&](const char* format) {
			ProcessResult run = run_page({"-i", fDir / "in.xml", "-f", format});
			EXPECT_EQ(run.exitCode, 0) << format << ": " << run.err;
			EXPECT_EQ(run.err, "");
			return run.out;
		};
		auto Count = [](const std::string& text, const std::string& part) {
			size_t count = 0;
			for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
				count++;
			return count;
		};
		// These flags test only for the extreme the table uses in each place; a row with another
		// bad value there needs them widened.
		const bool madeOut = d.made == INT64_MIN;
		const bool bootOut = d.boot == INT64_MAX;
		const bool newestOut = d.songs.front() == INT64_MAX || d.songs.front() == INT64_MIN;

		// The page: the last counted, each row, the report's date twice, the
		// boot time; the chart holds the songs in range only.
		const std::string html = Form("html");
		// The flags add as 0 or 1. The first document gives 1 + 4 + 2 + 1 = 8, the second 1 + 3 +
		// 0 + 0 = 4.
		EXPECT_EQ(Count(html, "date out of range"),
			newestOut + d.outOfRange + 2 * madeOut + bootOut);
		// This sentence says "dated", so it does not add to the count of "date out of range"
		// above.
		const std::string left =
			std::to_string(d.outOfRange) + " songs dated out of range are not shown.";
		EXPECT_NE(html.find(left), std::string::npos);
		// 4 of 5 songs are out in the first document, which leaves one to draw; 3 of 3 in the
		// second, so there is no chart at all.
		EXPECT_EQ(Count(html, "<svg"), d.outOfRange < d.songs.size() ? 1u : 0u);

		// JSON: each such date null, its seconds as the document gave them.
		const nlohmann::json json = nlohmann::json::parse(Form("json"));
		const nlohmann::json& items = json["songs"]["items"];
		// Has to stop the test, because indexing a const JSON array past its end is undefined.
		ASSERT_EQ(items.size(), d.songs.size());
		for (size_t i = 0; i < d.songs.size(); i++) {
			SCOPED_TRACE(i);
			// Compared as 64-bit integers: INT64_MAX would not survive a trip through a double.
			EXPECT_EQ(items[i]["date_unix"].get<int64_t>(), d.songs[i]);
			EXPECT_EQ(items[i]["date"].is_null(), d.songs[i] != kInRange);
			EXPECT_EQ(items[i]["ago"].is_null(), d.songs[i] != kInRange);
		}
		EXPECT_EQ(json["report"]["date"].is_null(), madeOut);
		EXPECT_EQ(json["system"]["boot"]["date"].is_null(), bootOut);
		write_file(fDir / "out.json", json.dump());
		ProcessResult check = run_process({"/usr/bin/python3", "-m", "jsonschema", "-i",
											  fDir / "out.json", REPORT_JSON_SCHEMA_PATH},
			30s);
		EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

		// Text: a line for each song, at most five.
		EXPECT_EQ(Count(Form("text"), ", date out of range\n"), d.outOfRange);
	}
}

// A document's text quoted in an error line: a few dozen bytes of it, and
// nothing that steers a terminal.
TEST_F(PageProgramTest, AnErrorLineQuotesAFewDozenBytesOfAHugeDate)
{
	// Eight bytes come before the digits: U+009B, which terminals may take as the start of a
	// control sequence, then "[2J", then U+202E, which reverses the direction of text. With 50 <<
	// 20 sevens the date is 52428808 bytes long.
	const std::string date = "\xc2\x9b[2J\xe2\x80\xae" + std::string(50 << 20, '7');
	write_file(fDir / "huge.xml",
		"<overhear><modules/><SoundPlayModule><song><date>" + date
			+ "</date><fileinfo><filename>x</filename></fileinfo></song></SoundPlayModule>"
			  "</overhear>");
	for (const char* format : {"html", "text"}) {
		ProcessResult run = run_page({"-i", fDir / "huge.xml", "-f", format});
		EXPECT_EQ(run.exitCode, 1);
		EXPECT_EQ(run.out, "");
		// Each of the two control characters becomes U+FFFD, while the harmless "[2J" stays. With
		// the 32 sevens that quotes 2 + 3 + 3 + 32 = 40 bytes of the date, followed by an ellipsis
		// and the full length.
		EXPECT_EQ(run.err,
			"overhear-page: " + (fDir / "huge.xml")
				+ " is not a report document (line 1): <date> is not a number: "
				  "\"\xef\xbf\xbd[2J\xef\xbf\xbd"
				+ std::string(32, '7') + "\xe2\x80\xa6\" (" + std::to_string(date.size())
				+ " bytes)\n");
	}
	// And a long name libxml2 quotes in its own words.
	write_file(fDir / "names.xml", "<overhear><" + std::string(40000, 'n') + "></overhear>");
	ProcessResult names = run_page({"-i", fDir / "names.xml"});
	EXPECT_EQ(names.exitCode, 1);
	// The element name alone is 40000 bytes, so a limit of 300 for the whole line shows that the
	// library's message is cut too, while the check below wants its beginning kept.
	EXPECT_LT(names.err.size(), 300u) << names.err.size();
	EXPECT_NE(names.err.find("(line 1): Opening and ending tag mismatch"), std::string::npos)
		<< names.err.substr(0, 300);
}

} // namespace
