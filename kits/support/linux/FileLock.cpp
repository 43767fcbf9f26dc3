// flock-based lock files, on Linux.

#include <private/support/FileLock.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace BPrivate {

status_t FileLock::Lock(const std::string& path, bool exclusive)
{
	return _Take(path, exclusive, true, nullptr);
}

status_t FileLock::TryLock(const std::string& path, bool exclusive, std::string* why)
{
	return _Take(path, exclusive, false, why);
}

status_t FileLock::_Take(const std::string& path, bool exclusive, bool wait, std::string* why)
{
	Unlock();
	UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
	if (!fd.IsValid()) {
		// Kept before the message is built, since building it may change errno.
		int error = errno;
		if (why != nullptr)
			*why = "cannot open " + path + ": " + strerror(error);
		return status_from_errno(error);
	}
	// Without wait, LOCK_NB makes flock fail at once with EWOULDBLOCK when a conflicting lock is
	// held, which is reported as B_BUSY.
	int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
	while (flock(fd.Get(), operation) != 0) {
		if (errno == EINTR)
			continue;
		int error = errno;
		if (why != nullptr)
			*why = "cannot lock " + path + ": " + strerror(error);
		return error == EWOULDBLOCK ? B_BUSY : status_from_errno(error);
	}
	// Reached only once flock has succeeded. The lock belongs to the open file, so the descriptor
	// must stay open while the lock is held.
	fFd = std::move(fd);
	return B_OK;
}

} // namespace BPrivate
