// The forms of the report made in this process: the facts they share, the
// page as a browser's parser reads it, the JSON as a JSON parser reads it,
// and the terminal lines.

#include "HtmlDom.h"

#include <PageFacts.h>
#include <PageForms.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using report::Report;
using report::Song;
using report::SongAttribs;
using testing_support::HtmlDom;

// Builds reports in memory, turns them into HTML, JSON and terminal text, and reads the results
// back with real parsers where there is one. The early tests cover the wording of times and sizes
// and the counting of songs per hour or day, which the forms build on. The later ones share
// songs_at() for plain songs and hostile_report() for text that tries to break out of its place.
// The fixed time, 2026-12-22T11:35:00Z, is passed in wherever a form needs the present, so results
// do not change with the day of the run.
constexpr int64_t kNow = 1797939300;

// The spaces added on both sides make the match one of whole class names: "title" is found in a
// class list such as "title wide", but not in "subtitle".
std::string class_path(const char* element, const char* name)
{
	return std::string("//") + element + "[contains(concat(' ', @class, ' '), ' " + name + " ')]";
}

TEST(PageFactsTest, WordsForTimesSizesAndCounts)
{
	struct Case {
		std::string got;
		std::string expected;
	};
	// Ages are cut to whole units and not rounded: 3 * 60 + 59 = 239 seconds is still "3 minutes
	// ago". A time 30 seconds ahead reads "just now". Durations keep the smaller units even when
	// they are zero, and 1543417856 bytes divided by 2 to the power of 30 is 1.44, written "1.4".
	const Case cases[] = {
		{page::relative_time(kNow, kNow), "just now"},
		{page::relative_time(kNow + 30, kNow), "just now"},
		{page::relative_time(kNow - 1 * 7, kNow), "7 seconds ago"},
		{page::relative_time(kNow - 60, kNow), "1 minute ago"},
		{page::relative_time(kNow - 3 * 60 - 59, kNow), "3 minutes ago"},
		{page::relative_time(kNow - 7200, kNow), "2 hours ago"},
		{page::relative_time(kNow - 86400, kNow), "1 day ago"},
		{page::short_relative_time(kNow - 180, kNow), "3 min ago"},
		{page::short_relative_time(kNow - 3 * 86400, kNow), "3 d ago"},
		{page::iso_time(0), "1970-01-01T00:00:00Z"},
		{page::iso_time(1797939217), "2026-12-22T11:33:37Z"},
		{page::duration_text(59), "0 minutes"},
		{page::duration_text(3600 + 60), "1 hour, 1 minute"},
		{page::duration_text(2 * 86400 + 3 * 3600 + 5 * 60), "2 days, 3 hours, 5 minutes"},
		{page::duration_text(86400), "1 day, 0 hours, 0 minutes"},
		{page::gibibytes(1543417856), "1.4"},
		{page::gibibytes(25272979456), "23.5"},
		{page::grouped(0), "0"},
		{page::grouped(999), "999"},
		{page::grouped(1234), "1,234"},
		{page::grouped(1234567), "1,234,567"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.got, c.expected);
}

// The songs differ only in their dates, which is all the chart looks at, and they stay in the
// order given.
std::vector<Song> songs_at(const std::vector<int64_t>& dates)
{
	std::vector<Song> songs;
	for (int64_t date : dates)
		songs.push_back({date, SongAttribs{"t", "a", "b", "01"}, ""});
	return songs;
}

// Comparing this sum with the number of songs shows that none was lost or counted twice.
size_t bin_total(const page::Chart& chart)
{
	size_t total = 0;
	for (const page::Chart::Bin& bin : chart.bins)
		total += bin.count;
	return total;
}

TEST(PageFactsTest, ChartCountsPerHourOrPerDay)
{
	page::Chart empty = page::count_songs({});
	EXPECT_TRUE(empty.bins.empty());
	EXPECT_EQ(empty.Summary(), "No songs counted yet.");

	// Three songs within an hour and one two hours before: per hour.
	page::Chart hours = page::count_songs(songs_at({kNow, kNow - 10, kNow - 20, kNow - 7200}));
	EXPECT_FALSE(hours.perDay);
	// The songs span only two hours, yet the chart is filled up to its least number of bins.
	EXPECT_EQ(hours.bins.size(), page::Chart::kMinHours);
	EXPECT_EQ(bin_total(hours), 4u);
	EXPECT_EQ(hours.Largest(), 3u);
	// The three newest songs lie between 11:34:40 and 11:35:00 UTC, well inside one hour, so the
	// last bin holds them all.
	EXPECT_EQ(hours.bins.back().count, 3u);
	EXPECT_EQ(hours.bins[1].start - hours.bins[0].start, 3600);
	EXPECT_NE(hours.Summary().find("per hour"), std::string::npos) << hours.Summary();

	// Five days: per day, every song in a bin.
	page::Chart days = page::count_songs(songs_at({kNow, kNow - 86400, kNow - 5 * 86400}));
	EXPECT_TRUE(days.perDay);
	// From one day to the fifth day before it there are six calendar days, counting both ends,
	// hence at least 6 bins.
	EXPECT_GE(days.bins.size(), 6u);
	EXPECT_LE(days.bins.size(), 7u);
	EXPECT_EQ(bin_total(days), 3u);
	EXPECT_EQ(days.left, 0u);

	// A hundred days: the newest days only, the rest counted as left out.
	page::Chart long_ago =
		page::count_songs(songs_at({kNow, kNow - 100 * 86400, kNow - 99 * 86400}));
	EXPECT_EQ(long_ago.bins.size(), page::Chart::kMaxDays);
	// Only the song at kNow falls within the days shown; those 99 and 100 days back go to the
	// count of songs left out.
	EXPECT_EQ(bin_total(long_ago), 1u);
	EXPECT_EQ(long_ago.left, 2u);
	EXPECT_NE(long_ago.Summary().find("2 older songs are not shown"), std::string::npos)
		<< long_ago.Summary();

	// Dates out of range are counted apart, at either end of the range and
	// past it: the bins are those of the songs in range.
	page::Chart wild = page::count_songs(songs_at(
		{INT64_MAX, kNow, page::kLastDate + 1, kNow - 10, -1, INT64_MIN, page::kLastDate}));
	// Four of the seven dates are out: INT64_MAX, kLastDate + 1, -1 and INT64_MIN. kLastDate
	// itself is still in range, and as the newest song it stretches the span far enough for a
	// chart per day.
	EXPECT_EQ(wild.outOfRange, 4u);
	EXPECT_TRUE(wild.perDay);
	EXPECT_EQ(wild.bins.size(), page::Chart::kMaxDays);
	// The two songs near kNow are far older than kLastDate, so they may be in left instead of a
	// bin; together the counts must give the three songs in range.
	EXPECT_EQ(bin_total(wild) + wild.left, 3u);
	// With no date in range there is nothing to chart. The difference of these two values would
	// overflow int64_t, so they must be sorted out before a span is computed.
	EXPECT_EQ(page::count_songs(songs_at({INT64_MIN, INT64_MAX})).bins.size(), 0u);
	// The cast gives all elements one type, without which the compiler could not deduce the type
	// of the braced list.
	for (int64_t date : {INT64_MAX, INT64_MIN, int64_t(-1), page::kLastDate + 1}) {
		EXPECT_EQ(page::iso_time(date), page::kDateOutOfRange) << date;
		EXPECT_EQ(page::relative_time(date, kNow), page::kDateOutOfRange) << date;
		// The arguments are swapped here on purpose of coverage: the date out of range stands in
		// the place of the present time.
		EXPECT_EQ(page::short_relative_time(kNow, date), page::kDateOutOfRange) << date;
	}
	EXPECT_EQ(page::iso_time(page::kLastDate), "9999-12-31T23:59:59Z");
}

// Each text attacks another spot: element content, an attribute in double quotes, one in single
// quotes, and the table's structure. The last already looks escaped and must be shown literally,
// so its "&" has to be escaped once more.
const std::string kHostile[] = {
	"<script>alert(1)</script>",
	"\"><img src=x onerror=alert(1)>",
	"' onmouseover='alert(1)",
	"</td></tr></table><h1>x</h1>",
	"&amp; &lt; &#39;",
};

// Each text yields two songs, first one with the text in all four attributes, then one without
// attributes and the text as its file name. The tests rely on this: of the ten songs, 2 * i is
// tagged and 2 * i + 1 is a file.
Report hostile_report()
{
	Report report;
	report.modules = {{"SoundPlayModule", kNow - 5}, {"SystemModule", kNow - 5}};
	report.songs.emplace();
	for (const std::string& text : kHostile) {
		report.songs->push_back({kNow - 60, SongAttribs{text, text, text, text}, ""});
		report.songs->push_back({kNow - 120, std::nullopt, text});
	}
	// The unsigned literal matters: 2u << 30 is 2147483648, which a 32-bit signed int cannot hold.
	report.system = report::System{{{"SoundPlay", "Running", "Not running", std::nullopt}},
		report::Memory{2u << 30, 1u << 30}, kNow - 3600, 3600, 0};
	return report;
}

TEST(HtmlPageTest, OutsideTextStaysTextEverywhere)
{
	// The limit of 50 rows is above the ten songs of the report, so no text is cut from the table.
	const std::string html = page::html_page(hostile_report(), {50, kNow, {}, {}});
	HtmlDom dom(html);
	ASSERT_TRUE(dom.Parsed());
	// The page has no script or image of its own, so even one element found here would have come
	// from a song's text.
	EXPECT_EQ(dom.Count("//script"), 0u);
	EXPECT_EQ(dom.Count("//img"), 0u);
	EXPECT_EQ(dom.Count("//h1"), 1u);
	EXPECT_EQ(dom.Count("//@onerror | //@onmouseover"), 0u);
	EXPECT_EQ(dom.Count("//table"), 2u);

	std::vector<std::string> titles = dom.Texts(class_path("td", "title"));
	std::vector<std::string> artists = dom.Texts(class_path("td", "artist"));
	std::vector<std::string> tracks = dom.Texts(class_path("td", "track"));
	// A song without attributes shows its file name in a title cell but has no artist cell, so
	// there are ten titles and five artists.
	ASSERT_EQ(titles.size(), 2 * std::size(kHostile));
	ASSERT_EQ(artists.size(), std::size(kHostile));
	for (size_t i = 0; i < std::size(kHostile); i++) {
		EXPECT_EQ(titles[2 * i], kHostile[i]);
		EXPECT_EQ(titles[2 * i + 1], kHostile[i]);
		EXPECT_EQ(artists[i], kHostile[i]);
		EXPECT_EQ(tracks[i], kHostile[i]);
	}
	EXPECT_EQ(dom.Texts(class_path("p", "title")), std::vector<std::string>{kHostile[0]});
	EXPECT_EQ(dom.Texts("//head/title"),
		std::vector<std::string>{kHostile[0] + " \xe2\x80\x94 Overhear"});
}

TEST(HtmlPageTest, PageIsSelfContainedAndSaysWhenItWasMade)
{
	const std::string html = page::html_page(hostile_report(), {50, kNow, {}, {}});
	HtmlDom dom(html);
	EXPECT_EQ(dom.Texts("//meta[@name='viewport']/@content"),
		std::vector<std::string>{"width=device-width, initial-scale=1"});
	EXPECT_EQ(dom.Count("//link | //iframe | //object | //embed"), 0u);
	EXPECT_EQ(html.find("http://"), html.find("http://www.w3.org/2000/svg"))
		<< "only the SVG namespace";
	EXPECT_EQ(html.find("https://"), std::string::npos);
	EXPECT_NE(html.find("prefers-color-scheme: dark"), std::string::npos);
	// Every time is written as itself, never as how long ago it was (the
	// file is read long after), and comes with the exact one.
	std::vector<std::string> stamps = dom.Texts("//time/@datetime");
	EXPECT_EQ(stamps.size(), dom.Count("//time"));
	// Ten songs give ten times in the table, and at least two more are expected elsewhere on the
	// page.
	EXPECT_GE(stamps.size(), 2 * std::size(kHostile) + 2);
	EXPECT_EQ(html.find(" ago<"), std::string::npos);
	// The expected text comes from local_time() itself, so the test holds in any time zone.
	EXPECT_EQ(dom.Texts("//header//time"), std::vector<std::string>{page::local_time(kNow - 5)});
	EXPECT_EQ(dom.Texts("//header//time/@datetime"),
		std::vector<std::string>{page::iso_time(kNow - 5)});
	EXPECT_EQ(dom.Count("//svg//desc"), 1u);
	EXPECT_GE(dom.Count("//svg//text"), 3u);
	EXPECT_EQ(dom.Texts("//section[@id='machine']/p")[0], "Memory: 1.0 GiB used of 2.0 GiB (50%)");
}

TEST(HtmlPageTest, TableIsCutToTheSongsAsked)
{
	struct Case {
		size_t songs;
		size_t asked;
		size_t rows;
		const char* more;
	};
	// The remainder is songs minus rows, with thousands grouped: 1284 - 50 = 1234 reads "1,234". A
	// null pointer stands for no such line at all, and asking for 0 songs leaves only the line.
	const Case cases[] = {
		{3, 50, 3, nullptr},
		{60, 50, 50, "and 10 more"},
		{1284, 50, 50, "and 1,234 more"},
		{5, 0, 0, "and 5 more"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.songs);
		Report report;
		report.songs = songs_at(std::vector<int64_t>(c.songs, kNow - 100));
		HtmlDom dom(page::html_page(report, {c.asked, kNow, {}, {}}));
		EXPECT_EQ(dom.Count("//section[@id='songs']//tbody/tr"), c.rows);
		std::vector<std::string> more = dom.Texts(class_path("p", "more"));
		if (c.more == nullptr) {
			EXPECT_TRUE(more.empty());
		} else {
			EXPECT_EQ(more, std::vector<std::string>{c.more});
		}
	}
}

TEST(HtmlPageTest, ApplicationsNotRunningAreFoldedAway)
{
	Report report = hostile_report();
	report.system->computerOnFire = 0;
	// With the running SoundPlay of hostile_report() this makes six applications, five of them not
	// running.
	for (const char* name : {"BeAIM", "Mail", "Tracker", "Vision", "NetPositive"})
		report.system->applications.push_back({name, "Not running", std::nullopt, std::nullopt});
	const std::string html = page::html_page(report, {50, kNow, {}, {}});
	HtmlDom dom(html);
	ASSERT_TRUE(dom.Parsed());
	// The single slash before table selects only a direct child of the section, so the table
	// folded into the details element does not count here.
	EXPECT_EQ(dom.Texts("//section[@id='machine']/table//tbody//td[1]"),
		std::vector<std::string>{"SoundPlay"});
	EXPECT_EQ(dom.Texts("//section[@id='machine']/details/summary"),
		std::vector<std::string>{"5 watched applications not running"});
	EXPECT_EQ(dom.Count("//section[@id='machine']/details//tbody/tr"), 5u);
	EXPECT_EQ(html.find("On fire"), std::string::npos);
	// The JSON keeps them all.
	EXPECT_EQ(nlohmann::json::parse(
				  page::json_form(report, {50, kNow, {}, {}}))["system"]["applications"]
				  .size(),
		6u);

	report.system->computerOnFire = 1;
	HtmlDom onFire(page::html_page(report, {50, kNow, {}, {}}));
	// The path goes from the term "On fire" to the first dd after it, which is the value belonging
	// to that term.
	EXPECT_EQ(onFire.Texts("//section[@id='machine']//dt[.='On fire']/following-sibling::dd[1]"),
		std::vector<std::string>{"yes"});
}

TEST(HtmlPageTest, ReadsWellWithPartsMissing)
{
	Report nothing;
	Report noHistory = hostile_report();
	// Songs reset to no value mean that there was no history to read, while the empty list below
	// is a history without songs; the page words the two differently.
	noHistory.songs.reset();
	Report emptyLog = hostile_report();
	emptyLog.songs->clear();
	Report filesOnly;
	filesOnly.songs = std::vector<Song>{{kNow - 30, std::nullopt, "only-a-name.wav"}};
	struct Case {
		const char* what;
		// The cases refer to the reports above without copying them, so those have to outlive the
		// table.
		const Report& report;
		const char* says;
		size_t rows;
		bool machine;
	};
	const Case cases[] = {
		{"nothing", nothing, "No song history", 0, false},
		{"no history", noHistory, "No song history", 0, true},
		{"empty log", emptyLog, "No songs counted yet.", 0, true},
		{"files only", filesOnly, "a file without attributes", 1, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		const std::string html = page::html_page(c.report, {50, kNow, {}, {}});
		HtmlDom dom(html);
		ASSERT_TRUE(dom.Parsed());
		EXPECT_NE(html.find(c.says), std::string::npos);
		EXPECT_EQ(dom.Count("//section[@id='songs']//tbody/tr"), c.rows);
		EXPECT_EQ(dom.Count("//section[@id='chart']"), c.rows > 0 ? 1u : 0u);
		EXPECT_EQ(dom.Count("//section[@id='machine']//table"), c.machine ? 1u : 0u);
		EXPECT_EQ(dom.Count("//section[@id='now']"), 1u);
		// "</html>" and the newline are 8 characters, so this checks that the page ends with them
		// and nothing follows.
		EXPECT_EQ(html.rfind("</html>\n"), html.size() - 8);
	}
	HtmlDom files(page::html_page(filesOnly, {50, kNow, {}, {}}));
	EXPECT_EQ(files.Texts(class_path("td", "file")), std::vector<std::string>{"only-a-name.wav"});
	EXPECT_EQ(files.Texts(class_path("p", "title")), std::vector<std::string>{"only-a-name.wav"});
}

TEST(JsonFormTest, OutsideTextRoundTripsExactly)
{
	const nlohmann::json form =
		nlohmann::json::parse(page::json_form(hostile_report(), {50, kNow, {}, {}}));
	const nlohmann::json& items = form["songs"]["items"];
	ASSERT_EQ(items.size(), 2 * std::size(kHostile));
	for (size_t i = 0; i < std::size(kHostile); i++) {
		const nlohmann::json& tagged = items[2 * i];
		EXPECT_EQ(tagged["title"], kHostile[i]);
		EXPECT_EQ(tagged["artist"], kHostile[i]);
		EXPECT_EQ(tagged["album"], kHostile[i]);
		EXPECT_EQ(tagged["track"], kHostile[i]);
		// A song's field without a value is present as null, so readers find the same keys in both
		// kinds of song. An application's missing "aim" is left out instead, as the last check
		// shows.
		EXPECT_TRUE(tagged["file"].is_null());
		const nlohmann::json& file = items[2 * i + 1];
		EXPECT_EQ(file["file"], kHostile[i]);
		EXPECT_EQ(file["name"], kHostile[i]);
		EXPECT_TRUE(file["title"].is_null());
	}
	// The song playing now is the whole first item again, not a shortened form of it.
	EXPECT_EQ(form["now"], items[0]);
	EXPECT_EQ(form["songs"]["total"], 2 * std::size(kHostile));
	EXPECT_EQ(form["report"]["date_unix"], kNow - 5);
	EXPECT_EQ(form["report"]["date"], page::iso_time(kNow - 5));
	EXPECT_EQ(form["system"]["memory"]["total_bytes"], 2u << 30);
	EXPECT_EQ(form["system"]["applications"][0]["live_encoder"], "Not running");
	EXPECT_EQ(form["system"]["applications"][0]["running"], true);
	EXPECT_FALSE(form["system"]["applications"][0].contains("aim"));
}

TEST(TextFormTest, LinesForATerminalWithoutItsControlCharacters)
{
	Report report;
	// The escape, bell, C1 control and right-to-left override must each become one U+FFFD, the
	// bytes ef bf bd. The literal is split before "Album" because a \x escape takes in every hex
	// digit that follows, and "A" is one.
	report.songs =
		std::vector<Song>{{kNow - 180,
							  SongAttribs{"Title\x1b]0;owned\x07", "Artist\xc2\x9b",
								  "\xe2\x80\xae" "Album", "01"},
							  ""},
			{kNow - 240, std::nullopt, "plain.wav"}};
	// 90061 is 86400 + 3600 + 60 + 1: one day, one hour, one minute and a second that the text
	// drops.
	report.system = report::System{{}, report::Memory{2u << 30, 1u << 30}, kNow, 90061, 0};
	EXPECT_EQ(page::text_form(report, {50, kNow, {}, {}}),
		"now: Title\xef\xbf\xbd]0;owned\xef\xbf\xbd \xe2\x80\x94 Artist\xef\xbf\xbd "
		"(\xef\xbf\xbd"
		"Album), 3 min ago\n"
		"     plain.wav, 4 min ago\n"
		"songs: 2 in the add-on's log\n"
		"machine: memory 1.0 of 2.0 GiB, up 1 day, 1 hour, 1 minute\n");
	// An empty report still gives both lines, each saying what could not be told.
	EXPECT_EQ(page::text_form(Report{}, {50, kNow, {}, {}}),
		"now: no song history (the player with the Songtrail add-on did not answer)\n"
		"machine: no status in this report\n");
}

} // namespace
