#pragma once

// Whole-file reads for paths that come from outside the program (songs,
// playlists, settings, the roster's files): a FIFO or a device node at such
// a path must neither hold the thread that opens it nor fill its memory.
// Replacing a file is in private/support/Files.h.
//
// Thread rule: safe from any thread.
//
// Rules:
//  1. The open never waits (O_NONBLOCK), and anything but a regular file is
//     refused once open, before a byte is read.
//  2. A whole-file read takes at most `limit` bytes; a larger file is
//     refused, not cut.
//  3. Failures come with a reason in plain words in `why` when it is given.

#include <support/SupportDefs.h>

#include <cstddef>
#include <string>

namespace BPrivate {

// Rule 1. B_OK with `*fd` open for reading (the caller closes it with
// close_regular_file), B_ENTRY_NOT_FOUND when nothing is there, B_BAD_TYPE
// for what is not a regular file, or another failure.
status_t open_regular_file(const std::string& path, int* fd, std::string* why = nullptr);
void close_regular_file(int fd);

// Rules 1 and 2. B_OK with the whole file in `contents`, B_ENTRY_NOT_FOUND,
// B_BAD_TYPE, B_NO_MEMORY for a file over `limit`, or another failure.
status_t read_whole_file(const std::string& path, size_t limit, std::string* contents,
	std::string* why = nullptr);

} // namespace BPrivate
