/*
 * Wraps a file descriptor for reading: Open makes the object, Read fetches pieces and the
 * destructor closes it, except for standard input, which belongs to the process.
 */
#include "InputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace listens::import {

InputFile::InputFile(int fd, std::string name)
	: fFd(fd),
	  fName(std::move(name))
{
}

InputFile::~InputFile()
{
	if (fFd != STDIN_FILENO)
		close(fFd);
}

status_t InputFile::Open(const std::string& path, std::unique_ptr<InputFile>* file,
	std::string* why)
{
	if (path == "-") {
		file->reset(new InputFile(STDIN_FILENO, "standard input"));
		return B_OK;
	}
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		// Saved before building the message, which could change errno.
		int error = errno;
		*why = "cannot read " + path + ": " + strerror(error);
		return status_from_errno(error);
	}
	struct stat status;
	// open(2) succeeds on a directory when only reading; without this the error would come at the
	// first read.
	if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
		close(fd);
		*why = "cannot read " + path + ": " + strerror(EISDIR);
		return B_IS_A_DIRECTORY;
	}
	posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
	file->reset(new InputFile(fd, path));
	return B_OK;
}

ssize_t InputFile::Read(char* to, size_t size, std::string* why)
{
	for (;;) {
		ssize_t got = read(fFd, to, size);
		if (got >= 0)
			return got;
		// A signal came before any data: read again.
		if (errno == EINTR)
			continue;
		*why = "cannot read " + fName + ": " + strerror(errno);
		return -1;
	}
}

} // namespace listens::import
