#pragma once

// Where the running executable lives, so an installed player finds the add-ons
// installed beside it whatever prefix it was installed under.

#include <string>

namespace player {

// The directory holding this process's executable, or an empty string when
// it cannot be told.
std::string executable_directory();

} // namespace player
