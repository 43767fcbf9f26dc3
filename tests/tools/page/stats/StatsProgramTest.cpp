// overhear-page --stats on a journal made by the real overhear-listens from
// an imported history of two years and a bit, with a forgotten listen and
// hostile text: the JSON checked field by field against the known listens
// (and against its schema), the page parsed back, the periods and the
// errors, the journal byte for byte as it was while a writer holds it, and
// the page in a real browser (headless Chromium): its DOM and screenshots
// at a phone's width and a desktop's, light and dark.

#include "HtmlDom.h"
#include "ProcessRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::HtmlDom;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

const char* kHostileTitle = "<script>alert(1)</script>";
const char* kHostileArtist = "Ann & \"Bo\"";

struct Played {
	const char* when; // UTC
	const char* artist; // nullptr: a file without attributes, `title` its name
	const char* title;
	const char* album;
};

const Played kHistory[] = {
	{"2025-06-01 10:00", "Alpha", "One", "First"},
	{"2025-06-01 11:00", "Old", "Past", "Yore"},
	{"2025-06-02 11:00", "Old", "Past", "Yore"},
	{"2026-01-05 08:00", "Alpha", "One", "First"},
	{"2026-01-05 09:00", "Alpha", "Two", "First"},
	{"2026-01-06 08:00", "Alpha", "One", "First"},
	{"2026-01-07 08:00", "Beta", "Three", "Second"},
	{"2026-01-08 08:00", "Beta", "Three", "Second"},
	{"2026-03-10 20:00", "Beta", "Four", "Second"},
	{"2026-03-10 21:00", "Beta", "Four", "Second"},
	{"2026-03-10 22:00", "Gamma", "Five", "Third"},
	{"2026-03-10 23:00", "Gamma", "Five", "Third"},
	{"2026-03-11 20:00", "Gamma", "Five", "Third"},
	{"2026-03-12 07:00", "Alpha", "Two", "First"},
	{"2026-07-04 12:00", "A feat. B", "Duet", ""},
	{"2026-07-04 13:00", "A feat. B", "Duet", ""},
	{"2026-07-05 12:00", kHostileArtist, kHostileTitle, "'><img src=x onerror=alert(1)>"},
	{"2026-12-30 10:00", "Forgotten", "Gone", "Lost"},
	{"2026-12-31 23:30", nullptr, "plain song.wav", ""},
	{"2026-12-31 23:45", nullptr, "plain song.wav", ""},
	{"2027-01-01 00:10", "Alpha", "One", "First"},
};

int64_t utc_seconds(const char* when)
{
	struct tm parts = {};
	strptime(when, "%Y-%m-%d %H:%M", &parts);
	return timegm(&parts);
}

class StatsProgramTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fOldState = getenv("XDG_STATE_HOME") != nullptr ? getenv("XDG_STATE_HOME") : "";
		setenv("XDG_STATE_HOME", (fDir.Path() / "state").c_str(), 1);
		setenv("OVERHEAR_PAGE_NOW", std::to_string(utc_seconds("2026-03-12 12:00")).c_str(), 1);
	}

	void TearDown() override
	{
		setenv("XDG_STATE_HOME", fOldState.c_str(), 1);
		unsetenv("OVERHEAR_PAGE_NOW");
	}

	std::string JournalPath() const
	{
		return fDir.Path() / "state/overhear/listens/journal.sqlite";
	}

	void MakeJournal()
	{
		std::string lines;
		for (const Played& played : kHistory) {
			json listen = {{"listened_at", utc_seconds(played.when)}};
			if (played.artist == nullptr) {
				listen["file"] = played.title;
			} else {
				listen.update({{"title", played.title}, {"artist", played.artist},
					{"album", played.album}, {"track", "01"}});
			}
			lines += listen.dump() + "\n";
		}
		write_file(fDir / "history.jsonl", lines);
		ProcessResult import =
			run_program(OVERHEAR_LISTENS_PATH, {"import", fDir / "history.jsonl"}, 30s);
		ASSERT_EQ(import.exitCode, 0) << import.err;
		ProcessResult forget = run_program(OVERHEAR_LISTENS_PATH,
			{"forget", "--since", "2026-12-30", "--until", "2026-12-30T23:59:59", "--artist",
				"^Forgotten$"},
			30s);
		ASSERT_EQ(forget.exitCode, 0) << forget.err;
	}

	ProcessResult Stats(const std::vector<std::string>& arguments)
	{
		std::vector<std::string> all{"--stats"};
		all.insert(all.end(), arguments.begin(), arguments.end());
		return run_program(OVERHEAR_PAGE_PATH, all, 30s);
	}

	json Facts(const std::string& period)
	{
		ProcessResult run = Stats({"--period", period, "--format", "json"});
		EXPECT_EQ(run.exitCode, 0) << run.err;
		return json::parse(run.out, nullptr, false);
	}

	TempDir fDir;
	std::string fOldState;
};

json ranked(std::initializer_list<std::tuple<const char*, const char*, int>> rows,
	const char* nameKey)
{
	json list = json::array();
	for (const auto& [artist, name, listens] : rows) {
		json row = {{"artist", artist}, {"listens", listens}};
		if (nameKey != nullptr)
			row[nameKey] = name;
		list.push_back(row);
	}
	return list;
}

TEST_F(StatsProgramTest, YearInReviewCountsTheKnownListens)
{
	MakeJournal();
	write_file(fDir / "2026.json", Stats({"--period", "2026", "-f", "json"}).out);
	ProcessResult check = run_process({"/usr/bin/python3", "-m", "jsonschema", "-i",
										  fDir / "2026.json", STATS_JSON_SCHEMA_PATH},
		30s);
	EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

	const json facts = json::parse(read_file(fDir / "2026.json"));
	EXPECT_EQ(facts["period"]["first_day"], "2026-01-01");
	EXPECT_EQ(facts["period"]["last_day"], "2026-12-31");
	// The forgotten listen and those of 2025 and 2027 count nowhere.
	EXPECT_EQ(facts["totals"],
		json({{"listens", 16}, {"artists", 5}, {"albums", 4}, {"songs", 7},
			{"songs_without_artist", 1},
			{"busiest_day", {{"date", "2026-03-10"}, {"listens", 4}}}}));
	// Ties in byte order of the artist, then the name; "A feat. B" is one
	// artist, as tagged.
	EXPECT_EQ(facts["top"]["artists"],
		ranked({{"Alpha", "", 4}, {"Beta", "", 4}, {"Gamma", "", 3}, {"A feat. B", "", 2},
				   {kHostileArtist, "", 1}},
			nullptr));
	EXPECT_EQ(facts["top"]["albums"],
		ranked({{"Alpha", "First", 4}, {"Beta", "Second", 4}, {"Gamma", "Third", 3},
				   {kHostileArtist, "'><img src=x onerror=alert(1)>", 1}},
			"album"));
	EXPECT_EQ(facts["top"]["songs"],
		ranked({{"Gamma", "Five", 3}, {"A feat. B", "Duet", 2}, {"Alpha", "One", 2},
				   {"Alpha", "Two", 2}, {"Beta", "Four", 2}, {"Beta", "Three", 2},
				   {kHostileArtist, kHostileTitle, 1}},
			"title"));
	EXPECT_EQ(facts["top"]["songs_without_artist"],
		json::parse(R"([{"name": "plain song.wav", "listens": 2}])"));
	EXPECT_EQ(facts["days"].size(), 10u);
	// 2026-01-05 was a Monday, 2026-03-10 a Tuesday.
	EXPECT_EQ(facts["hours"][0][8], 1);
	EXPECT_EQ(facts["hours"][1][8], 1);
	EXPECT_EQ(facts["hours"][1][20], 1);
	EXPECT_EQ(facts["hours"][1][23], 1);

	const json& review = facts["review"];
	EXPECT_EQ(review["longest_run"],
		json({{"days", 4}, {"first", "2026-01-05"}, {"last", "2026-01-08"}}));
	std::vector<int> perMonth;
	for (const json& month : review["months"])
		perMonth.push_back(month["listens"]);
	EXPECT_EQ(perMonth, (std::vector<int>{5, 0, 6, 0, 0, 0, 3, 0, 0, 0, 0, 2}));
	EXPECT_EQ(review["months"][0]["top_artist"], json({{"artist", "Alpha"}, {"listens", 3}}));
	EXPECT_EQ(review["months"][1]["top_artist"], nullptr);
	EXPECT_EQ(review["months"][2]["top_artist"], json({{"artist", "Gamma"}, {"listens", 3}}));
	EXPECT_EQ(review["months"][6]["top_artist"], json({{"artist", "A feat. B"}, {"listens", 2}}));
	// Only files were played in December.
	EXPECT_EQ(review["months"][11]["top_artist"], nullptr);
	std::vector<std::pair<std::string, std::string>> firsts;
	for (const json& first : review["first_heard"])
		firsts.emplace_back(first["artist"], first["date"]);
	// Alpha was heard in 2025 already.
	EXPECT_EQ(firsts, (std::vector<std::pair<std::string, std::string>>{{"Beta", "2026-01-07"},
						  {"Gamma", "2026-03-10"}, {"A feat. B", "2026-07-04"},
						  {kHostileArtist, "2026-07-05"}}));
}

TEST_F(StatsProgramTest, PeriodsAndTheirListens)
{
	MakeJournal();
	// Now is 2026-03-12 12:00 UTC.
	const struct {
		const char* period;
		int listens;
		const char* firstDay;
		bool review;
	} cases[] = {
		{"week", 6, "2026-03-06", false}, // 7 days, today included
		{"month", 6, "2026-02-11", false},
		{"year", 14, "2025-03-13", false},
		{"all", 20, "2025-06-01", false},
		{"2025", 3, "2025-01-01", true},
		{"2026-03", 6, "2026-03-01", false},
		{"2024", 0, "2024-01-01", true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.period);
		const json facts = Facts(c.period);
		EXPECT_EQ(facts["totals"]["listens"], c.listens);
		EXPECT_EQ(facts["period"]["first_day"], c.firstDay);
		EXPECT_EQ(facts["review"].is_object(), c.review);
	}
	EXPECT_EQ(Facts("all")["period"]["last_day"], "2027-01-01");

	// A period without listens is a page that says so.
	ProcessResult none = Stats({"--period", "2024"});
	EXPECT_EQ(none.exitCode, 0) << none.err;
	HtmlDom page(none.out);
	EXPECT_EQ(page.Texts("//p[@class='empty']"), std::vector<std::string>{"No listens in this period."});

	for (const char* bad : {"2026-13", "2026-3", "26", "weekly", "", "1969", "2026-00"}) {
		SCOPED_TRACE(bad);
		ProcessResult run = Stats({"--period", bad});
		EXPECT_EQ(run.exitCode, 2);
		EXPECT_NE(run.err.find("unknown period"), std::string::npos) << run.err;
	}
	EXPECT_EQ(run_program(OVERHEAR_PAGE_PATH, {"--period", "2026"}, 20s).exitCode, 2);
	EXPECT_EQ(Stats({"--input", "report.xml"}).exitCode, 2);
}

TEST_F(StatsProgramTest, PageShowsTheTextAsTextWithoutScriptOrFetches)
{
	MakeJournal();
	ProcessResult run = Stats({"--period", "2026", "-o", fDir / "stats.html"});
	ASSERT_EQ(run.exitCode, 0) << run.err;
	const std::string html = read_file(fDir / "stats.html");
	EXPECT_EQ(html.find("<script>"), std::string::npos);
	EXPECT_EQ(html.find("<img"), std::string::npos);
	HtmlDom page(html);
	ASSERT_TRUE(page.Parsed());
	EXPECT_EQ(page.Count("//script | //img | //link | //iframe | //object"), 0u);
	EXPECT_EQ(page.Count("//@*[starts-with(name(), 'on')] | //@src | //@href"), 0u);
	EXPECT_EQ(page.Texts("//meta[@http-equiv='Content-Security-Policy']/@content"),
		std::vector<std::string>{"default-src 'none'; style-src 'unsafe-inline'"});
	const std::vector<std::string> songs =
		page.Texts("//section[@id='top-songs']//span[@class='title']");
	ASSERT_EQ(songs.size(), 7u);
	EXPECT_EQ(songs.back(), kHostileTitle);
	EXPECT_EQ(page.Texts("//section[@id='top-artists']//span[@class='artist']")[4], kHostileArtist);
	// A year's calendar has a square per day; the hours, one per hour of the week.
	EXPECT_EQ(page.Count("//section[@id='calendar']//*[local-name()='rect']"), 365u);
	EXPECT_EQ(page.Count("//section[@id='hours']//*[local-name()='rect']"), 7u * 24u);
	// Each chart says what it shows.
	for (const char* chart : {"calendar", "hours", "months"})
		EXPECT_EQ(page.Count("//section[@id='" + std::string(chart) + "']/p[@class='muted']"), 1u)
			<< chart;
	EXPECT_EQ(page.Texts("//section[@id='top-unattributed']//span[@class='title']"),
		std::vector<std::string>{"plain song.wav"});
}

TEST_F(StatsProgramTest, JournalIsReadOnlyAndItsFaultsAreSaid)
{
	ProcessResult missing = Stats({});
	EXPECT_EQ(missing.exitCode, 1);
	EXPECT_NE(missing.err.find("start one with 'overhear-listens record'"), std::string::npos)
		<< missing.err;
	EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1);
	EXPECT_FALSE(std::filesystem::exists(JournalPath()));

	MakeJournal();
	// A writer holds the journal open, in the middle of a transaction.
	sqlite3* writer = nullptr;
	ASSERT_EQ(sqlite3_open(JournalPath().c_str(), &writer), SQLITE_OK);
	ASSERT_EQ(sqlite3_exec(writer,
				  "BEGIN IMMEDIATE; UPDATE listens SET forgotten = 1 WHERE artist = 'Alpha'",
				  nullptr, nullptr, nullptr),
		SQLITE_OK);
	const std::string before = read_file(JournalPath());
	const std::string walBefore = read_file(JournalPath() + "-wal");
	const json facts = Facts("2026");
	// It reads what was committed, not what the writer has under way.
	EXPECT_EQ(facts["top"]["artists"][0]["artist"], "Alpha");
	EXPECT_EQ(read_file(JournalPath()), before);
	EXPECT_EQ(read_file(JournalPath() + "-wal"), walBefore);
	sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
	sqlite3_close(writer);

	// A newer schema is refused; a damaged journal is said.
	ASSERT_EQ(sqlite3_open(JournalPath().c_str(), &writer), SQLITE_OK);
	ASSERT_EQ(sqlite3_exec(writer, "PRAGMA user_version = 99", nullptr, nullptr, nullptr),
		SQLITE_OK);
	sqlite3_close(writer);
	ProcessResult newer = Stats({});
	EXPECT_EQ(newer.exitCode, 1);
	EXPECT_NE(newer.err.find("newer overhear-listens (schema 99"), std::string::npos)
		<< newer.err;

	std::filesystem::remove(JournalPath() + "-wal");
	std::filesystem::remove(JournalPath() + "-shm");
	write_file(JournalPath(), std::string(8192, 'x'));
	ProcessResult damaged = Stats({});
	EXPECT_EQ(damaged.exitCode, 1);
	EXPECT_NE(damaged.err.find("is damaged"), std::string::npos) << damaged.err;
	EXPECT_EQ(read_file(JournalPath()), std::string(8192, 'x'));
}

TEST_F(StatsProgramTest, EmptyAndOneListenJournalsAreSaidPlainly)
{
	write_file(fDir / "none.jsonl", "");
	ASSERT_EQ(run_program(OVERHEAR_LISTENS_PATH, {"import", fDir / "none.jsonl"}, 30s).exitCode, 0);
	ProcessResult empty = Stats({});
	EXPECT_EQ(empty.exitCode, 0) << empty.err;
	EXPECT_EQ(HtmlDom(empty.out).Texts("//p[@class='empty']"),
		std::vector<std::string>{"No listens in this period."});
	json facts = Facts("all");
	EXPECT_EQ(facts["totals"]["listens"], 0);
	EXPECT_EQ(facts["totals"]["busiest_day"], nullptr);
	EXPECT_EQ(facts["period"]["first_day"], "2026-03-12");
	EXPECT_EQ(Facts("2026")["review"]["longest_run"], nullptr);

	// One listen, by an artist whose tag would steer a terminal.
	const std::string artist = "Evil]0;owned Band";
	write_file(fDir / "one.jsonl",
		json({{"listened_at", utc_seconds("2026-02-01 10:00")}, {"title", "Only"},
				 {"artist", artist}, {"album", ""}, {"track", ""}})
				.dump()
			+ "\n");
	ASSERT_EQ(run_program(OVERHEAR_LISTENS_PATH, {"import", fDir / "one.jsonl"}, 30s).exitCode, 0);
	facts = Facts("2026");
	EXPECT_EQ(facts["totals"]["busiest_day"], json({{"date", "2026-02-01"}, {"listens", 1}}));
	EXPECT_EQ(facts["top"]["artists"][0]["artist"], artist);
	EXPECT_EQ(facts["review"]["longest_run"],
		json({{"days", 1}, {"first", "2026-02-01"}, {"last", "2026-02-01"}}));
	ProcessResult text = Stats({"--period", "2026", "--format", "text"});
	EXPECT_EQ(text.exitCode, 0) << text.err;
	EXPECT_NE(text.out.find("1. Evil"), std::string::npos) << text.out;
	EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
	EXPECT_EQ(text.out.find('\x07'), std::string::npos) << text.out;
}

// Chromium run headless on `url` with `extra` arguments and a profile of
// its own.
ProcessResult chromium(const std::string& url, std::vector<std::string> extra)
{
	TempDir profile;
	std::vector<std::string> argv{"chromium", "--headless", "--disable-gpu", "--no-first-run",
		"--disable-background-networking", "--disable-component-update", "--disable-sync",
		"--hide-scrollbars", "--user-data-dir=" + profile.Path().string()};
	// Chromium's sandbox refuses to run as root.
	if (geteuid() == 0)
		argv.push_back("--no-sandbox");
	argv.insert(argv.end(), extra.begin(), extra.end());
	argv.push_back(url);
	ProcessResult run = run_process(argv, 60s);
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_FALSE(run.timedOut);
	return run;
}

// The width and height a PNG's header gives; zero when it is none.
std::pair<uint32_t, uint32_t> png_size(const std::string& png)
{
	if (png.size() < 24 || png.compare(1, 3, "PNG") != 0 || png.compare(12, 4, "IHDR") != 0)
		return {0, 0};
	auto word = [&](size_t at) {
		return static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24
			| static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16
			| static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8
			| static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3]));
	};
	return {word(16), word(20)};
}

TEST_F(StatsProgramTest, BrowserShowsThePageAsTextAtEveryWidthAndScheme)
{
	MakeJournal();
	ProcessResult run = Stats({"--period", "2026", "-o", fDir / "stats.html"});
	ASSERT_EQ(run.exitCode, 0) << run.err;
	const std::string url = "file://" + (fDir.Path() / "stats.html").string();

	HtmlDom page(chromium(url, {"--dump-dom"}).out);
	ASSERT_TRUE(page.Parsed());
	EXPECT_EQ(page.Count("//script | //img"), 0u);
	EXPECT_EQ(page.Count("//@*[starts-with(name(), 'on')]"), 0u);
	const std::vector<std::string> artists =
		page.Texts("//section[@id='top-artists']//span[@class='artist']");
	ASSERT_EQ(artists.size(), 5u);
	EXPECT_EQ(artists[4], kHostileArtist);
	EXPECT_EQ(page.Texts("//section[@id='top-albums']//span[@class='title']").back(),
		"'><img src=x onerror=alert(1)>");

	// A phone's width and a desktop's, light and dark: each makes a picture
	// of the width asked for.
	for (const char* scheme : {"light", "dark"}) {
		for (int width : {390, 1280}) {
			const std::string shot =
				fDir / (std::string(scheme) + "-" + std::to_string(width) + ".png");
			std::vector<std::string> extra{"--window-size=" + std::to_string(width) + ",2000",
				"--screenshot=" + shot};
			if (std::string(scheme) == "dark")
				extra.insert(extra.end(),
					{"--force-dark-mode", "--blink-settings=preferredColorScheme=0"});
			chromium(url, extra);
			SCOPED_TRACE(shot);
			EXPECT_EQ(png_size(read_file(shot)).first, static_cast<uint32_t>(width));
		}
	}
}

} // namespace
