#pragma once

// Writes a finished page to its path atomically: a temporary file of this
// process in the same directory, written whole, synced and renamed over the
// path, so that a web server serving the path never sends half a page.
//
// Thread rule: main's thread only.

#include <support/SupportDefs.h>

#include <string>

namespace page {

// B_OK when the page is in place; otherwise the failure, with the reason in
// `why`, and the old file, if any, left as it was (B_BAD_VALUE for a path
// that names a directory).
status_t write_page_file(const std::string& path, const std::string& contents, std::string* why);

// True when a file named `leaf` is in the directory of the page at `path`.
bool file_beside(const std::string& path, const std::string& leaf);

} // namespace page
