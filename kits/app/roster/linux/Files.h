#pragma once

// Small file operations shared by the roster and the named clipboards:
// whole reads and writes, atomic replacement and flock-based locks.
//
// Thread rule: safe from any thread; one FileLock belongs to one thread at a
// time.

#include <private/storage/WholeFile.h>
#include <support/SupportDefs.h>

#include <string>

namespace BPrivate {

// Reads the rest of the file; B_BAD_DATA when it holds more than `limit`.
status_t read_all(int fd, size_t limit, std::string* text);
// Reads the rest of a regular file that is expected to hold about
// `expected` bytes (its size from fstat, or `limit`): one read when it does,
// since a short read of a regular file is its end. B_BAD_DATA when it holds
// more than `limit`.
status_t read_regular_file(int fd, size_t expected, size_t limit, std::string* text);
// Opens `path`, refusing a symbolic link as its last part, and reads all of
// it (read_all) or only its first `size` bytes in one read (B_BAD_DATA when
// fewer arrive). *text is empty after a failure.
status_t read_file(const std::string& path, size_t limit, std::string* text);
status_t read_file_start(const std::string& path, size_t size, std::string* text);

// Replaces `directory`/`name` with `size` bytes in one step
// (replace_file_atomically), through a temporary of this process and thread
// so that writers of the same name never share one. A reader sees the old
// content or the new, never a mixture.
status_t replace_file(const std::string& directory, const std::string& name, const void* data,
	size_t size);

// An exclusive or shared flock on a lock file (created 0600 if missing).
// Locks of separate FileLock objects exclude each other, in one process
// too.
class FileLock {
public:
	FileLock() = default;
	~FileLock() { Unlock(); }
	FileLock(const FileLock&) = delete;
	FileLock& operator=(const FileLock&) = delete;

	// Waits as long as it takes.
	status_t Lock(const std::string& path, bool exclusive = true);
	void Unlock();
	bool IsLocked() const { return fFd >= 0; }

private:
	int fFd = -1;
};

} // namespace BPrivate
