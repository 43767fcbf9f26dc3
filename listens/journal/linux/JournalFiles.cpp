/*
 * Judges whether the state directory and the journal's files may be used, and makes them when
 * asked. Each check looks at the path without following a link, then at its kind, then at its
 * owner and mode, and a refusal puts its reason in `why`. The answer holds for the moment of the
 * check, as it goes by path and keeps nothing open.
 */
#include "JournalFiles.h"

#include <private/support/Files.h>
#include <private/support/UniqueFd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace listens {

namespace {

status_t fail_with_errno(std::string* why, const std::string& what)
{
	// Saved first, since building the message may itself change errno.
	int error = errno;
	*why = what + ": " + strerror(error);
	// A used-up quota counts as a full disk, so that callers treat both alike.
	return error == ENOSPC || error == EDQUOT ? B_DEVICE_FULL : B_ERROR;
}

std::string mode_octal(mode_t mode)
{
	char text[8];
	snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
	return text;
}

// Whose and how open `st` is, as the refusal line says it.
status_t check_owner_and_mode(const std::string& path, const struct stat& st, const char* chmod,
	std::string* why)
{
	if (st.st_uid != geteuid()) {
		*why = path + " belongs to user " + std::to_string(st.st_uid) + ", not to user "
			+ std::to_string(geteuid()) + "; it is not used";
		return B_NOT_ALLOWED;
	}
	// 077 covers the group and other bits: mode 0750 leaves 050 and is refused, mode 0700 leaves 0
	// and passes.
	if ((st.st_mode & 077) != 0) {
		*why = path + " is open to other users (mode " + mode_octal(st.st_mode)
			+ "); it is not used until it is private: chmod " + chmod + " " + path;
		return B_NOT_ALLOWED;
	}
	return B_OK;
}

} // namespace

status_t check_private_directory(const std::string& path, bool make, std::string* why)
{
	if (make) {
		status_t made = BPrivate::make_private_directories(path, why);
		if (made == B_DEVICE_FULL || made == status_from_errno(EDQUOT))
			return B_DEVICE_FULL;
		if (made != B_OK)
			return B_ERROR;
	}
	struct stat st;
	if (lstat(path.c_str(), &st) != 0) {
		if (errno == ENOENT && !make) {
			*why = path + " does not exist";
			return B_ENTRY_NOT_FOUND;
		}
		return fail_with_errno(why, "cannot read " + path);
	}
	if (!S_ISDIR(st.st_mode)) {
		*why = path + " is not a directory; it is not used";
		return B_NOT_ALLOWED;
	}
	return check_owner_and_mode(path, st, "700", why);
}

status_t check_private_file(const std::string& path, bool make, bool* exists, std::string* why)
{
	*exists = false;
	struct stat st;
	if (lstat(path.c_str(), &st) != 0) {
		if (errno != ENOENT)
			return fail_with_errno(why, "cannot read " + path);
		if (!make)
			return B_OK;
		// O_EXCL makes this fail when anything, even a dangling link, has come to the path since
		// the lstat. The umask can take bits away from 0600 but never add any.
		BPrivate::UniqueFd made(
			open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
		if (!made.IsValid())
			return fail_with_errno(why, "cannot make " + path);
		return B_OK;
	}
	*exists = true;
	if (!S_ISREG(st.st_mode)) {
		*why = path + " is not a regular file; it is not used";
		return B_NOT_ALLOWED;
	}
	return check_owner_and_mode(path, st, "600", why);
}

status_t move_aside(const std::string& path, const std::string& target, std::string* why)
{
	std::string chosen;
	status_t status = BPrivate::set_file_aside(path, target, &chosen);
	if (status == B_OK || status == B_ENTRY_NOT_FOUND)
		return status;
	*why = "cannot move " + path + " to " + target + ": " + strerror_status(status);
	return status == B_DEVICE_FULL ? B_DEVICE_FULL : B_ERROR;
}

} // namespace listens
