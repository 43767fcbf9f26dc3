// A portable player's .scrobbler.log, as Rockbox writes it (the Audioscrobbler
// portable player format 1.1): header lines beginning with '#', then one
// tab separated row a song: artist, album, title, track position, length in
// seconds, rating (L listened to, S skipped), the time it began (seconds
// since 1970) and a MusicBrainz track id (may be missing). Only rows rated L
// are listens.

#include "Readers.h"

#include "ImportText.h"

#include <vector>

namespace listens::import {

void ScrobblerLogReader::Read(Input& input, const ImportSink& sink)
{
	std::string_view line;
	bool cut = false;
	std::vector<std::string_view> fields;
	while (input.NextLine(&line, &cut)) {
		if (cut) {
			sink.unreadable(input.Line(), "a line longer than 1 MiB");
			continue;
		}
		if (!line.empty() && line.back() == '\r')
			line.remove_suffix(1);
		if (line.empty())
			continue;
		if (line.front() == '#') {
			if (line.substr(0, 4) == "#TZ/" && line.substr(4) != "UTC" && sink.note)
				sink.note("the player did not know its time zone (#TZ/"
					+ to_utf8(line.substr(4, 40))
					+ "): its dates are its local time and were taken as UTC");
			continue;
		}
		split_tabs(line, &fields);
		if (fields.size() < 7) {
			sink.unreadable(input.Line(),
				std::to_string(fields.size()) + " fields, 7 or 8 expected");
			continue;
		}
		std::string_view rating = trim(fields[5]);
		if (rating == "S")
			continue;
		if (rating != "L") {
			sink.unreadable(input.Line(), "rating " + quoted_text(rating) + " is neither L nor S");
			continue;
		}
		std::optional<int64_t> date = parse_integer(trim(fields[6]));
		if (!date || *date <= 0) {
			sink.unreadable(input.Line(),
				trim(fields[6]).empty() ? std::string("no date")
										: "bad date " + quoted_text(fields[6]));
			continue;
		}
		Listen listen;
		listen.date = *date;
		listen.title = to_utf8(fields[2]);
		if (trim(listen.title).empty()) {
			sink.unreadable(input.Line(), "no title");
			continue;
		}
		listen.artist = to_utf8(fields[0]);
		if (listen.artist == "[unknown]")
			listen.artist.clear();
		listen.album = to_utf8(fields[1]);
		std::optional<int64_t> track = parse_integer(trim(fields[3]));
		if (track && *track >= 0)
			listen.track = track_text(*track);
		else
			listen.track = to_utf8(trim(fields[3]));
		sink.listen(std::move(listen));
	}
}

} // namespace listens::import
