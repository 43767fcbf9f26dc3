// The file system call the tool makes beside the journal's: reading the
// private token file.
// Thread rule: safe from any thread.
#pragma once

#include <support/SupportDefs.h>

#include <string>

namespace listens {

// Reads a small file that only its owner may read: refused (B_NOT_ALLOWED,
// with why) when it is no regular file, belongs to someone else, or group or
// others may read or write it.
status_t read_private_file(const std::string& path, std::string* contents, std::string* why);

} // namespace listens
