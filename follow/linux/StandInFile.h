#pragma once

// StandInFile: a small file of the follower's own that stands for a track
// with no local file (a stream, a song over MPD's TCP port): empty, its
// attributes the track's artist, album, title and number, so that the
// add-on, which logs a file with those attributes as a song with them, logs
// the track so.
//
// Thread rule: one thread (the event thread).
//
// Rules:
//  1. The files live in a directory of the follower's own, made readable by
//     the user only; what a killed follower left there goes at the start.
//  2. One file per hand-over, a new name each time, removed when the
//     hand-over ends: a file the add-on still reads is never rewritten.
//  3. A track without a title or an artist has no such file: it is logged
//     by its name, as before.

#include <support/SupportDefs.h>

#include <string>

#include "Track.h"

namespace follow {

class StandInFile {
public:
	// `directory` empty: no files (no home directory).
	explicit StandInFile(std::string directory);

	// Removes what a follower left; makes the directory.
	void Prepare();
	// The path of a new file standing for `track`, or empty.
	std::string Make(const Track& track);
	void Remove(const std::string& path);

private:
	std::string fDirectory;
	bool fReady = false;
	uint64 fCount = 0;
};

// The directory beside the follower's add-on settings.
std::string default_stand_in_directory();

} // namespace follow
