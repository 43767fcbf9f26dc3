/*
 * Reads small private files and the secrets in them, and replaces private files whole. A secret
 * comes through the private file read, which opens the file, judges owner, mode and size on the
 * open descriptor, and reads after that. Buffers that held the contents are zeroed with
 * explicit_bzero, which the compiler may not leave out as a dead store.
 */
#include "Files.h"

#include <private/storage/WholeFile.h>
#include <private/support/Files.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace listens {

namespace {

constexpr size_t kPrivateFileLimit = 4096;

status_t fail_with_errno(std::string* why, const std::string& what)
{
	int error = errno;
	if (why != nullptr)
		*why = what + ": " + strerror(error);
	return B_ERROR;
}

} // namespace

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
	result = fstat(fd, &st) == 0 ? B_OK : fail_with_errno(why, "cannot read " + path);
	if (result == B_OK && st.st_uid != geteuid()) {
		if (why != nullptr)
			*why = path + " belongs to user " + std::to_string(st.st_uid) + ", not to user "
				+ std::to_string(geteuid());
		result = B_NOT_ALLOWED;
	} else if (result == B_OK && (st.st_mode & 077) != 0) {
		char mode[8];
		snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
		if (why != nullptr)
			*why = path + " can be read or written by other users (mode " + mode
				+ "); make it private with: chmod 600 " + path;
		// Past this point the size is at most 4096 bytes, so one read into the buffer of that size
		// can take the file whole.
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
			result = fail_with_errno(why, "cannot read " + path);
		else
			contents->assign(buffer, static_cast<size_t>(got));
		explicit_bzero(buffer, sizeof buffer);
	}
	// Each refusal above sets `result` instead of returning, so that the descriptor is closed here
	// whatever happened.
	BPrivate::close_regular_file(fd);
	return result;
}

status_t read_secret_file(const std::string& path, std::string* secret, std::string* why)
{
	std::string contents;
	if (status_t result = read_private_file(path, &contents, why); result != B_OK)
		return result;
	// Blanks and line breaks around the secret are dropped: for two spaces, "abc" and a line
	// break, start is 2 and end is 4, so 3 characters are kept.
	size_t start = contents.find_first_not_of(" \t\r\n");
	size_t end = contents.find_last_not_of(" \t\r\n");
	std::string value = start == std::string::npos ? "" : contents.substr(start, end + 1 - start);
	explicit_bzero(contents.data(), contents.size());
	if (value.empty() || value.find_first_of(" \t\r\n") != std::string::npos) {
		explicit_bzero(value.data(), value.size());
		*why = path + " does not hold one token on one line";
		return B_BAD_VALUE;
	}
	// The caller's former secret is zeroed before its string is replaced.
	explicit_bzero(secret->data(), secret->size());
	*secret = std::move(value);
	return B_OK;
}

bool file_missing(const std::string& path)
{
	struct stat st;
	// Other errors, such as a directory that may not be searched, do not count as missing.
	return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

status_t write_private_file(const std::string& path, const std::string& contents, std::string* why)
{
	std::string reason;
	status_t result =
		BPrivate::replace_file_atomically(path, contents.data(), contents.size(), 0600, &reason);
	if (result != B_OK && why != nullptr)
		*why = "cannot write " + path + ": " + reason;
	return result == B_OK ? B_OK : B_ERROR;
}

} // namespace listens
