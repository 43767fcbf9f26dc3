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

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, std::string* why)
{
	if (path == "-")
		return std::unique_ptr<InputFile>(new InputFile(STDIN_FILENO, "standard input"));
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		*why = "cannot read " + path + ": " + strerror(errno);
		return nullptr;
	}
	struct stat status;
	if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
		close(fd);
		*why = "cannot read " + path + ": " + strerror(EISDIR);
		return nullptr;
	}
	posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
	return std::unique_ptr<InputFile>(new InputFile(fd, path));
}

ssize_t InputFile::Read(char* to, size_t size, std::string* why)
{
	for (;;) {
		ssize_t got = read(fFd, to, size);
		if (got >= 0)
			return got;
		if (errno == EINTR)
			continue;
		*why = "cannot read " + fName + ": " + strerror(errno);
		return -1;
	}
}

} // namespace listens::import
