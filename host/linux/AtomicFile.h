#pragma once

// Atomic whole-file writes.
//
// Thread rule: safe from any thread.

#include <string>

namespace player {

// Writes `contents` to a temporary file next to `path` (`path`.tmp-<pid>,
// made new: never through a link, never into a file that was there), syncs
// it, renames it over `path` and syncs the directory: a reader (or a crash)
// sees the old file or the new one, never a part. Creates missing
// directories. 0 or errno; on failure the old file is left as it was.
int write_file_atomically(const std::string& path, const std::string& contents);

// Removes the temporary files of writers that are gone (killed inside a
// write) from `directory`: names ending in .tmp-<pid> whose process no
// longer runs, or whose pid is this process's own, as this process has
// written nothing yet: call it before the first write. A file of a writer
// that runs is kept. The number removed.
int remove_stale_temporary_files(const std::string& directory);

// Renames `path` to `newPath`, or, when something is there already, to
// `newPath`-2, `newPath`-3 and so on: nothing is ever replaced. 0 with the
// name used in `chosen`, or errno.
int rename_aside(const std::string& path, const std::string& newPath, std::string* chosen);

} // namespace player
