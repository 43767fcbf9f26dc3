#pragma once

// Setting a file aside: the player's own part of its files (replacing one is
// BPrivate::replace_file_atomically).
//
// Thread rule: safe from any thread.

#include <support/SupportDefs.h>

#include <string>

namespace player {

// Renames `path` to `newPath`, or, when something is there already, to
// `newPath`-2, `newPath`-3 and so on: nothing is ever replaced. B_OK with
// the name used in `chosen`, or the failure.
status_t rename_aside(const std::string& path, const std::string& newPath, std::string* chosen);

} // namespace player
