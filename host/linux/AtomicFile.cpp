#include "AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {

namespace {

int make_directories(const std::string& directory)
{
	if (directory.empty())
		return 0;
	struct stat st;
	if (stat(directory.c_str(), &st) == 0)
		return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
	size_t slash = directory.find_last_of('/');
	if (slash != std::string::npos && slash > 0) {
		if (int error = make_directories(directory.substr(0, slash)))
			return error;
	}
	if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
		return errno;
	return 0;
}

int write_all(int fd, const std::string& contents)
{
	size_t done = 0;
	while (done < contents.size()) {
		ssize_t written = write(fd, contents.data() + done, contents.size() - done);
		if (written < 0) {
			if (errno == EINTR)
				continue;
			return errno;
		}
		done += static_cast<size_t>(written);
	}
	return 0;
}

} // namespace

int write_file_atomically(const std::string& path, const std::string& contents)
{
	size_t slash = path.find_last_of('/');
	std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
	if (int error = make_directories(directory))
		return error;

	std::string temporary = path + ".tmp-" + std::to_string(getpid());
	int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0)
		return errno;
	int error = write_all(fd, contents);
	if (error == 0 && fsync(fd) != 0)
		error = errno;
	if (close(fd) != 0 && error == 0)
		error = errno;
	if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
		error = errno;
	if (error != 0) {
		unlink(temporary.c_str());
		return error;
	}
	int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (directoryFd >= 0) {
		fsync(directoryFd);
		close(directoryFd);
	}
	return 0;
}

int rename_file(const std::string& path, const std::string& newPath)
{
	return rename(path.c_str(), newPath.c_str()) == 0 ? 0 : errno;
}

} // namespace BPrivate
