#pragma once

// The file system call the tool makes beside the journal's: reading the
// private token file, and writing the session file of `login`.
// Thread rule: safe from any thread.

#include <support/SupportDefs.h>

#include <string>

namespace listens {

// Reads a small file that only its owner may read: refused (B_NOT_ALLOWED,
// with why) when it is no regular file, belongs to someone else, or group or
// others may read or write it.
status_t read_private_file(const std::string& path, std::string* contents, std::string* why);
// A private file that holds one secret (a token, a key) on one line, and
// perhaps a line break: B_BAD_VALUE when it holds anything else.
status_t read_secret_file(const std::string& path, std::string* secret, std::string* why);
// Whether nothing at all, not even a link, is at `path`.
bool file_missing(const std::string& path);
// Replaces the file at `path` with `contents`, readable by its owner only:
// written to a temporary file of the same directory, synced, and renamed over
// it, so that a kill or a full disk leaves the old file or the new one. A link
// at `path` is replaced, never followed.
status_t write_private_file(const std::string& path, const std::string& contents, std::string* why);

} // namespace listens
