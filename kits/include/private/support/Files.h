#pragma once

// The small file operations the kits and the programs share: whole writes,
// private directories, replacing a file in one step with one naming of its
// temporary files, and setting a file aside without replacing anything.
//
// Thread rule: safe from any thread.
//
// Rules:
//  1. A replacement writes a new temporary file in the directory of the
//     path (never through a link, never into a file that was there), syncs
//     it, renames it over the path and syncs the directory, so that a
//     reader, a kill or a full disk leaves the old file or the new one,
//     whole. On failure the temporary file is removed and the old file left
//     as it was.
//  2. The temporary of `DIR/NAME` is `DIR/.NAME.<thread>.tmp-<pid>`: hidden,
//     and never shared by two writers, of two processes or of two threads.
//     One a killed writer left is replaced by the next writer of that name
//     with that process and thread id, or removed by
//     remove_stale_temporary_files.
//  3. Failures come with a reason in plain words in `why` when it is given.

#include <support/SupportDefs.h>

#include <cstddef>
#include <string>

namespace BPrivate {

// Writes all of `data` to `fd`, again after an interrupted or short write.
status_t write_all(int fd, const void* data, size_t size);

// Makes `path` and its missing parents, each new one 0700 (less the umask).
// B_OK when `path` is a directory already; B_NOT_A_DIRECTORY when it, or a
// parent, is something else. `why`: "cannot make the directory PART: ...".
status_t make_private_directories(const std::string& path, std::string* why = nullptr);

// Rules 1 to 3. The new file gets `mode` less the umask: private by
// default, 0644 for what others read.
status_t replace_file_atomically(const std::string& path, const void* data, size_t size,
	int mode = 0600, std::string* why = nullptr);

// Renames `path` to `newPath`, or, when something is there already, to
// `newPath`-2, `newPath`-3 and so on: nothing is ever replaced. B_OK with
// the name used in `chosen`; B_ENTRY_NOT_FOUND when `path` is not there.
status_t set_file_aside(const std::string& path, const std::string& newPath, std::string* chosen);

// The temporary file a replacement of `path` by this thread uses (rule 2).
std::string temporary_file_name(const std::string& path);

// Removes from `directory` the temporary files of writers that are gone
// (killed inside a write): names ending in .tmp-<pid> whose process no
// longer runs, or whose pid is this process's own, as this process has
// written nothing yet: call it before the first write. A file of a writer
// that runs is kept. The number removed.
int remove_stale_temporary_files(const std::string& directory);

} // namespace BPrivate
