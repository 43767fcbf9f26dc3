// The report as one self-contained HTML page: inline style, no script, no
// fetches (its content security policy forbids both), light and dark.

#include "HtmlWriter.h"
#include "PageFacts.h"
#include "PageForms.h"

#include <algorithm>
#include <strings.h>

namespace page {

namespace {

// Head() takes this array by reference and writes it unescaped without its final NUL, so it has to
// stay a char array literal and must not hold a closing style tag. The dark scheme replaces only
// the colour variables. The ids and classes are the ones the functions below write, so rename them
// in both places.
constexpr char kStyle[] = R"css(
:root { color-scheme: light dark; --fg: #1d1d1f; --bg: #fafaf7; --muted: #6b6b70; --line: #deded8;
  --accent: #2f6f4f; --bar: #c9ddd1; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #ececec; --bg: #17181a; --muted: #a0a0a8; --line: #34363a; --accent: #7fcf9f;
    --bar: #2c4a3a; }
}
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--fg);
  font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
main { max-width: 52rem; margin: 0 auto; padding: 1rem; }
header h1 { font-size: 1.1rem; margin: 0; color: var(--muted); font-weight: 600; }
header p, .muted { color: var(--muted); margin: .2rem 0; }
h2 { font-size: 1rem; text-transform: uppercase; letter-spacing: .06em; color: var(--muted);
  margin: 2rem 0 .5rem; }
#now .title { font-size: 2rem; line-height: 1.2; font-weight: 700; margin: 0; overflow-wrap: break-word; }
#now .artist { font-size: 1.3rem; margin: .2rem 0; overflow-wrap: break-word; }
#now .album { margin: .2rem 0; color: var(--muted); overflow-wrap: break-word; }
.table-wrap { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: .35rem .5rem; border-bottom: 1px solid var(--line);
  vertical-align: top; overflow-wrap: break-word; }
th { font-weight: 600; color: var(--muted); font-size: .85rem; white-space: nowrap; }
td.track, td.when { white-space: nowrap; }
/* A long title wraps by words; the artist keeps room for a long one. */
td.artist { min-width: 7.5rem; }
td.file { font-style: italic; }
svg { width: 100%; height: auto; max-height: 14rem; }
svg .bar { fill: var(--accent); }
svg text { fill: var(--muted); font-size: 11px; }
svg line { stroke: var(--line); }
.meter { height: .8rem; background: var(--bar); border-radius: .4rem; overflow: hidden; }
.meter div { height: 100%; background: var(--accent); }
dl { display: grid; grid-template-columns: max-content 1fr; gap: .25rem 1rem; margin: .5rem 0; }
dt { color: var(--muted); }
dd { margin: 0; }
details.not-running { margin: .5rem 0; color: var(--muted); }
@media (max-width: 30rem) {
  #now .title { font-size: 1.6rem; }
  th.album, td.album, th.track, td.track { display: none; }
  td.when { white-space: normal; width: 6rem; }
}
)css";

using Attributes = HtmlWriter::Attributes;

// Shows a time as local text for the reader and as UTC in datetime for programs, so the page still
// names the exact moment when opened in another time zone.
void time_element(HtmlWriter& html, int64_t at)
{
	if (!date_in_range(at)) {
		// A time element would need a valid datetime, which iso_time() cannot give here. The raw
		// seconds stay readable in the title attribute.
		html.Element("span", kDateOutOfRange, {{"title", std::to_string(at)}});
		return;
	}
	// The time itself: the file is read long after it was written, when a
	// relative time would be wrong.
	html.Element("time", local_time(at), {{"datetime", iso_time(at)}});
}

// Keeps two cases apart: no song list at all, and a list that is empty. The first song is taken as
// the last counted, so the list has to arrive newest first.
void now_playing(HtmlWriter& html, const report::Report& report)
{
	html.Open("section", {{"id", "now"}});
	html.Element("h2", "Last counted");
	if (!report.songs) {
		html.Element("p", "No song history: the player with the Songtrail add-on did not answer.",
			{{"class", "muted"}});
	} else if (report.songs->empty()) {
		html.Element("p", "No songs counted yet.", {{"class", "muted"}});
	} else {
		const report::Song& song = report.songs->front();
		html.Element("p", song_name(song), {{"class", "title"}});
		if (song.attribs) {
			if (!song.attribs->artist.empty())
				html.Element("p", song.attribs->artist, {{"class", "artist"}});
			std::string album = song.attribs->album;
			// Album "Blue" with track "3" gives "Blue · track 3", and without an album just "track
			// 3". When both are empty the line is left out. The escaped bytes are a middle dot in
			// UTF-8.
			if (!song.attribs->track.empty())
				album += (album.empty() ? "track " : " \xc2\xb7 track ") + song.attribs->track;
			if (!album.empty())
				html.Element("p", album, {{"class", "album"}});
		} else {
			html.Element("p", "a file without attributes", {{"class", "album"}});
		}
		// Opened by hand because the paragraph mixes text with a time element, and Element() takes
		// text only.
		html.Open("p", {{"class", "muted"}});
		html.Text("counted ");
		time_element(html, song.date);
		html.Close();
	}
	html.Close();
}

// The class ties a cell to its column: the style sheet uses it to hide album and track on narrow
// screens.
void cell(HtmlWriter& html, const char* kind, const std::string& text)
{
	html.Element("td", text, {{"class", kind}});
}

// Stays silent without songs, since now_playing() has already said why there are none.
void recent_songs(HtmlWriter& html, const report::Report& report, const FormOptions& options)
{
	if (!report.songs || report.songs->empty())
		return;
	const std::vector<report::Song>& songs = *report.songs;
	html.Open("section", {{"id", "songs"}});
	html.Element("h2", "Recent songs");
	html.Open("div", {{"class", "table-wrap"}});
	html.Open("table");
	html.Open("thead");
	html.Open("tr");
	// Each word serves as heading text and as class. It has to match the class given to cell(), or
	// a narrow screen would hide a column's cells and keep its heading.
	for (const char* heading : {"when", "title", "artist", "album", "track"})
		html.Element("th", heading, {{"class", heading}, {"scope", "col"}});
	html.Close();
	html.Close();
	html.Open("tbody");
	// Caps the loop at the list's end: a limit of 50 with 20 songs shows 20. A limit of 0 leaves
	// the headings without rows and counts every song as "more".
	const size_t shown = std::min(options.songs, songs.size());
	for (size_t i = 0; i < shown; i++) {
		const report::Song& song = songs[i];
		html.Open("tr");
		html.Open("td", {{"class", "when"}});
		time_element(html, song.date);
		html.Close();
		if (song.attribs) {
			cell(html, "title", song.attribs->title);
			cell(html, "artist", song.attribs->artist);
			cell(html, "album", song.attribs->album);
			cell(html, "track", song.attribs->track);
		} else {
			// One cell spans title, artist, album and track, so the row still fills the five
			// columns.
			html.Element("td", song.fileName, {{"class", "title file"}, {"colspan", "4"}});
		}
		html.Close();
	}
	// Closes tbody, table and the scrolling wrapper, in that order. The "more" line below then
	// belongs to the section and does not scroll sideways with the table.
	html.Close();
	html.Close();
	html.Close();
	if (shown < songs.size())
		html.Element("p", "and " + grouped(songs.size() - shown) + " more",
			{{"class", "muted more"}});
	html.Close();
}

// A bar chart in SVG user units; the picture scales to the page's width.
void song_chart(HtmlWriter& html, const report::Report& report)
{
	if (!report.songs || report.songs->empty())
		return;
	const Chart chart = count_songs(*report.songs);
	// There are songs, yet none has a date in range, so there is no time span to draw. Summary()
	// then reports how many were left out.
	if (chart.bins.empty()) {
		html.Open("section", {{"id", "chart"}});
		html.Element("h2", "Songs per hour");
		html.Element("p", chart.Summary(), {{"class", "muted"}});
		html.Close();
		return;
	}
	// The margins hold the scale on the left and the labels below. They leave a plot 600 - 34 - 4
	// = 562 units wide and 160 - 22 - 8 = 130 high.
	constexpr int kWidth = 600, kHeight = 160, kLeft = 34, kBottom = 22, kTop = 8;
	const int plotWidth = kWidth - kLeft - 4;
	const int plotHeight = kHeight - kBottom - kTop;
	// The tallest bar fills the plot and the others are scaled to it. The lower bound of 1 keeps
	// the division for the heights away from zero.
	const size_t largest = std::max<size_t>(chart.Largest(), 1);
	const double slot = static_cast<double>(plotWidth) / chart.bins.size();
	const std::string summary = chart.Summary();

	html.Open("section", {{"id", "chart"}});
	html.Element("h2", chart.perDay ? "Songs per day" : "Songs per hour");
	// The picture is announced as one image, named by the title and desc elements below. Their ids
	// must match the two listed in aria-labelledby.
	html.Open("svg",
		{{"xmlns", "http://www.w3.org/2000/svg"},
			{"viewBox", "0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight)},
			{"role", "img"}, {"aria-labelledby", "chart-title chart-desc"}});
	html.Element("title", chart.perDay ? "Songs counted per day" : "Songs counted per hour",
		{{"id", "chart-title"}});
	html.Element("desc", summary, {{"id", "chart-desc"}});
	// SVG counts y downwards, so the foot of the bars is at 8 + 130 = 138 and a bar starts at this
	// value less its height.
	const int baseline = kTop + plotHeight;
	html.Empty("line",
		{{"x1", std::to_string(kLeft)}, {"y1", std::to_string(baseline)},
			{"x2", std::to_string(kWidth - 4)}, {"y2", std::to_string(baseline)}});
	html.Element("text", std::to_string(largest),
		{{"x", std::to_string(kLeft - 4)}, {"y", std::to_string(kTop + 10)},
			{"text-anchor", "end"}});
	html.Element("text", "0",
		{{"x", std::to_string(kLeft - 4)}, {"y", std::to_string(baseline)},
			{"text-anchor", "end"}});
	for (size_t i = 0; i < chart.bins.size(); i++) {
		const Chart::Bin& bin = chart.bins[i];
		// Worked out in floating point, so small counts keep their proportion: 3 songs where the
		// largest bin has 4 give 130 * 3 / 4 = 97.5 units.
		const double height = static_cast<double>(plotHeight) * bin.count / largest;
		// A bar takes the middle 80% of its slot. The tenth left free on either side makes the gap
		// between neighbours.
		const double x = kLeft + slot * i + slot * 0.1;
		// An empty bin draws nothing but keeps its slot, so the time axis stays even.
		if (bin.count > 0) {
			html.Open("rect",
				{{"class", "bar"}, {"x", std::to_string(x)},
					{"y", std::to_string(baseline - height)}, {"width", std::to_string(slot * 0.8)},
					{"height", std::to_string(height)}});
			// A title inside the rect is what browsers show as its tooltip, which is why the rect
			// is opened and closed instead of written with Empty().
			html.Element("title", chart.Label(bin) + ": " + std::to_string(bin.count));
			html.Close();
		}
	}
	// Labels under the first, middle and last bins, fewer when they would
	// run into each other.
	std::vector<size_t> labelled = {0};
	// Five bins get labels at 0, 2 and 4, three bins at 0 and 2, and a single bin only at 0, so no
	// bin is labelled twice.
	if (chart.bins.size() > 4)
		labelled.push_back(chart.bins.size() / 2);
	if (chart.bins.size() > 1)
		labelled.push_back(chart.bins.size() - 1);
	for (size_t i : labelled) {
		// Adding 0.5 centres the label under its slot, and y is 154, below the baseline at 138.
		html.Element("text", chart.Label(chart.bins[i]),
			{{"x", std::to_string(kLeft + slot * (i + 0.5))}, {"y", std::to_string(kHeight - 6)},
				{"text-anchor", "middle"}});
	}
	html.Close();
	// The same sentence as in desc, here as visible text below the picture.
	html.Element("p", summary, {{"class", "muted"}});
	html.Close();
}

// The hosts of the add-on by the names people know them by; the report's
// list of applications names only the player, so "SoundPlay: Not running"
// would otherwise stand alone while the follower logs.
std::string host_name(const std::string& signature)
{
	static const std::pair<const char*, const char*> kHosts[] = {
		{"application/x-vnd.marcone-soundplay", "SoundPlay"},
		{"application/x-vnd.overhear-follow", "overhear-follow"},
	};
	// Signatures are compared without regard to case. One that is not in the table is shown as it
	// came.
	for (const auto& [known, name] : kHosts)
		if (strcasecmp(signature.c_str(), known) == 0)
			return name;
	return signature;
}

// Used for the running applications and again for the folded ones. An empty list writes nothing,
// so no heading row stands alone. The pointers are only borrowed for the call.
void applications_table(HtmlWriter& html, const std::vector<const report::Application*>& apps)
{
	if (apps.empty())
		return;
	html.Open("table", {{"class", "applications"}});
	html.Open("thead");
	html.Open("tr");
	html.Element("th", "application", {{"scope", "col"}});
	html.Element("th", "state", {{"scope", "col"}});
	html.Close();
	html.Close();
	html.Open("tbody");
	for (const report::Application* app : apps) {
		// The optional parts are appended to the status, as in "Running; Live Encoder: on; AIM:
		// away", and an absent one leaves no trace.
		std::string state = app->status;
		if (app->liveEncoder)
			state += "; Live Encoder: " + *app->liveEncoder;
		if (app->aim)
			state += "; AIM: " + *app->aim;
		html.Open("tr");
		html.Element("td", app->name);
		html.Element("td", state);
		html.Close();
	}
	html.Close();
	html.Close();
}

void machine(HtmlWriter& html, const report::Report& report, const FormOptions& options)
{
	html.Open("section", {{"id", "machine"}});
	html.Element("h2", "Machine");
	if (!report.system) {
		html.Element("p", "No machine status in this report.", {{"class", "muted"}});
		html.Close();
		return;
	}
	const report::System& system = *report.system;
	// A total of zero would make the percentage divide by zero, so memory is then left out
	// altogether.
	if (system.memory && system.memory->max > 0) {
		// Limits the percentage to 100 so that the bar cannot outgrow its frame, while the text
		// below still gives the reported figure. The division rounds down: 3 of 8 GiB shows 37%.
		const uint64_t used = std::min(system.memory->used, system.memory->max);
		const unsigned percent = static_cast<unsigned>(used * 100 / system.memory->max);
		html.Element("p",
			"Memory: " + gibibytes(system.memory->used) + " GiB used of "
				+ gibibytes(system.memory->max) + " GiB (" + std::to_string(percent) + "%)");
		// The bar repeats the sentence above it, so assistive software is told to treat it as
		// decoration.
		html.Open("div", {{"class", "meter"}, {"role", "presentation"}});
		// An inline style works because the page's content security policy allows inline styles.
		// Only the computed number goes into it.
		html.Open("div", {{"style", "width:" + std::to_string(percent) + "%"}});
		html.Close();
		html.Close();
	}
	html.Open("dl");
	if (system.uptime) {
		html.Element("dt", "Up for");
		html.Element("dd", duration_text(*system.uptime));
	}
	if (system.bootTime) {
		html.Element("dt", "Booted");
		html.Open("dd");
		if (date_in_range(*system.bootTime))
			html.Element("time", local_time(*system.bootTime),
				{{"datetime", iso_time(*system.bootTime)}});
		else
			html.Text(kDateOutOfRange);
		html.Close();
	}
	// Said only when it is so; the JSON keeps the value either way.
	if (system.computerOnFire && *system.computerOnFire != 0) {
		html.Element("dt", "On fire");
		html.Element("dd", "yes");
	}
	if (!options.historyHost.empty()) {
		html.Element("dt", "Songs logged by");
		html.Element("dd", host_name(options.historyHost));
	}
	if (std::optional<int64_t> made = report.MadeAt()) {
		html.Element("dt", "Report made");
		html.Open("dd");
		time_element(html, *made);
		html.Close();
	}
	html.Close();
	// Both lists point into the report's own vector, so they hold only while the report is alive
	// and unchanged.
	std::vector<const report::Application*> running, others;
	// Only the exact word "Running" counts as running. Any other status goes to the folded list,
	// and both keep the report's order.
	for (const report::Application& app : system.applications)
		(app.status == "Running" ? running : others).push_back(&app);
	applications_table(html, running);
	// The report watches applications that most machines never run; they
	// stay in the JSON and the text, folded away here.
	if (!others.empty()) {
		// A details element without the open attribute starts folded, with just the summary
		// showing.
		html.Open("details", {{"class", "not-running"}});
		html.Element("summary",
			grouped(others.size())
				+ (others.size() == 1 ? " watched application not running"
									  : " watched applications not running"));
		applications_table(html, others);
		html.Close();
	}
	html.Close();
}

} // namespace

// Head() leaves html open, and body and main are opened here and never closed by hand: Finish()
// closes them. Each section function must close what it opens, or the next section would end up
// inside it.
std::string html_page(const report::Report& report, const FormOptions& options)
{
	HtmlWriter html;
	std::string title = "Overhear";
	// The newest song leads the title so that it shows in a browser tab. The escaped bytes are an
	// em dash in UTF-8, and Head() escapes the song's name.
	if (report.songs && !report.songs->empty())
		title = song_name(report.songs->front()) + " \xe2\x80\x94 Overhear";
	html.Head(title, kStyle);
	html.Open("body");
	html.Open("main");
	html.Open("header");
	html.Element("h1", "Overhear");
	if (std::optional<int64_t> made = report.MadeAt()) {
		html.Open("p");
		html.Text("Report made ");
		time_element(html, *made);
		html.Close();
	}
	if (!options.statsPage.empty()) {
		html.Open("p", {{"class", "stats-link"}});
		html.Element("a", "The listens of every year: statistics", {{"href", options.statsPage}});
		html.Close();
	}
	html.Close();
	now_playing(html, report);
	recent_songs(html, report, options);
	song_chart(html, report);
	machine(html, report, options);
	return html.Finish();
}

} // namespace page
