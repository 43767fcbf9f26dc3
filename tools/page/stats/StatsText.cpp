// The statistics as a few lines for a terminal.

#include "StatsForms.h"

#include <PageFacts.h>
#include <PrintableText.h>

namespace page::stats {

namespace {

// Writes the statistics as a short plain-text summary. stats_text builds one string from the
// heading down, and top_rows appends a numbered block for each ranking, or nothing when the
// ranking is empty. Facts that are missing or zero leave out their line or clause.
void top_rows(std::string* out, const char* heading, const std::vector<Ranked>& rows)
{
	if (rows.empty())
		return;
	*out += std::string(heading) + ":\n";
	for (size_t i = 0; i < rows.size(); i++) {
		const Ranked& row = rows[i];
		// The tags' text may steer a terminal; it is shown made printable.
		std::string name = cli::printable_text(row.artist);
		// The dash goes in only between two parts: an artist's row has no name, and an
		// unattributed song starts directly with its name.
		if (!row.name.empty())
			name += (name.empty() ? "" : " \xe2\x80\x94 ") + cli::printable_text(row.name);
		*out += "  " + std::to_string(i + 1) + ". " + name + " (" + grouped(row.listens) + ")\n";
	}
}

} // namespace

std::string stats_text(const ListenStats& stats)
{
	std::string out = "Listens of " + stats.period.Describe() + " (" + day_name(stats.period.since)
		+ " to " + day_name(stats.period.until - kDay) + ", UTC)\n";
	// An empty period ends after its heading, so no line of zeros follows.
	if (stats.listens == 0)
		return out + "No listens in this period.\n";
	out += grouped(stats.listens) + " listens: " + grouped(stats.artists) + " artists, "
		+ grouped(stats.albums) + " albums, " + grouped(stats.songs) + " songs";
	if (stats.unattributed > 0)
		out += ", " + grouped(stats.unattributed) + " without an artist";
	out += "\n";
	if (stats.busiestDay)
		out += "Busiest day: " + day_name(stats.busiestDay->day) + " ("
			+ grouped(stats.busiestDay->listens) + " listens)\n";
	top_rows(&out, "Top artists", stats.topArtists);
	top_rows(&out, "Top albums", stats.topAlbums);
	top_rows(&out, "Top songs", stats.topSongs);
	top_rows(&out, "Songs without an artist", stats.topUnattributed);
	// The review is tested first, since the run can only be read from one that exists.
	if (stats.review && stats.review->longestRun)
		out += "Longest run: " + grouped(stats.review->longestRun->days) + " days, "
			+ day_name(stats.review->longestRun->first) + " to "
			+ day_name(stats.review->longestRun->last) + "\n";
	return out;
}

} // namespace page::stats
