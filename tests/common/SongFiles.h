#pragma once

// Short real audio files for the player to play, and their "Audio:*"
// attributes. Safe from any thread (each call works on its own file).

#include <string>

namespace testing_support {

struct SongTags {
	std::string artist;
	std::string album;
	std::string title;
	int track = 0;
};

enum class SongFormat { kWav, kFlac };

// Writes `seconds` of a sine tone to `path`; false with the reason in `why`.
bool write_song(const std::string& path, double seconds, SongFormat format, std::string* why);

// Gives the file the attributes the add-on logs: strings for artist, album
// and title, an int32 for the track.
bool tag_song(const std::string& path, const SongTags& tags, std::string* why);

} // namespace testing_support
