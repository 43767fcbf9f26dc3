#pragma once

// Atomic whole-file writes.
//
// Thread rule: safe from any thread.

#include <string>

namespace BPrivate {

// Writes `contents` to a temporary file next to `path`, syncs it, renames it
// over `path` and syncs the directory: a reader (or a crash) sees the old
// file or the new one, never a part. Creates missing directories. 0 or errno;
// on failure the old file is left as it was.
int write_file_atomically(const std::string& path, const std::string& contents);

// Renames `path` to `newPath`. 0 or errno.
int rename_file(const std::string& path, const std::string& newPath);

} // namespace BPrivate
