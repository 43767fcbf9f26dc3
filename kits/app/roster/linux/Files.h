#pragma once

// The reads of small files shared by the roster and the named clipboards.
// Their writes and locks are in private/support/Files.h and FileLock.h.
//
// Thread rule: safe from any thread.

#include <private/support/FileLock.h>
#include <private/support/Files.h>
#include <support/SupportDefs.h>

#include <string>

namespace BPrivate {

// Reads the rest of the file; B_BAD_DATA when it holds more than `limit`.
status_t read_all(int fd, size_t limit, std::string* text);
// Reads the rest of a regular file that is expected to hold about
// `expected` bytes (its size from fstat, or `limit`): one read when it does,
// since a short read of a regular file is its end. B_BAD_DATA when it holds
// more than `limit`.
status_t read_regular_file(int fd, size_t expected, size_t limit, std::string* text);
// Opens `path`, refusing a symbolic link as its last part, and reads all of
// it (read_all) or only its first `size` bytes in one read (B_BAD_DATA when
// fewer arrive). *text is empty after a failure.
status_t read_file(const std::string& path, size_t limit, std::string* text);
status_t read_file_start(const std::string& path, size_t size, std::string* text);

} // namespace BPrivate
