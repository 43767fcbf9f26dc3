// The report as a few lines for a terminal.

#include "PageFacts.h"
#include "PageForms.h"

#include <PrintableText.h>

namespace page {

namespace {

std::string SongLine(const report::Song& song, const FormOptions& options)
{
	std::string line = tools::PrintableText(SongName(song));
	if (song.attribs) {
		if (!song.attribs->artist.empty())
			line += " \xe2\x80\x94 " + tools::PrintableText(song.attribs->artist);
		if (!song.attribs->album.empty())
			line += " (" + tools::PrintableText(song.attribs->album) + ")";
	}
	return line + ", " + ShortRelativeTime(song.date, options.now);
}

} // namespace

std::string TextForm(const report::Report& report, const FormOptions& options)
{
	std::string text;
	if (!report.songs) {
		text += "now: no song history (the player with the Songtrail add-on did not answer)\n";
	} else if (report.songs->empty()) {
		text += "now: no songs counted yet\n";
	} else {
		const std::vector<report::Song>& songs = *report.songs;
		text += "now: " + SongLine(songs.front(), options) + "\n";
		for (size_t i = 1; i < songs.size() && i < options.songs && i < 5; i++)
			text += "     " + SongLine(songs[i], options) + "\n";
		// The log keeps only its newest songs: this is its size, not a count of
		// every song played.
		text += "songs: " + Grouped(songs.size()) + " in the add-on's log\n";
	}
	if (report.system) {
		const report::System& system = *report.system;
		std::string line = "machine:";
		if (system.memory) {
			line += " memory " + Gibibytes(system.memory->used) + " of "
				+ Gibibytes(system.memory->max) + " GiB";
		}
		if (system.uptime)
			line += std::string(system.memory ? "," : "") + " up " + Duration(*system.uptime);
		text += line + "\n";
	} else {
		text += "machine: no status in this report\n";
	}
	return text;
}

} // namespace page
