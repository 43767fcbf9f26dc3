#include "AtomicFile.h"

#include <private/storage/WholeFile.h>
#include <support/Errors.h>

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

status_t make_directories(const std::string& directory)
{
	if (directory.empty())
		return B_OK;
	struct stat st;
	if (stat(directory.c_str(), &st) == 0)
		return S_ISDIR(st.st_mode) ? B_OK : status_from_errno(ENOTDIR);
	size_t slash = directory.find_last_of('/');
	if (slash != std::string::npos && slash > 0) {
		if (status_t status = make_directories(directory.substr(0, slash)); status != B_OK)
			return status;
	}
	if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
		return status_from_errno(errno);
	return B_OK;
}

} // namespace

status_t write_file_atomically(const std::string& path, const std::string& contents)
{
	size_t slash = path.find_last_of('/');
	std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
	if (status_t status = make_directories(directory); status != B_OK)
		return status;
	return BPrivate::replace_file_atomically(path,
		path + kTemporaryMarker + std::to_string(getpid()), contents.data(), contents.size());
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
		size_t marker = name.rfind(kTemporaryMarker);
		if (marker == std::string::npos || marker == 0)
			continue;
		std::string digits = name.substr(marker + markerLength);
		if (digits.empty() || digits.size() > 9
			|| digits.find_first_not_of("0123456789") != std::string::npos)
			continue;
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

status_t rename_aside(const std::string& path, const std::string& newPath, std::string* chosen)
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
			return B_OK;
		}
		if (errno != EEXIST)
			return status_from_errno(errno);
	}
	return status_from_errno(EEXIST);
}

} // namespace player
