#pragma once

// Opening and reading files whose paths come from outside the player
// (songs, playlists, stored settings): a FIFO or a device node at such a
// path must neither hold the thread that opens it nor fill its memory.
//
// Thread rule: safe from any thread.
//
// Rules:
//  1. The open never waits (O_NONBLOCK), and anything but a regular file
//     is refused once open, before a byte is read.
//  2. A whole-file read takes at most `limit` bytes; a larger file is
//     refused, not cut.
//  3. Failures come with a reason in plain words in `why`.

#include <support/SupportDefs.h>

#include <cstddef>
#include <string>

namespace player {

// Rule 1. B_OK with `*fd` open for reading (the caller closes it with
// close_regular_file), B_ENTRY_NOT_FOUND when nothing is there, B_BAD_TYPE
// for what is not a regular file, or another failure.
status_t open_regular_file(const std::string& path, int* fd, std::string* why);
void close_regular_file(int fd);

// Rules 1 and 2. B_OK with the whole file in `contents`, B_ENTRY_NOT_FOUND,
// B_BAD_TYPE, B_NO_MEMORY for a file over `limit`, or another failure.
status_t read_regular_file(const std::string& path, size_t limit, std::string* contents,
	std::string* why);

} // namespace player
