// The report as a few lines for a terminal.

#include "PageFacts.h"
#include "PageForms.h"

#include <PrintableText.h>

namespace page {

namespace {

// Tag text and file names pass through printable_text before they reach the terminal. The dash,
// brackets and comma are added here, so a song without attributes is just its name and its age.
std::string song_line(const report::Song& song, const FormOptions& options)
{
	std::string line = cli::printable_text(song_name(song));
	if (song.attribs) {
		if (!song.attribs->artist.empty())
			line += " \xe2\x80\x94 " + cli::printable_text(song.attribs->artist);
		if (!song.attribs->album.empty())
			line += " (" + cli::printable_text(song.attribs->album) + ")";
	}
	return line + ", " + short_relative_time(song.date, options.now);
}

} // namespace

std::string text_form(const report::Report& report, const FormOptions& options)
{
	std::string text;
	if (!report.songs) {
		text += "now: no song history (the player with the Songtrail add-on did not answer)\n";
	} else if (report.songs->empty()) {
		text += "now: no songs counted yet\n";
	} else {
		const std::vector<report::Song>& songs = *report.songs;
		text += "now: " + song_line(songs.front(), options) + "\n";
		// Starts at 1 because the first song is already on the "now:" line, which is printed even
		// when options.songs is 0. With options.songs at 3, songs 1 and 2 follow; at 50 the fixed
		// limit stops after song 4, five in all.
		for (size_t i = 1; i < songs.size() && i < options.songs && i < 5; i++)
			text += "     " + song_line(songs[i], options) + "\n";
		// The log keeps only its newest songs: this is its size, not a count of
		// every song played.
		text += "songs: " + grouped(songs.size()) + " in the add-on's log\n";
	}
	if (report.system) {
		const report::System& system = *report.system;
		std::string line = "machine:";
		if (system.memory) {
			line += " memory " + gibibytes(system.memory->used) + " of "
				+ gibibytes(system.memory->max) + " GiB";
		}
		// The comma joins the uptime to a memory part, so it is left out when the uptime stands
		// alone.
		if (system.uptime)
			line += std::string(system.memory ? "," : "") + " up " + duration_text(*system.uptime);
		text += line + "\n";
	} else {
		text += "machine: no status in this report\n";
	}
	return text;
}

} // namespace page
