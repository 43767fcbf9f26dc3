// Whole-file reads, on Linux.

#include <private/storage/WholeFile.h>
#include <private/support/UniqueFd.h>

#include <support/Errors.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {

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

// Takes the error as a value, so the string work here cannot change errno before it is turned into
// a status.
status_t failure(int error, std::string* why)
{
	if (why != nullptr)
		*why = strerror(error);
	return status_from_errno(error);
}

status_t too_large(size_t limit, std::string* why)
{
	if (why != nullptr)
		*why = "it is larger than " + std::to_string(limit) + " bytes";
	return B_NO_MEMORY;
}

} // namespace

// On success the caller owns *fd and gives it back through close_regular_file. On failure *fd is
// left as it was and why, if not null, gets a phrase for the user.
status_t open_regular_file(const std::string& path, int* fd, std::string* why)
{
	// O_NONBLOCK makes opening a FIFO return at once; for the regular files
	// that are kept it changes nothing.
	UniqueFd opened(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
	if (!opened.IsValid())
		return failure(errno, why);
	struct stat st;
	if (fstat(opened.Get(), &st) != 0)
		return failure(errno, why);
	if (!S_ISREG(st.st_mode)) {
		if (why != nullptr)
			*why = std::string("it is ") + kind_of(st.st_mode) + ", not a regular file";
		return B_BAD_TYPE;
	}
	*fd = opened.Release();
	return B_OK;
}

void close_regular_file(int fd)
{
	UniqueFd closed(fd);
}

status_t read_whole_file(const std::string& path, size_t limit, std::string* contents,
	std::string* why)
{
	int opened = -1;
	status_t status = open_regular_file(path, &opened, why);
	if (status != B_OK)
		return status;
	UniqueFd fd(opened);
	contents->clear();
	// Zeroed so that, should fstat fail, the reserve below asks for nothing and the loop alone
	// enforces the limit.
	struct stat st = {};
	if (fstat(fd.Get(), &st) == 0 && static_cast<unsigned long long>(st.st_size) > limit)
		return too_large(limit, why);
	contents->reserve(static_cast<size_t>(st.st_size));
	// The size seen above can grow while the file is read: the limit holds
	// for what is read, too.
	char buffer[65536];
	for (;;) {
		ssize_t got = read(fd.Get(), buffer, sizeof(buffer));
		if (got < 0) {
			if (errno == EINTR)
				continue;
			// The part already read is dropped, so a failed read does not leave a partial file in
			// contents.
			contents->clear();
			return failure(errno, why);
		}
		if (got == 0)
			break;
		// Tested before appending, so contents never exceeds the limit. With a limit of 100 and 60
		// bytes held, 40 more are accepted and 41 fail.
		if (contents->size() + static_cast<size_t>(got) > limit) {
			contents->clear();
			return too_large(limit, why);
		}
		contents->append(buffer, static_cast<size_t>(got));
	}
	return B_OK;
}

} // namespace BPrivate
