#pragma once

// Whether a track's path is a file the add-on may open: a player may name a
// FIFO, a device or nothing at all, and reading those could block or never
// end.
//
// Thread rule: safe from any thread.

#include <string>

namespace follow {

// True for a regular file (links followed), without opening it.
bool is_regular_file(const std::string& path);

} // namespace follow
