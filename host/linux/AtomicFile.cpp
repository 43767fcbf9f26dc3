#include "AtomicFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace player {

namespace {

const char kTemporaryMarker[] = ".tmp-";
constexpr int kMostAsideNames = 1000;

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

	std::string temporary = path + kTemporaryMarker + std::to_string(getpid());
	// Only a new file: a link planted at the name is not followed and a
	// file there is not written into. Whatever holds the name (a writer of
	// this pid that was killed, or a plant) is removed once, not followed.
	constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
	int fd = open(temporary.c_str(), kFlags, 0600);
	if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0)
		fd = open(temporary.c_str(), kFlags, 0600);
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

int remove_stale_temporary_files(const std::string& directory)
{
	DIR* dir = opendir(directory.c_str());
	if (dir == nullptr)
		return 0;
	int removed = 0;
	const size_t markerLength = sizeof(kTemporaryMarker) - 1;
	while (dirent* entry = readdir(dir)) {
		std::string name = entry->d_name;
		// The last marker counts: a.tmp-1.tmp-22 belongs to pid 22.
		size_t marker = name.rfind(kTemporaryMarker);
		if (marker == std::string::npos || marker == 0)
			continue;
		std::string digits = name.substr(marker + markerLength);
		// Nine digits, at most 999999999, still fit a 32-bit pid_t.
		if (digits.empty() || digits.size() > 9
			|| digits.find_first_not_of("0123456789") != std::string::npos)
			continue;
		// Signal 0 only tests for the process. EPERM means it runs under another user, so only
		// ESRCH counts as gone.
		pid_t owner = static_cast<pid_t>(std::strtol(digits.c_str(), nullptr, 10));
		// A pid in use by another process (a live writer, or a reused pid)
		// keeps its file: removing a live writer's file would fail its save.
		bool gone = owner == getpid() || (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH);
		if (gone && unlinkat(dirfd(dir), name.c_str(), 0) == 0)
			removed++;
	}
	closedir(dir);
	return removed;
}

int rename_aside(const std::string& path, const std::string& newPath, std::string* chosen)
{
	for (int attempt = 1; attempt <= kMostAsideNames; attempt++) {
		std::string name = attempt == 1 ? newPath : newPath + "-" + std::to_string(attempt);
		int result = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
		if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
			// A file system without RENAME_NOREPLACE: a link fails the
			// same way when the name is taken.
			result = link(path.c_str(), name.c_str());
			if (result == 0)
				unlink(path.c_str());
		}
		if (result == 0) {
			*chosen = name;
			return 0;
		}
		if (errno != EEXIST)
			return errno;
	}
	return EEXIST;
}

} // namespace player
