// The statistics as one self-contained HTML page: inline style, no script,
// no fetches (its content security policy forbids both), light and dark,
// every chart an inline SVG with a sentence saying what it shows.

#include "StatsForms.h"

#include <HtmlWriter.h>
#include <PageFacts.h>

#include <algorithm>

namespace page::stats {

namespace {

// Renders a gathered ListenStats as a finished HTML page by passing one HtmlWriter through a
// series of section functions. stats_page writes the head and header, stops early when there are
// no listens, and otherwise calls the sections in reading order. Elements are opened and closed as
// on a stack, so a section function must close what it opened or the next section ends up nested
// inside it. The charts share level(), whose class names l0 to l4 match the colours in this style
// sheet, and the tables share meter() for their bars.
constexpr char kStyle[] = R"css(
:root { color-scheme: light dark; --fg: #1d1d1f; --bg: #fafaf7; --muted: #6b6b70; --line: #deded8;
  --accent: #2f6f4f; --bar: #c9ddd1; --l0: #ebede8; --l1: #c9ddd1; --l2: #8fbda1; --l3: #4f9470;
  --l4: #2f6f4f; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #ececec; --bg: #17181a; --muted: #a0a0a8; --line: #34363a; --accent: #7fcf9f;
    --bar: #2c4a3a; --l0: #25272a; --l1: #2c4a3a; --l2: #3f7456; --l3: #5fa47c; --l4: #8fe0af; }
}
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--fg);
  font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
main { max-width: 52rem; margin: 0 auto; padding: 1rem; }
header h1 { font-size: 1.1rem; margin: 0; color: var(--muted); font-weight: 600; }
header p, .muted { color: var(--muted); margin: .2rem 0; }
h2 { font-size: 1rem; text-transform: uppercase; letter-spacing: .06em; color: var(--muted);
  margin: 2rem 0 .5rem; }
table { border-collapse: collapse; width: 100%; table-layout: fixed; }
td { padding: .3rem .4rem; border-bottom: 1px solid var(--line); vertical-align: top;
  overflow-wrap: break-word; }
td.rank { width: 2.8rem; color: var(--muted); text-align: right; white-space: nowrap; }
td.count { width: 4.5rem; text-align: right; font-variant-numeric: tabular-nums; }
td.bar { width: 28%; vertical-align: middle; }
.by { color: var(--muted); }
.meter { height: .7rem; background: var(--bar); border-radius: .35rem; overflow: hidden; }
.meter div { height: 100%; background: var(--accent); }
dl { display: grid; grid-template-columns: max-content 1fr; gap: .25rem 1rem; margin: .5rem 0; }
dt { color: var(--muted); }
dd { margin: 0; }
.chart { overflow-x: auto; }
svg { width: 100%; height: auto; min-width: 20rem; }
/* A year's squares stay big enough to tell apart; a phone scrolls them. */
svg.calendar { min-width: 40rem; }
svg text { fill: var(--muted); font-size: 9px; }
svg .l0 { fill: var(--l0); } svg .l1 { fill: var(--l1); } svg .l2 { fill: var(--l2); }
svg .l3 { fill: var(--l3); } svg .l4 { fill: var(--l4); }
ol.firsts { columns: 14rem; padding-left: 1.5rem; }
ol.firsts li { overflow-wrap: break-word; }
@media (max-width: 30rem) {
  td.bar { width: 22%; }
  td.count { width: 3.5rem; }
}
)css";

using Attributes = HtmlWriter::Attributes;

// Caps the list of artists first heard; the remainder is given as a count below the list.
constexpr size_t kFirstsShown = 50;
// Monday comes first, to match the index that weekday_of returns and the rows of stats.hours.
const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kWeekdayNames[] = {
	"Mondays", "Tuesdays", "Wednesdays", "Thursdays", "Fridays", "Saturdays", "Sundays"};
const char* const kMonths[] = {
	"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string listen_count_text(uint64_t count)
{
	return grouped(count) + (count == 1 ? " listen" : " listens");
}

// The shade of a cell: 0 for none, 1 to 4 by its share of the busiest.
std::string level(uint64_t count, uint64_t largest)
{
	// A zero largest is caught here too, which keeps the division below from dividing by zero.
	if (count == 0 || largest == 0)
		return "l0";
	// Rounds up, so a single listen already gets a visible shade. With a largest of 10, a count of
	// 1 gives 13 / 10 = 1, 5 gives 29 / 10 = 2, 6 gives 33 / 10 = 3 and 10 gives 49 / 10 = 4. The
	// cap keeps to the classes the style sheet has if a count exceeds the largest.
	return "l" + std::to_string(std::min<uint64_t>(4, (count * 4 + largest - 1) / largest));
}

void meter(HtmlWriter& html, uint64_t count, uint64_t largest)
{
	// Rounds down to whole percent: 1 of 200 gives an empty bar, and 199 of 200 gives 99. The
	// exact figure stands in the count cell beside it.
	const uint64_t percent = largest == 0 ? 0 : count * 100 / largest;
	html.Open("div", {{"class", "meter"}, {"role", "presentation"}});
	html.Open("div", {{"style", "width:" + std::to_string(percent) + "%"}});
	html.Close();
	html.Close();
}

void totals(HtmlWriter& html, const ListenStats& stats)
{
	html.Open("section", {{"id", "totals"}});
	html.Element("h2", "In all");
	html.Open("dl");
	const std::pair<const char*, uint64_t> counts[] = {{"Listens", stats.listens},
		{"Artists", stats.artists}, {"Albums", stats.albums}, {"Songs", stats.songs}};
	for (const auto& [name, count] : counts) {
		html.Element("dt", name);
		html.Element("dd", grouped(count));
	}
	if (stats.unattributed > 0) {
		html.Element("dt", "Without an artist");
		html.Element("dd", grouped(stats.unattributed) + " songs");
	}
	if (stats.busiestDay) {
		html.Element("dt", "Busiest day");
		html.Element("dd",
			day_name(stats.busiestDay->day) + ", " + listen_count_text(stats.busiestDay->listens));
	}
	html.Close();
	html.Close();
}

void top_ten(HtmlWriter& html, const char* id, const char* heading, const char* sentence,
	const std::vector<Ranked>& rows)
{
	// An empty list leaves out the whole section, and rows.front() below relies on there being a
	// row.
	if (rows.empty())
		return;
	html.Open("section", {{"id", id}});
	html.Element("h2", heading);
	html.Element("p", sentence, {{"class", "muted"}});
	html.Open("table", {{"class", "top"}});
	html.Open("tbody");
	// Taken as the full length of a bar, so the rows must come with the most listened first.
	const uint64_t largest = rows.front().listens;
	for (size_t i = 0; i < rows.size(); i++) {
		const Ranked& row = rows[i];
		html.Open("tr");
		html.Element("td", std::to_string(i + 1), {{"class", "rank"}});
		html.Open("td", {{"class", "name"}});
		// One table serves three kinds of row: an artist alone has no name, an album or song has
		// both name and artist, and an unattributed song has a name but no artist, so it gets no
		// "by".
		if (row.name.empty()) {
			html.Element("span", row.artist, {{"class", "artist"}});
		} else {
			html.Element("span", row.name, {{"class", "title"}});
			if (!row.artist.empty()) {
				html.Text(" ");
				html.Element("span", "by " + row.artist, {{"class", "by"}});
			}
		}
		html.Close();
		html.Element("td", grouped(row.listens), {{"class", "count"}});
		html.Open("td", {{"class", "bar"}});
		meter(html, row.listens, largest);
		html.Close();
		html.Close();
	}
	html.Close();
	html.Close();
	html.Close();
}

// One calendar year of the period: a column per week from Monday, a row
// per weekday, each day a square shaded by its listens.
void calendar_year(HtmlWriter& html, const ListenStats& stats, int year, uint64_t largest)
{
	// Units of the viewBox: squares of 11 set 13 apart leave a gap of 2. The left margin holds the
	// weekday names and the top margin the month names.
	constexpr int kCell = 11, kStep = 13, kLeft = 26, kTop = 14;
	// Clips the year to the period, so a period that starts or ends within a year draws only its
	// own days.
	const int64_t since = std::max(stats.period.since, start_of_year(year));
	const int64_t until = std::min(stats.period.until, start_of_year(year + 1));
	// The grid starts on the Monday on or before the first day. 2026 starts on a Thursday, weekday
	// 3, so its first column starts at 2025-12-29 and the three squares before January 1 stay
	// undrawn.
	const int64_t firstMonday = since - weekday_of(since) * kDay;
	// Rounds up to whole weeks so that the last, partial one gets a column: 2026 spans 3 + 365 =
	// 368 days from that Monday, which makes 53 columns.
	const int weeks = static_cast<int>((until - firstMonday + 7 * kDay - 1) / (7 * kDay));
	// The year makes the id unique, since a page may hold several calendars and aria-labelledby
	// must find the right title.
	const std::string id = "calendar-" + std::to_string(year);
	html.Open("div", {{"class", "chart"}});
	html.Open("svg",
		{{"xmlns", "http://www.w3.org/2000/svg"},
			{"viewBox",
				"0 0 " + std::to_string(kLeft + weeks * kStep) + " " + std::to_string(kTop + 7 * kStep)},
			{"class", "calendar"}, {"role", "img"}, {"aria-labelledby", id}});
	html.Element("title", "Listens per day in " + std::to_string(year), {{"id", id}});
	// Names every second row, Mon, Wed, Fri and Sun, as the rows are close together.
	for (int weekday = 0; weekday < 7; weekday += 2)
		html.Element("text", kWeekdays[weekday],
			{{"x", "0"}, {"y", std::to_string(kTop + weekday * kStep + 9)}});
	// The first month may begin before the period does. Its label is then placed at the period's
	// first day, as its own start could give a negative column.
	for (int64_t month = start_of_month(since); month < until; month = start_of_next_month(month)) {
		const int64_t shown = std::max(month, since);
		const int column = static_cast<int>((shown - firstMonday) / (7 * kDay));
		// month_name gives "2026-03"; from position 5 that is "03", and less one it is the index
		// 2, "Mar".
		html.Element("text", kMonths[std::stoi(month_name(month).substr(5)) - 1],
			{{"x", std::to_string(kLeft + column * kStep)}, {"y", "10"}});
	}
	// Finds the first counted day of this year. The binary search needs stats.days in ascending
	// order.
	auto day = std::lower_bound(stats.days.begin(), stats.days.end(), since,
		[](const DayCount& count, int64_t at) { return count.day < at; });
	// Walks the calendar and the counted days side by side. The cursor moves on only when a day
	// matches, so a day without an entry is drawn with a count of 0. The entries must lie exactly
	// at midnight UTC: one that does not would hold the cursor, and the days after it would be
	// drawn as empty.
	for (int64_t at = since; at < until; at += kDay) {
		uint64_t count = 0;
		if (day != stats.days.end() && day->day == at)
			count = (day++)->listens;
		const int column = static_cast<int>((at - firstMonday) / (7 * kDay));
		html.Open("rect",
			{{"class", level(count, largest)}, {"x", std::to_string(kLeft + column * kStep)},
				{"y", std::to_string(kTop + weekday_of(at) * kStep)},
				{"width", std::to_string(kCell)}, {"height", std::to_string(kCell)}, {"rx", "2"}});
		// A title inside the square is what browsers show as its tooltip.
		html.Element("title", day_name(at) + ": " + listen_count_text(count));
		html.Close();
	}
	html.Close();
	html.Close();
}

void calendar(HtmlWriter& html, const ListenStats& stats)
{
	html.Open("section", {{"id", "calendar"}});
	html.Element("h2", "Listens per day");
	// One maximum for the whole period, not one per year, so that a shade means the same in each
	// year's calendar.
	uint64_t largest = stats.busiestDay ? stats.busiestDay->listens : 0;
	std::string sentence = "Each square is a day (UTC), a column a week from Monday; the darker, "
						   "the more listens";
	// The size of stats.days is given as the number of days with a listen, so the list must hold
	// no entries with a zero count.
	if (stats.busiestDay)
		sentence += ": " + std::to_string(stats.days.size()) + " of the period's days had one, "
			+ "the busiest " + day_name(stats.busiestDay->day) + " with "
			+ listen_count_text(stats.busiestDay->listens);
	html.Element("p", sentence + ".", {{"class", "muted"}});
	const int first = year_of(stats.period.since);
	// Newest year first. The end is exclusive, so it is taken one day back: the period 2026 ends
	// at 2027-01-01, and without the step an extra calendar for 2027 would be drawn.
	for (int year = year_of(stats.period.until - kDay); year >= first; year--) {
		// A single year needs no heading, as the page's header already gives the dates.
		if (first != year_of(stats.period.until - kDay))
			html.Element("h3", std::to_string(year));
		calendar_year(html, stats, year, largest);
	}
	html.Close();
}

void hours_chart(HtmlWriter& html, const ListenStats& stats)
{
	constexpr int kCell = 14, kStep = 16, kLeft = 28, kTop = 14;
	uint64_t largest = 0;
	int busiestDay = 0, busiestHour = 0;
	for (int weekday = 0; weekday < 7; weekday++) {
		for (int hour = 0; hour < 24; hour++) {
			// Strictly greater, so among equal hours the earliest from Monday 00:00 is named. A
			// grid of zeros would name Monday at midnight, which stats_page avoids by returning
			// before this chart when there are no listens.
			if (stats.hours[weekday][hour] > largest) {
				largest = stats.hours[weekday][hour];
				busiestDay = weekday;
				busiestHour = hour;
			}
		}
	}
	html.Open("section", {{"id", "hours"}});
	html.Element("h2", "Hours of the week");
	char hours[32];
	// The last hour of a day reads "23:00 to 24:00" rather than wrapping to 00:00.
	snprintf(hours, sizeof hours, "%02d:00 to %02d:00", busiestHour, busiestHour + 1);
	html.Element("p",
		"Listens by hour of the day (UTC, columns) and weekday (rows); the darker, the more: the "
		"busiest hour is "
			+ std::string(kWeekdayNames[busiestDay]) + " " + hours + " with "
			+ listen_count_text(largest) + ".",
		{{"class", "muted"}});
	html.Open("div", {{"class", "chart"}});
	html.Open("svg",
		{{"xmlns", "http://www.w3.org/2000/svg"},
			{"viewBox",
				"0 0 " + std::to_string(kLeft + 24 * kStep) + " " + std::to_string(kTop + 7 * kStep)},
			{"role", "img"}, {"aria-labelledby", "hours-title"}});
	html.Element("title", "Listens per hour and weekday", {{"id", "hours-title"}});
	// Labels every third hour, 0 to 21, to leave room between the numbers.
	for (int hour = 0; hour < 24; hour += 3)
		html.Element("text", std::to_string(hour),
			{{"x", std::to_string(kLeft + hour * kStep)}, {"y", "10"}});
	for (int weekday = 0; weekday < 7; weekday++) {
		html.Element("text", kWeekdays[weekday],
			{{"x", "0"}, {"y", std::to_string(kTop + weekday * kStep + 11)}});
		for (int hour = 0; hour < 24; hour++) {
			// Shaded against the busiest hour of this grid, so its shades can't be compared with
			// those of the calendar.
			const uint64_t count = stats.hours[weekday][hour];
			html.Open("rect",
				{{"class", level(count, largest)}, {"x", std::to_string(kLeft + hour * kStep)},
					{"y", std::to_string(kTop + weekday * kStep)}, {"width", std::to_string(kCell)},
					{"height", std::to_string(kCell)}, {"rx", "2"}});
			html.Element("title",
				std::string(kWeekdayNames[weekday]) + " " + std::to_string(hour)
					+ ":00: " + listen_count_text(count));
			html.Close();
		}
	}
	html.Close();
	html.Close();
	html.Close();
}

// Writes three sections: months, longest run and first heard. The year is used only in the
// wording; the review's figures are shown as they come, without being filtered by it.
void review_section(HtmlWriter& html, const YearReview& review, int year)
{
	html.Open("section", {{"id", "months"}});
	html.Element("h2", "Month by month");
	// Stays 0 when no month has a listen, which meter() turns into empty bars.
	uint64_t largest = 0;
	for (const MonthFacts& month : review.months)
		largest = std::max(largest, month.listens);
	html.Element("p",
		"The listens of each month of " + std::to_string(year)
			+ ", with the bar's length their share of the busiest month, and the artist "
			  "listened to most in it.",
		{{"class", "muted"}});
	html.Open("table", {{"class", "top"}});
	html.Open("tbody");
	for (const MonthFacts& month : review.months) {
		html.Open("tr");
		html.Element("td", kMonths[std::stoi(month_name(month.month).substr(5)) - 1],
			{{"class", "month"}});
		// A month without a top artist still gets its cell, as leaving it out would shift the
		// count and the bar one column left.
		html.Element("td", month.topArtist ? month.topArtist->artist : "", {{"class", "name"}});
		html.Element("td", grouped(month.listens), {{"class", "count"}});
		html.Open("td", {{"class", "bar"}});
		meter(html, month.listens, largest);
		html.Close();
		html.Close();
	}
	html.Close();
	html.Close();
	html.Close();

	html.Open("section", {{"id", "run"}});
	html.Element("h2", "Longest run");
	if (review.longestRun)
		html.Element("p",
			grouped(review.longestRun->days) + (review.longestRun->days == 1 ? " day" : " days")
				+ " in a row with a listen, from " + day_name(review.longestRun->first) + " to "
				+ day_name(review.longestRun->last) + ".");
	html.Close();

	html.Open("section", {{"id", "first-heard"}});
	html.Element("h2", "First heard in " + std::to_string(year));
	if (review.firstHeard.empty()) {
		html.Element("p", "No artist was heard for the first time this year.", {{"class", "muted"}});
	} else {
		html.Element("p",
			grouped(review.firstHeard.size())
				+ " artists had their first listen this year, "
				  "in the order first heard.",
			{{"class", "muted"}});
		html.Open("ol", {{"class", "firsts"}});
		// With 120 artists, 50 are listed and the line after the list says "and 70 more"; with 50
		// or fewer that line is left out.
		const size_t shown = std::min(review.firstHeard.size(), kFirstsShown);
		for (size_t i = 0; i < shown; i++) {
			html.Open("li");
			html.Element("span", review.firstHeard[i].artist, {{"class", "artist"}});
			html.Text(" ");
			html.Element("time", day_name(review.firstHeard[i].date),
				{{"datetime", day_name(review.firstHeard[i].date)}, {"class", "by"}});
			html.Close();
		}
		html.Close();
		if (shown < review.firstHeard.size())
			html.Element("p", "and " + grouped(review.firstHeard.size() - shown) + " more",
				{{"class", "muted more"}});
	}
	html.Close();
}

} // namespace

std::string stats_page(const ListenStats& stats)
{
	HtmlWriter html;
	html.Head("Listens of " + stats.period.Describe() + " \xe2\x80\x94 Overhear", kStyle);
	html.Open("body");
	html.Open("main");
	html.Open("header");
	html.Element("h1", "Overhear: listens of " + stats.period.Describe());
	html.Open("p");
	html.Text("From " + day_name(stats.period.since) + " to " + day_name(stats.period.until - kDay)
		+ " (UTC), as the journal held them at ");
	// Needs iso_time to give the form "2026-03-04T05:06:07": the first 16 characters drop the
	// seconds, and the "T" at position 10 becomes a space. The datetime attribute keeps the full
	// form for machines.
	html.Element("time", iso_time(stats.now).substr(0, 16).replace(10, 1, " ") + " UTC",
		{{"datetime", iso_time(stats.now)}});
	html.Text(".");
	html.Close();
	html.Close();
	// The header with its dates is still written for an empty period. Both returns reach Finish
	// with main and body still open.
	if (stats.listens == 0) {
		html.Element("p", "No listens in this period.", {{"class", "empty"}});
		return html.Finish();
	}
	totals(html, stats);
	top_ten(html, "top-artists", "Top artists",
		"The artists with the most listens, as the tags name them; ties in alphabetical order.",
		stats.topArtists);
	top_ten(html, "top-albums", "Top albums", "The albums with the most listens.", stats.topAlbums);
	top_ten(html, "top-songs", "Top songs", "The songs with the most listens.", stats.topSongs);
	top_ten(html, "top-unattributed", "Songs without an artist",
		"Songs whose tags name no artist, by title or by file name, counted apart.",
		stats.topUnattributed);
	calendar(html, stats);
	hours_chart(html, stats);
	// The year comes from the period, where parse_period sets it only for a calendar year or
	// month, so a review belongs with such a period.
	if (stats.review)
		review_section(html, *stats.review, stats.period.year);
	return html.Finish();
}

} // namespace page::stats
