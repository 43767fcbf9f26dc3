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

// The path one entry of a playlist in `directory` names: a path as it is
// (relative ones taken from `directory`), or a file:// address (local host
// only) percent-decoded. B_OK, or B_BAD_VALUE with why the entry is not
// played in `why`: a stream (http://, https://), another kind of address, or
// a malformed escape.
status_t m3u_entry_path(const std::string& entry, const std::string& directory, std::string* path,
	std::string* why);

// Appends the playlist's paths to `paths`, and a line to `warnings` for each
// entry that is skipped; B_OK or the failure with its reason in `why`.
status_t read_m3u(const std::string& path, std::vector<std::string>* paths, std::string* warnings,
	std::string* why);

} // namespace player
