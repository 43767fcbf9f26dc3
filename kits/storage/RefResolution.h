#pragma once

// Turning absolute paths into entry_refs. Safe from any thread.

#include <storage/Entry.h>

#include <string>

namespace BPrivate {

// The ref of `path` (absolute, already translated): the parent directory is
// resolved through the file system and must exist; a link at the leaf is
// not followed and the leaf need not exist. "." and ".." at the leaf are
// resolved too, and the root is (its directory, ".").
status_t ref_for_absolute_path(const std::string& path, entry_ref* ref);

// `path` translated (home folder) and made absolute against the working
// directory, but otherwise unchanged.
status_t absolute_platform_path(const char* path, std::string* absolute);

} // namespace BPrivate
