#pragma once

// Why a file the user named could not be opened, in plain words for a line
// the user reads ("skipping PATH: it does not exist").
//
// Thread rule: a plain function, safe on any thread.

#include <support/SupportDefs.h>

#include <string>

namespace player {

// The words for `status`, the failure of BPrivate::open_regular_file or
// read_whole_file; `given` is the reason that call gave, kept where it is
// already in plain words (what the file is instead of a regular file, or
// too large).
std::string open_failure_words(status_t status, const std::string& given);

} // namespace player
