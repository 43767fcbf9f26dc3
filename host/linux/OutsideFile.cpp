/*
 * Opens a path and keeps the descriptor only if it is a regular file, and reads such a file whole
 * under a size limit. The type is checked with fstat on the open descriptor, so the answer holds
 * for the very file that is then read, even if the path is replaced meanwhile. read_regular_file
 * goes through open_regular_file and so inherits that check.
 */
#include "OutsideFile.h"

#include <support/Errors.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace player {

namespace {

const char* kind_of(mode_t mode)
{
	if (S_ISFIFO(mode))
		return "a FIFO";
	if (S_ISCHR(mode))
		return "a character device";
	if (S_ISBLK(mode))
		return "a block device";
	if (S_ISSOCK(mode))
		return "a socket";
	if (S_ISDIR(mode))
		return "a directory";
	return "a special file";
}

status_t failure(int error, std::string* why)
{
	*why = strerror(error);
	return status_from_errno(error);
}

} // namespace

status_t open_regular_file(const std::string& path, int* fd, std::string* why)
{
	// O_NONBLOCK makes opening a FIFO return at once; for the regular files
	// that are kept it changes nothing.
	int opened = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
	if (opened < 0)
		return failure(errno, why);
	struct stat st;
	if (fstat(opened, &st) != 0) {
		// Kept before close, which may change errno.
		int error = errno;
		close(opened);
		return failure(error, why);
	}
	if (!S_ISREG(st.st_mode)) {
		close(opened);
		*why = std::string("it is ") + kind_of(st.st_mode) + ", not a regular file";
		return B_BAD_TYPE;
	}
	*fd = opened;
	return B_OK;
}

void close_regular_file(int fd)
{
	if (fd >= 0)
		close(fd);
}

status_t read_regular_file(const std::string& path, size_t limit, std::string* contents,
	std::string* why)
{
	int fd = -1;
	status_t status = open_regular_file(path, &fd, why);
	if (status != B_OK)
		return status;
	// Cleared only once the open has succeeded; a failed open leaves the caller's string as it
	// was.
	contents->clear();
	struct stat st = {};
	// Refuses a file already too large before reading any of it. A file of exactly limit bytes
	// passes.
	if (fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) > limit) {
		close(fd);
		*why = "it is larger than " + std::to_string(limit) + " bytes";
		return B_NO_MEMORY;
	}
	contents->reserve(static_cast<size_t>(st.st_size));
	// The size seen above can grow while the file is read: the limit holds
	// for what is read, too.
	char buffer[65536];
	for (;;) {
		ssize_t got = read(fd, buffer, sizeof(buffer));
		if (got < 0) {
			if (errno == EINTR)
				continue;
			int error = errno;
			close(fd);
			return failure(error, why);
		}
		if (got == 0)
			break;
		// Checked before the append, so contents stays within the limit: with a limit of 100000,
		// reads of 65536 and then 40000 bytes are refused at the second.
		if (contents->size() + static_cast<size_t>(got) > limit) {
			close(fd);
			contents->clear();
			*why = "it is larger than " + std::to_string(limit) + " bytes";
			return B_NO_MEMORY;
		}
		contents->append(buffer, static_cast<size_t>(got));
	}
	close(fd);
	return B_OK;
}

} // namespace player
