// Whole-file reads and atomic replacement, on Linux.

#include <private/storage/WholeFile.h>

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

// Takes the error as an argument instead of reading errno, because some callers run close() first,
// which may overwrite it.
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

// "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/"; cutting at slash 0 would leave an
// empty path, which open() rejects.
std::string directory_of(const std::string& path)
{
	size_t slash = path.find_last_of('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

status_t write_all(int fd, const void* data, size_t size)
{
	const char* bytes = static_cast<const char*>(data);
	size_t done = 0;
	// write() may take only part: of 100 bytes, a first return of 60 leaves 40 to send from offset
	// 60. A size of zero skips the loop and gives B_OK.
	while (done < size) {
		ssize_t written = write(fd, bytes + done, size - done);
		if (written < 0) {
			if (errno == EINTR)
				continue;
			return status_from_errno(errno);
		}
		done += static_cast<size_t>(written);
	}
	return B_OK;
}

// Sets *fd only on B_OK, and the caller then owns the descriptor. The type test uses fstat() on
// the open descriptor, so it judges the very file that will be read, even if the path is replaced
// meanwhile.
status_t open_regular_file(const std::string& path, int* fd, std::string* why)
{
	// O_NONBLOCK makes opening a FIFO return at once; for the regular files
	// that are kept it changes nothing.
	int opened = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
	if (opened < 0)
		return failure(errno, why);
	struct stat st;
	if (fstat(opened, &st) != 0) {
		int error = errno;
		close(opened);
		return failure(error, why);
	}
	if (!S_ISREG(st.st_mode)) {
		close(opened);
		if (why != nullptr)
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

status_t read_whole_file(const std::string& path, size_t limit, std::string* contents,
	std::string* why)
{
	int fd = -1;
	status_t status = open_regular_file(path, &fd, why);
	if (status != B_OK)
		return status;
	// A failed open leaves the old contents alone; a failure from here on leaves them empty.
	contents->clear();
	struct stat st = {};
	if (fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) > limit) {
		close(fd);
		return too_large(limit, why);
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
			contents->clear();
			return failure(error, why);
		}
		if (got == 0)
			break;
		// The limit is inclusive. With a limit of 100 and 80 bytes held, a further 30 would make
		// 110, so nothing is kept.
		if (contents->size() + static_cast<size_t>(got) > limit) {
			close(fd);
			contents->clear();
			return too_large(limit, why);
		}
		contents->append(buffer, static_cast<size_t>(got));
	}
	close(fd);
	return B_OK;
}

// Writes temporary in full, then renames it over path, so readers see either the old file or the
// new one. Both paths must be on one file system, or rename() fails.
status_t replace_file_atomically(const std::string& path, const std::string& temporary,
	const void* data, size_t size, int mode)
{
	constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
	int fd = open(temporary.c_str(), kFlags, static_cast<mode_t>(mode));
	// O_EXCL refuses an existing name, so a leftover temporary is unlinked and the open tried once
	// more.
	if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0)
		fd = open(temporary.c_str(), kFlags, static_cast<mode_t>(mode));
	if (fd < 0)
		return status_from_errno(errno);
	status_t status = write_all(fd, data, size);
	// Syncing before the rename keeps path from naming a file whose data has not reached the disk.
	if (status == B_OK && fsync(fd) != 0)
		status = status_from_errno(errno);
	// Closes even after an error, but the first error is the one reported.
	if (close(fd) != 0 && status == B_OK)
		status = status_from_errno(errno);
	if (status == B_OK && rename(temporary.c_str(), path.c_str()) != 0)
		status = status_from_errno(errno);
	if (status != B_OK) {
		unlink(temporary.c_str());
		return status;
	}
	// Makes the rename itself durable.
	int directoryFd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	// The new file is already in place, so failing to sync the directory does not change the
	// result.
	if (directoryFd >= 0) {
		fsync(directoryFd);
		close(directoryFd);
	}
	return B_OK;
}

} // namespace BPrivate
