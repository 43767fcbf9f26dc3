#pragma once

// file:// addresses, as playlists and followed players hand them over, turned
// into this machine's paths.
//
// Thread rule: plain functions, safe from any thread.

#include <support/SupportDefs.h>

#include <string>

namespace player {

// The local path `url` names: "file://" (any case) with an empty host or
// "localhost", percent-decoded, ending at an unescaped '?' or '#'. B_OK, or
// B_BAD_VALUE with the reason in `why`: not a file:// address, a file on
// another machine, or a malformed %-escape (a '%' without two hexadecimal
// digits, or %00, which no path can hold).
status_t path_from_file_url(const std::string& url, std::string* path, std::string* why);

} // namespace player
