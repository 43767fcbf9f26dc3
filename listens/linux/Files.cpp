/*
 * Wraps POSIX file calls so that each failure comes back as a status and, when the caller passes
 * `why`, a readable reason. Writers return B_OK only after fsync has succeeded on the file, which
 * lets callers order their writes against a crash. Descriptors are closed before each function
 * returns, except the one a FileLock keeps, since the open descriptor is what holds the lock.
 */
#include "Files.h"

#include <private/storage/WholeFile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace listens {

namespace {

constexpr size_t kPrivateFileLimit = 4096;

status_t Fail(std::string* why, const std::string& what)
{
	// Saved first, because building the message may change errno.
	int error = errno;
	if (why != nullptr)
		*why = what + ": " + strerror(error);
	return B_ERROR;
}

std::string DirectoryOf(const std::string& path)
{
	// "queue" gives ".", "/queue" gives "/" and "/a/b" gives "/a".
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncDirectory(const std::string& path)
{
	// A new file's name is stored in its directory, so syncing the file alone may not keep the
	// name through a crash. Failures here are ignored and do not fail the append.
	int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return;
	fsync(fd);
	close(fd);
}

} // namespace

status_t append_durably(const std::string& path, const std::string& data, std::string* why)
{
	// Asked before open, since O_CREAT would make the file exist either way.
	bool existed = access(path.c_str(), F_OK) == 0;
	int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (fd < 0)
		return Fail(why, "cannot open " + path);
	// A failure can leave part of `data` at the end of the file, so an error does not mean that
	// nothing was written.
	status_t result = BPrivate::write_all(fd, data.data(), data.size());
	if (result != B_OK) {
		Fail(why, "cannot write " + path);
		close(fd);
		return result;
	}
	if (fsync(fd) != 0) {
		Fail(why, "cannot sync " + path);
		close(fd);
		return B_ERROR;
	}
	close(fd);
	if (!existed)
		SyncDirectory(path);
	return B_OK;
}

status_t truncate_durably(const std::string& path, uint64_t size, std::string* why)
{
	int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
	if (fd < 0)
		return Fail(why, "cannot open " + path);
	if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fsync(fd) != 0) {
		Fail(why, "cannot cut " + path);
		close(fd);
		return B_ERROR;
	}
	close(fd);
	return B_OK;
}

status_t make_directories(const std::string& path, std::string* why)
{
	// For "/a/b" this makes "/a" at 2 and "/a/b" at 4; starting at 1 skips the leading slash.
	// EEXIST is passed over, so parents that are already there keep their mode.
	for (size_t at = 1; at <= path.size(); at++) {
		if (at != path.size() && path[at] != '/')
			continue;
		std::string part = path.substr(0, at);
		if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
			return Fail(why, "cannot make the directory " + part);
	}
	return B_OK;
}

status_t read_private_file(const std::string& path, std::string* contents, std::string* why)
{
	int fd = -1;
	status_t result = BPrivate::open_regular_file(path, &fd, why);
	if (result != B_OK) {
		if (why != nullptr)
			*why = "cannot read " + path + ": " + *why;
		return result;
	}
	// The checks and the read use one descriptor, so the file read is the
	// file checked.
	struct stat st;
	result = fstat(fd, &st) == 0 ? B_OK : Fail(why, "cannot read " + path);
	if (result == B_OK && st.st_uid != geteuid()) {
		if (why != nullptr)
			*why = path + " belongs to user " + std::to_string(st.st_uid) + ", not to user "
				+ std::to_string(geteuid());
		result = B_NOT_ALLOWED;
	} else if (result == B_OK && (st.st_mode & 077) != 0) {
		// The mask 077 covers the group's and others' bits: 0640 leaves 040 and is refused, 0600
		// leaves 0 and passes.
		char mode[8];
		snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
		if (why != nullptr)
			*why = path + " can be read or written by other users (mode " + mode
				+ "); make it private with: chmod 600 " + path;
		result = B_NOT_ALLOWED;
	} else if (result == B_OK && static_cast<uint64_t>(st.st_size) > kPrivateFileLimit) {
		if (why != nullptr)
			*why = path + " is larger than " + std::to_string(kPrivateFileLimit) + " bytes";
		result = B_NO_MEMORY;
	}
	if (result == B_OK) {
		char buffer[kPrivateFileLimit];
		ssize_t got = read(fd, buffer, sizeof buffer);
		if (got < 0)
			result = Fail(why, "cannot read " + path);
		else
			contents->assign(buffer, static_cast<size_t>(got));
		// The stack copy of the contents is wiped with a call the compiler may not drop, as it
		// could a plain memset.
		explicit_bzero(buffer, sizeof buffer);
	}
	BPrivate::close_regular_file(fd);
	return result;
}

FileLock::~FileLock()
{
	if (fFd >= 0)
		close(fFd);
}

status_t FileLock::Acquire(const std::string& path, std::string* why)
{
	// The file stays on disk after the lock is released, so its presence does not mean that the
	// lock is held. The kernel drops the lock when the descriptor closes, also when the process
	// dies.
	fFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (fFd < 0)
		return Fail(why, "cannot open " + path);
	if (flock(fFd, LOCK_EX | LOCK_NB) == 0)
		return B_OK;
	status_t result = errno == EWOULDBLOCK ? B_BUSY : B_ERROR;
	Fail(why, "cannot lock " + path);
	close(fFd);
	fFd = -1;
	return result;
}

} // namespace listens
