#pragma once

// Reading M3U playlists (plain and extended): one path or file URL per line,
// '#' lines are comments, relative paths are taken from the playlist's
// directory.
//
// Thread rule: safe from any thread.

#include <support/SupportDefs.h>

#include <string>
#include <vector>

namespace BPrivate {

bool is_m3u_path(const std::string& path);
// Appends the playlist's paths to `paths`; B_OK or the errno-based failure.
status_t read_m3u(const std::string& path, std::vector<std::string>* paths, std::string* why);

} // namespace BPrivate
