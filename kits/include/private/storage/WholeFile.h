#pragma once

// Whole-file reads and atomic replacement for paths that come from outside
// the program (songs, playlists, settings, the roster's files): a FIFO or a
// device node at such a path must neither hold the thread that opens it nor
// fill its memory, and a reader (or a crash) sees a replaced file whole, old
// or new.
//
// Thread rule: safe from any thread.
//
// Rules:
//  1. The open never waits (O_NONBLOCK), and anything but a regular file is
//     refused once open, before a byte is read.
//  2. A whole-file read takes at most `limit` bytes; a larger file is
//     refused, not cut.
//  3. A replacement writes a new temporary file (never through a link, never
//     into a file that was there), syncs it, renames it over the path and
//     syncs the directory; on failure the old file is left as it was.
//  4. Failures come with a reason in plain words in `why` when it is given.

#include <support/SupportDefs.h>

#include <cstddef>
#include <string>

namespace BPrivate {

// Writes all of `data` to `fd`, again after an interrupted or short write.
status_t write_all(int fd, const void* data, size_t size);

// Rule 1. B_OK with `*fd` open for reading (the caller closes it with
// close_regular_file), B_ENTRY_NOT_FOUND when nothing is there, B_BAD_TYPE
// for what is not a regular file, or another failure.
status_t open_regular_file(const std::string& path, int* fd, std::string* why = nullptr);
void close_regular_file(int fd);

// Rules 1 and 2. B_OK with the whole file in `contents`, B_ENTRY_NOT_FOUND,
// B_BAD_TYPE, B_NO_MEMORY for a file over `limit`, or another failure.
status_t read_whole_file(const std::string& path, size_t limit, std::string* contents,
	std::string* why = nullptr);

// Rule 3. `temporary` names the temporary file, in the directory of `path`;
// the caller picks it so that concurrent writers (other processes, other
// threads) never share one. Whatever already holds that name (a writer that
// was killed, or a plant) is removed once, not followed. The new file gets
// `mode` less the umask: private by default, 0644 for what others read.
status_t replace_file_atomically(const std::string& path, const std::string& temporary,
	const void* data, size_t size, int mode = 0600);

} // namespace BPrivate
