// overhear-page's pages opened in a real browser (headless Chromium) as a
// person opens them: made from the report of the real system (the player
// with the Songtrail add-on playing sox-made songs whose attributes hold
// hostile text, OverhearServer, OverhearClient), and with parts missing.
// Chromium is slow to start, so the test opens three pages in all.

#include "HtmlDom.h"
#include "SongFiles.h"

#include "ProcessRun.h"
#include "RosterProcess.h"
#include "TestSupport.h"

#include <app/Roster.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testing_support::count_of;
using testing_support::HtmlDom;
using testing_support::kPlayerSignature;
using testing_support::kServerSignature;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::RosterProcess;
using testing_support::run_process;
using testing_support::run_program;
using testing_support::SongTags;
using testing_support::TempDir;
using testing_support::wait_for_condition;
using testing_support::write_file;

// Takes songs through the real player, server, client and page program and checks what Chromium
// makes of the result. The one test makes the song files, starts the server and then the player,
// waits until the client's document lists the songs, and writes a JSON form and three pages: a
// complete one, one without the player and one with an empty log. The kSongs table is both input
// and expectation. Songs are played in its order but reported newest first, so the loops index it
// from the end.
struct Song {
	std::string file;
	std::optional<SongTags> tags;
	std::string track; // as the document writes it
};

// Played in this order; the last, without attributes, is the newest.
const Song kSongs[] = {
	{"morning.wav", SongTags{"The Demo Band", "First Takes", "Morning Light", 1}, "01"},
	{"hostile.wav",
		SongTags{"Ann & Bo", "\"><img src=x onerror=alert(1)>", "<script>alert(1)</script>", 7},
		"07"},
	{"accents.wav",
		SongTags{"D\xc3\xa9sir\xc3\xa9", "' onmouseover='alert(1)", "\xf0\x9f\x8e\xb5 & \"Quotes\"",
			12},
		"12"},
	{"plain song.wav", std::nullopt, ""},
};

std::string class_path(const std::string& scope, const char* element, const char* name)
{
	return scope + "//" + element + "[contains(concat(' ', @class, ' '), ' " + name + " ')]";
}

class PageBrowserTest : public ::testing::Test {
protected:
	// Left alone, the members would be destroyed in reverse order of declaration, fServer first.
	// This lets go of the player while the server is still there, also when an ASSERT has ended
	// the test early.
	void TearDown() override
	{
		fPlayer.reset();
		fServer.reset();
	}

	std::string MakeSong(const Song& song)
	{
		std::string path = fDir / song.file;
		ProcessResult sox =
			run_process({"sox", "-n", "-r", "8000", "-c", "1", path, "synth", "0.3", "sine", "440"},
				20s);
		EXPECT_EQ(sox.exitCode, 0) << sox.err;
		if (song.tags) {
			std::string why;
			EXPECT_TRUE(testing_support::tag_song(path, *song.tags, &why)) << why;
		}
		return path;
	}

	ProcessResult Page(const std::vector<std::string>& arguments)
	{
		ProcessResult run = run_program(OVERHEAR_PAGE_PATH, arguments, 20s);
		EXPECT_EQ(run.exitCode, 0) << run.err;
		return run;
	}

	// The DOM Chromium built from the page at `path`.
	std::string OpenInBrowser(const std::string& path, const std::vector<std::string>& extra = {})
	{
		TempDir profile;
		std::vector<std::string> argv{"chromium", "--headless", "--disable-gpu", "--no-first-run",
			"--disable-background-networking", "--disable-component-update", "--disable-sync",
			"--user-data-dir=" + profile.Path().string(), "--dump-dom", "file://" + path};
		// Chromium's sandbox refuses to run as root.
		if (geteuid() == 0)
			argv.insert(argv.begin() + 1, "--no-sandbox");
		argv.insert(argv.end() - 2, extra.begin(), extra.end());
		ProcessResult run = run_process(argv, 60s);
		EXPECT_EQ(run.exitCode, 0) << run.err;
		EXPECT_FALSE(run.timedOut);
		EXPECT_NE(run.out.find("</html>"), std::string::npos) << run.err;
		return run.out;
	}

	TempDir fDir;
	std::unique_ptr<RosterProcess> fPlayer;
	std::unique_ptr<RosterProcess> fServer;
};

TEST_F(PageBrowserTest, RealReportReadsAsTextInTheBrowserAndWithPartsMissing)
{
	testing_support::Watchdog watchdog(200s);
	std::vector<std::string> argv{SOUNDPLAY_PATH, "--foreground", "--addon", SONGTRAIL_PATH};
	for (const Song& song : kSongs)
		argv.push_back(MakeSong(song));
	fServer = std::make_unique<RosterProcess>(std::vector<std::string>{OVERHEAR_SERVER_PATH},
		kServerSignature);
	ASSERT_TRUE(fServer->Up());
	fPlayer = std::make_unique<RosterProcess>(argv, kPlayerSignature,
		std::vector<std::string>{SOUNDPLAY_PATH, "quit"});
	ASSERT_TRUE(fPlayer->Up());

	std::string document;
	ASSERT_TRUE(wait_for_condition(
		[&] {
			document = run_process({OVERHEAR_CLIENT_PATH}, 15s).out;
			return count_of(document, "<song>") >= std::size(kSongs);
		},
		30s))
		<< document;
	write_file(fDir / "report.xml", document);

	// From the server itself, as the timer runs it, and from the client's
	// document: the same songs.
	Page({"-o", fDir / "page.html"});
	Page({"--input", fDir / "report.xml", "-f", "json", "-o", fDir / "page.json"});

	// The JSON of the real report matches its schema and carries the text.
	ProcessResult check = run_process({"/usr/bin/python3", "-m", "jsonschema", "-i",
										  fDir / "page.json", REPORT_JSON_SCHEMA_PATH},
		30s);
	EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
	nlohmann::json form = nlohmann::json::parse(read_file(fDir / "page.json"));
	ASSERT_EQ(form["songs"]["items"].size(), std::size(kSongs));
	for (size_t i = 0; i < std::size(kSongs); i++) {
		const Song& song = kSongs[std::size(kSongs) - 1 - i];
		const nlohmann::json& item = form["songs"]["items"][i];
		if (song.tags) {
			EXPECT_EQ(item["title"], song.tags->title);
			EXPECT_EQ(item["artist"], song.tags->artist);
			EXPECT_EQ(item["album"], song.tags->album);
			EXPECT_EQ(item["track"], song.track);
		} else {
			EXPECT_EQ(item["file"], song.file);
		}
	}

	// No song history: the player gone, its module fails.
	EXPECT_EQ(fPlayer->End(), 0);
	fPlayer.reset();
	Page({"-o", fDir / "no-history.html"});
	// An empty log: the real document with its songs taken out.
	write_file(fDir / "empty-log.xml",
		std::regex_replace(document, std::regex("<song>.*</song>\n"), ""));
	Page({"--input", fDir / "empty-log.xml", "-o", fDir / "empty-log.html"});

	HtmlDom page(OpenInBrowser(fDir / "page.html"));
	ASSERT_TRUE(page.Parsed());
	EXPECT_EQ(page.Count("//script"), 0u);
	EXPECT_EQ(page.Count("//img"), 0u);
	EXPECT_EQ(page.Count("//@onerror | //@onmouseover"), 0u);
	const std::vector<std::string> rows = page.Texts("//section[@id='songs']//tbody/tr");
	ASSERT_EQ(rows.size(), std::size(kSongs));
	for (size_t i = 0; i < std::size(kSongs); i++) {
		const Song& song = kSongs[std::size(kSongs) - 1 - i];
		SCOPED_TRACE(song.file);
		const std::string row = "//section[@id='songs']//tbody/tr[" + std::to_string(i + 1) + "]";
		if (song.tags) {
			EXPECT_EQ(page.Texts(class_path(row, "td", "title")),
				std::vector<std::string>{song.tags->title});
			EXPECT_EQ(page.Texts(class_path(row, "td", "artist")),
				std::vector<std::string>{song.tags->artist});
			EXPECT_EQ(page.Texts(class_path(row, "td", "album")),
				std::vector<std::string>{song.tags->album});
			EXPECT_EQ(page.Texts(class_path(row, "td", "track")),
				std::vector<std::string>{song.track});
		} else {
			EXPECT_EQ(page.Texts(class_path(row, "td", "file")),
				std::vector<std::string>{song.file});
		}
		EXPECT_EQ(page.Count(row + "//time[@datetime]"), 1u);
	}
	EXPECT_EQ(page.Texts("//section[@id='now']/p[@class='title']"),
		std::vector<std::string>{"plain song.wav"});
	EXPECT_EQ(page.Count("//section[@id='chart']//*[local-name()='svg']"), 1u);
	EXPECT_NE(page.Texts("//section[@id='machine']")[0].find("SoundPlayRunning"),
		std::string::npos);

	HtmlDom noHistory(OpenInBrowser(fDir / "no-history.html"));
	ASSERT_TRUE(noHistory.Parsed());
	const std::string now = noHistory.Texts("//section[@id='now']")[0];
	EXPECT_NE(now.find("No song history"), std::string::npos) << now;
	EXPECT_EQ(noHistory.Count("//section[@id='songs']"), 0u);
	const std::string machine = noHistory.Texts("//section[@id='machine']")[0];
	EXPECT_NE(machine.find("SoundPlayNot running"), std::string::npos) << machine;
	EXPECT_NE(machine.find("GiB used of"), std::string::npos) << machine;

	HtmlDom emptyLog(OpenInBrowser(fDir / "empty-log.html"));
	ASSERT_TRUE(emptyLog.Parsed());
	EXPECT_NE(emptyLog.Texts("//section[@id='now']")[0].find("No songs counted yet."),
		std::string::npos);
	EXPECT_EQ(emptyLog.Count("//section[@id='songs'] | //section[@id='chart']"), 0u);
	EXPECT_EQ(emptyLog.Count("//section[@id='machine']/details//table"), 1u);
}

// A page of long words and a long title laid out by Chromium at a phone's
// width: a copy of the page with a script of the test's own (its policy taken
// out) counts the words the layout broke and measures the artist column.
TEST_F(PageBrowserTest, PhoneWidthBreaksNoWordAndKeepsTheArtistReadable)
{
	const std::string title = "An Extraordinarily Long Title That Goes On And On About Rain "
							  "Falling On The Windows Of A Small House";
	write_file(fDir / "long.xml",
		"<overhear><modules><module><name>SoundPlayModule</name><date>1797939217</date></module>"
		"</modules><SoundPlayModule><song><date>1797939217</date><attribs><title>"
			+ title
			+ "</title><artist>Squarepusherish Orchestra</artist><album>Loudspeakers</album>"
			  "<track>02</track></attribs></song>\n</SoundPlayModule></overhear>\n");
	Page({"--input", fDir / "long.xml", "-o", fDir / "long.html"});
	std::string html = read_file(fDir / "long.html");
	html = std::regex_replace(html, std::regex("<meta http-equiv=\"Content-Security-Policy\"[^>]*>"),
		"");
	const char* measure = R"(<script>
let broken = 0;
for (const cell of document.querySelectorAll('td')) {
  const text = cell.firstChild;
  if (!text || text.nodeType !== Node.TEXT_NODE) continue;
  const re = /\S+/g;
  let word;
  while ((word = re.exec(text.data))) {
    const range = document.createRange();
    range.setStart(text, word.index);
    range.setEnd(text, word.index + word[0].length);
    const lines = new Set([...range.getClientRects()].map(r => Math.round(r.top)));
    if (lines.size > 1) broken++;
  }
}
document.body.setAttribute('data-broken', broken);
document.body.setAttribute('data-artist-width',
  Math.round(document.querySelector('#songs td.artist').getBoundingClientRect().width));
</script>)";
	html.insert(html.rfind("</body>"), measure);
	write_file(fDir / "measured.html", html);

	std::string dom = OpenInBrowser(fDir / "measured.html", {"--window-size=390,1200"});
	std::smatch broken, width;
	ASSERT_TRUE(std::regex_search(dom, broken, std::regex("data-broken=\"([0-9]+)\""))) << dom;
	ASSERT_TRUE(std::regex_search(dom, width, std::regex("data-artist-width=\"([0-9]+)\"")));
	EXPECT_EQ(broken[1].str(), "0");
	// Room for "Squarepusherish" on a line of its own, at 16 px.
	EXPECT_GE(std::stoi(width[1]), 100);
}

} // namespace
