#pragma once

// The player's atomic whole-file writes: its naming of temporary files, the
// removal of those a killed writer left, and setting a file aside.
//
// Thread rule: safe from any thread.

#include <support/SupportDefs.h>

#include <string>

namespace player {

// Replaces `path` with `contents` through the temporary file `path`.tmp-<pid>
// (BPrivate::replace_file_atomically): a reader (or a crash) sees the old
// file or the new one, never a part. Creates missing directories. On
// failure the old file is left as it was.
status_t write_file_atomically(const std::string& path, const std::string& contents);

// Removes the temporary files of writers that are gone (killed inside a
// write) from `directory`: names ending in .tmp-<pid> whose process no
// longer runs, or whose pid is this process's own, as this process has
// written nothing yet: call it before the first write. A file of a writer
// that runs is kept. The number removed.
int remove_stale_temporary_files(const std::string& directory);

// Renames `path` to `newPath`, or, when something is there already, to
// `newPath`-2, `newPath`-3 and so on: nothing is ever replaced. B_OK with
// the name used in `chosen`, or the failure.
status_t rename_aside(const std::string& path, const std::string& newPath, std::string* chosen);

} // namespace player
