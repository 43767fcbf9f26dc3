#pragma once

// FileLock: an exclusive or shared flock on a lock file (made 0600 when
// missing, never through a symbolic link). Locks of separate FileLock
// objects exclude each other, in one process too; the lock goes with the
// object, or with its process however it ends.
//
// Thread rule: one FileLock belongs to one thread at a time.

#include <private/support/UniqueFd.h>
#include <support/SupportDefs.h>

#include <string>

namespace BPrivate {

class FileLock {
public:
	FileLock() = default;
	FileLock(const FileLock&) = delete;
	FileLock& operator=(const FileLock&) = delete;

	// Waits as long as it takes.
	status_t Lock(const std::string& path, bool exclusive = true);
	// Does not wait: B_BUSY when another holds the lock. `why`, when given,
	// says what failed in plain words ("cannot lock PATH: ...").
	status_t TryLock(const std::string& path, bool exclusive = true, std::string* why = nullptr);
	void Unlock() { fFd.Reset(); }
	bool IsLocked() const { return fFd.IsValid(); }

private:
	status_t _Take(const std::string& path, bool exclusive, bool wait, std::string* why);

	UniqueFd fFd;
};

} // namespace BPrivate
