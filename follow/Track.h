#pragma once

// Track: what a followed player is playing now, as a source sees it, and the
// helpers every source uses to name it.
//
// Thread rule: plain values and functions on them.

#include <support/SupportDefs.h>

#include <string>

namespace follow {

struct Track {
	// No player, or the player is stopped: there is no current entry.
	bool stopped = true;
	// Tells one track from the next: the player's track id, its url, or
	// the song id, with the player's name in front.
	std::string key;
	// A regular local file, or empty (a stream, a track with no file).
	std::string path;
	// "Artist - Title", or the title alone.
	std::string name;
	// Microseconds; 0 when the player does not know.
	bigtime_t length = 0;
};

// "Artist - Title", the title alone, else `fallback`; cut to a size a log
// entry can carry.
std::string track_name(const std::string& artist, const std::string& title,
	const std::string& fallback);

// The last part of a path or url, kept only when it is valid UTF-8.
std::string last_part(const std::string& pathOrUrl);

bool is_valid_utf8(const std::string& text);

} // namespace follow
