#pragma once

// Listing the add-on directories: which regular files one holds.
//
// Thread rule: safe from any thread.

#include <string>
#include <vector>

namespace player {

// The paths (`directory`/name) of the regular files in `directory`, a link
// counting as what it leads to, names starting with '.' left out, in name
// order. Empty when the directory cannot be read.
std::vector<std::string> regular_files_in(const std::string& directory);

} // namespace player
