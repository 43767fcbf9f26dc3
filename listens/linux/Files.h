// The file system calls the tool makes: durable appends, cutting a file
// short, private directories, the private token file and the lock that keeps
// one submitter per state directory.
// Thread rule: safe from any thread.
#pragma once

#include <support/SupportDefs.h>

#include <cstdint>
#include <string>

namespace listens {

// Appends `data` to `path` (made 0600 when missing, never through a link) and
// syncs the file before returning; a new file's directory is synced too.
status_t append_durably(const std::string& path, const std::string& data, std::string* why);

// Cuts `path` to `size` bytes and syncs it.
status_t truncate_durably(const std::string& path, uint64_t size, std::string* why);

// Makes `path` and its missing parents, the new ones 0700.
status_t make_directories(const std::string& path, std::string* why);

// Reads a small file that only its owner may read: refused (B_NOT_ALLOWED,
// with why) when it is no regular file, belongs to someone else, or group or
// others may read or write it.
status_t read_private_file(const std::string& path, std::string* contents, std::string* why);

// An exclusive lock on a file, held until the object goes.
class FileLock {
public:
	FileLock() = default;
	~FileLock();
	FileLock(const FileLock&) = delete;
	FileLock& operator=(const FileLock&) = delete;

	// B_BUSY when another process holds it.
	status_t Acquire(const std::string& path, std::string* why);

private:
	int fFd = -1;
};

} // namespace listens
