#pragma once

// Reading M3U playlists (plain and extended): one path or file URL per line,
// '#' lines are comments, relative paths are taken from the playlist's
// directory. A playlist is read only from a regular file of at most
// kMaxPlaylistSize bytes.
//
// Thread rule: safe from any thread.

#include <support/SupportDefs.h>

#include <string>
#include <vector>

namespace player {

// Far above any list of paths a person keeps (some 100,000 entries).
inline constexpr size_t kMaxPlaylistSize = 16u * 1024 * 1024;

bool is_m3u_path(const std::string& path);
// Appends the playlist's paths to `paths`; B_OK or the failure with its
// reason in `why`.
status_t read_m3u(const std::string& path, std::vector<std::string>* paths, std::string* why);

} // namespace player
