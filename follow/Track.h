#pragma once

// Track: what a followed player is playing now, as a source sees it, and the
// helpers every source uses to name it.
//
// Thread rule: plain values and functions on them.

#include <support/SupportDefs.h>

#include <string>

namespace follow {

// What is kept of what a player says, whatever it sends: a hostile player
// (any program on the session bus, anything that answers as MPD) could hand
// over megabytes. Longer texts are cut at a character boundary.
inline constexpr size_t kMaxNameBytes = 1024;
// Artists kept of a track's list; the rest are read and dropped.
inline constexpr size_t kMaxArtists = 32;
// A track id, url or MPD uri longer than this is dropped, not cut: a cut
// one names another file. PATH_MAX percent-encoded fits.
inline constexpr size_t kMaxUrlBytes = 16 * 1024;

// A position not said (a player may say a position a little below 0).
inline constexpr bigtime_t kNoPosition = INT64_MIN;

struct Track {
	// Which player it plays in: "mpd", or an MPRIS player's bus name. Each
	// player's tracks are counted apart.
	std::string player;
	// No player, or the player is stopped: there is no current entry.
	bool stopped = true;
	// Tells one track from the next: the player's track id, its url, or
	// the song id, with the player's name in front.
	std::string key;
	// A regular local file, or empty (a stream, a track with no file).
	std::string path;
	// "Artist - Title", or the title alone.
	std::string name;
	// The tags the player tells, each cut to kMaxNameBytes; a file of the
	// follower's own carries them to the add-on for a track with no path.
	std::string artist;
	std::string album;
	std::string title;
	int32 number = 0;
	// Microseconds; 0 when the player does not know.
	bigtime_t length = 0;
	// Still the current track, its played time standing still.
	bool paused = false;
	// Where in the track the player is, in microseconds, when it has just
	// said so (a status read, a seek, a loop); kNoPosition when it said
	// nothing new.
	bigtime_t position = kNoPosition;
};

// The artists of a track joined by ", ", as they are read one by one: at
// most kMaxArtists of them and kMaxNameBytes in all.
class ArtistList {
public:
	// False once the list is full: later artists are dropped.
	bool Add(const char* artist);
	const std::string& Text() const { return fText; }

private:
	std::string fText;
	size_t fCount = 0;
};

// `text` cut to at most `maxBytes` at a character boundary, so a valid text
// stays valid.
std::string cut_utf8(std::string text, size_t maxBytes);

// "Artist - Title", the title alone, else `fallback`; cut to a size a log
// entry can carry.
std::string track_name(const std::string& artist, const std::string& title,
	const std::string& fallback);

// A stream's title "Artist - Title" with no artist told: `*artist` and
// `*title` become its two parts. Anything else is left as it is.
void split_stream_title(std::string* artist, std::string* title);

// The last part of a path or url, kept only when it is valid UTF-8.
std::string last_part(const std::string& pathOrUrl);

bool is_valid_utf8(const std::string& text);

} // namespace follow
