#pragma once

// The file system checks the journal makes before SQLite opens it: the state
// directory and the journal's files are the user's own and closed to others,
// a new journal file is made private, and one lock per directory keeps a
// single recorder.
// Thread rule: safe from any thread.

#include <private/support/FileLock.h>
#include <support/SupportDefs.h>

#include <string>

namespace listens {

// Makes `path` and its missing parents (the new ones 0700) when `make` is
// set; then refuses it (B_NOT_ALLOWED, with why) unless it is a directory
// of the user's own that group and others cannot enter. B_ENTRY_NOT_FOUND
// when it is missing and not to be made.
status_t check_private_directory(const std::string& path, bool make, std::string* why);

// Refuses an existing `path` unless it is a regular file (not a link) of the
// user's own that group and others can neither read nor write; `exists`
// tells whether it was there. With `make`, a missing one is made, empty and
// 0600, never through a link.
status_t check_private_file(const std::string& path, bool make, bool* exists, std::string* why);

// Moves `path` to `target`, or to `target`-2 and so on when that name is
// taken (never over a file); B_ENTRY_NOT_FOUND when there is no `path`.
status_t move_aside(const std::string& path, const std::string& target, std::string* why);

// An exclusive lock on the state directory, held until the object goes:
// TryLock is B_BUSY when another process holds it.
using FileLock = BPrivate::FileLock;

} // namespace listens
