// The statistics as a few lines for a terminal.

#include "StatsForms.h"

#include <PageFacts.h>
#include <PrintableText.h>

namespace page::stats {

namespace {

void Top(std::string* out, const char* heading, const std::vector<Ranked>& rows)
{
	if (rows.empty())
		return;
	*out += std::string(heading) + ":\n";
	for (size_t i = 0; i < rows.size(); i++) {
		const Ranked& row = rows[i];
		// The tags' text may steer a terminal; it is shown made printable.
		std::string name = tools::PrintableText(row.artist);
		if (!row.name.empty())
			name += (name.empty() ? "" : " \xe2\x80\x94 ") + tools::PrintableText(row.name);
		*out += "  " + std::to_string(i + 1) + ". " + name + " (" + Grouped(row.listens) + ")\n";
	}
}

} // namespace

std::string StatsText(const ListenStats& stats)
{
	std::string out = "Listens of " + stats.period.Describe() + " (" + DayName(stats.period.since)
		+ " to " + DayName(stats.period.until - kDay) + ", UTC)\n";
	if (stats.listens == 0)
		return out + "No listens in this period.\n";
	out += Grouped(stats.listens) + " listens: " + Grouped(stats.artists) + " artists, "
		+ Grouped(stats.albums) + " albums, " + Grouped(stats.songs) + " songs";
	if (stats.unattributed > 0)
		out += ", " + Grouped(stats.unattributed) + " without an artist";
	out += "\n";
	if (stats.busiestDay)
		out += "Busiest day: " + DayName(stats.busiestDay->day) + " ("
			+ Grouped(stats.busiestDay->listens) + " listens)\n";
	Top(&out, "Top artists", stats.topArtists);
	Top(&out, "Top albums", stats.topAlbums);
	Top(&out, "Top songs", stats.topSongs);
	Top(&out, "Songs without an artist", stats.topUnattributed);
	if (stats.review && stats.review->longestRun)
		out += "Longest run: " + Grouped(stats.review->longestRun->days) + " days, "
			+ DayName(stats.review->longestRun->first) + " to "
			+ DayName(stats.review->longestRun->last) + "\n";
	return out;
}

} // namespace page::stats
