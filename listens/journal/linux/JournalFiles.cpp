#include "JournalFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace listens {

namespace {

status_t Fail(std::string* why, const std::string& what)
{
	int error = errno;
	*why = what + ": " + strerror(error);
	return error == ENOSPC || error == EDQUOT ? B_DEVICE_FULL : B_ERROR;
}

std::string Mode(mode_t mode)
{
	char text[8];
	snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
	return text;
}

// Whose and how open `st` is, as the refusal line says it.
status_t CheckOwnerAndMode(const std::string& path, const struct stat& st, const char* chmod,
	std::string* why)
{
	if (st.st_uid != geteuid()) {
		*why = path + " belongs to user " + std::to_string(st.st_uid) + ", not to user "
			+ std::to_string(geteuid()) + "; it is not used";
		return B_NOT_ALLOWED;
	}
	if ((st.st_mode & 077) != 0) {
		*why = path + " is open to other users (mode " + Mode(st.st_mode)
			+ "); it is not used until it is private: chmod " + chmod + " " + path;
		return B_NOT_ALLOWED;
	}
	return B_OK;
}

} // namespace

status_t check_private_directory(const std::string& path, bool make, std::string* why)
{
	if (make) {
		for (size_t at = 1; at <= path.size(); at++) {
			if (at != path.size() && path[at] != '/')
				continue;
			std::string part = path.substr(0, at);
			if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
				return Fail(why, "cannot make the directory " + part);
		}
	}
	struct stat st;
	if (lstat(path.c_str(), &st) != 0) {
		if (errno == ENOENT && !make) {
			*why = path + " does not exist";
			return B_ENTRY_NOT_FOUND;
		}
		return Fail(why, "cannot read " + path);
	}
	if (!S_ISDIR(st.st_mode)) {
		*why = path + " is not a directory; it is not used";
		return B_NOT_ALLOWED;
	}
	return CheckOwnerAndMode(path, st, "700", why);
}

status_t check_private_file(const std::string& path, bool make, bool* exists, std::string* why)
{
	*exists = false;
	struct stat st;
	if (lstat(path.c_str(), &st) != 0) {
		if (errno != ENOENT)
			return Fail(why, "cannot read " + path);
		if (!make)
			return B_OK;
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0)
			return Fail(why, "cannot make " + path);
		close(fd);
		return B_OK;
	}
	*exists = true;
	if (!S_ISREG(st.st_mode)) {
		*why = path + " is not a regular file; it is not used";
		return B_NOT_ALLOWED;
	}
	return CheckOwnerAndMode(path, st, "600", why);
}

status_t move_aside(const std::string& path, const std::string& target, std::string* why)
{
	if (link(path.c_str(), target.c_str()) != 0) {
		if (errno == ENOENT)
			return B_ENTRY_NOT_FOUND;
		return Fail(why, "cannot move " + path + " to " + target);
	}
	if (unlink(path.c_str()) != 0)
		return Fail(why, "cannot move " + path + " to " + target);
	return B_OK;
}

FileLock::~FileLock()
{
	if (fFd >= 0)
		close(fFd);
}

status_t FileLock::Acquire(const std::string& path, std::string* why)
{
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
