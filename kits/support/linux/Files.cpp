// Whole writes, private directories and atomic replacement, on Linux.

#include <private/support/Files.h>
#include <private/support/UniqueFd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {

namespace {

const char kTemporaryMarker[] = ".tmp-";

status_t failure(int error, const std::string& what, std::string* why)
{
	if (why != nullptr)
		*why = what.empty() ? strerror(error) : what + ": " + strerror(error);
	return status_from_errno(error);
}

// "name" gives ".", "/name" gives "/", and "/a/name" gives "/a".
std::string directory_of(const std::string& path)
{
	size_t slash = path.find_last_of('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_directory(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// One write may take only part of the data, so the loop goes on from the first byte not yet
// written. On failure replace_file_atomically reads errno after the return, so nothing after the
// failed write may change it.
status_t write_all(int fd, const void* data, size_t size)
{
	const char* bytes = static_cast<const char*>(data);
	size_t done = 0;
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

status_t make_private_directories(const std::string& path, std::string* why)
{
	// Most calls find the directory there: one stat.
	if (path.empty() || is_directory(path))
		return B_OK;
	// Makes each leading part in turn, parents first: "/a/b" gives "/a" at 2 and "/a/b" at 4.
	// Starting at 1 skips a leading slash.
	for (size_t at = 1; at <= path.size(); at++) {
		if (at != path.size() && path[at] != '/')
			continue;
		std::string part = path.substr(0, at);
		if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
			return failure(errno, "cannot make the directory " + part, why);
	}
	// EEXIST above also covers a plain file of that name, so the result is checked once more.
	if (!is_directory(path))
		return failure(ENOTDIR, "cannot make the directory " + path, why);
	return B_OK;
}

// For "/d/x", thread 12 and process 10 this gives "/d/.x.12.tmp-10". Staying in the target's
// directory keeps the later rename within one directory, and the process id must come last because
// remove_stale_temporary_files reads it from there.
std::string temporary_file_name(const std::string& path)
{
	size_t slash = path.find_last_of('/');
	std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
	std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
	return directory + "." + leaf + "." + std::to_string(gettid()) + kTemporaryMarker
		+ std::to_string(getpid());
}

// The data is written and synced under the temporary name before the rename, so a reader of path
// finds either the old content or the whole new one.
status_t replace_file_atomically(const std::string& path, const void* data, size_t size, int mode,
	std::string* why)
{
	const std::string temporary = temporary_file_name(path);
	constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
	UniqueFd fd(open(temporary.c_str(), kFlags, static_cast<mode_t>(mode)));
	// Left by a writer of this process and thread id that was killed, or
	// planted: removed, never followed.
	if (!fd.IsValid() && errno == EEXIST && unlink(temporary.c_str()) == 0)
		fd.Reset(open(temporary.c_str(), kFlags, static_cast<mode_t>(mode)));
	if (!fd.IsValid())
		return failure(errno, "", why);
	int error = 0;
	if (status_t status = write_all(fd.Get(), data, size); status != B_OK)
		error = errno;
	else if (fsync(fd.Get()) != 0)
		error = errno;
	// Closed whatever happened before, but its error counts only when there was no earlier one, so
	// the first cause is reported.
	if (int closed = fd.Close(); error == 0)
		error = closed;
	if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
		error = errno;
	if (error != 0) {
		// The file at path is still the old one here; only the temporary goes.
		unlink(temporary.c_str());
		return failure(error, "", why);
	}
	// Makes the rename itself durable.
	UniqueFd directory(open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	// The new content is already in place, so a failed sync of the directory does not turn the
	// result into an error.
	if (directory.IsValid())
		fsync(directory.Get());
	return B_OK;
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
		// The last marker counts, as the target's own name may contain one too.
		size_t marker = name.rfind(kTemporaryMarker);
		if (marker == std::string::npos || marker == 0)
			continue;
		std::string digits = name.substr(marker + markerLength);
		// Nine digits at most, so the number fits a 32-bit pid_t.
		if (digits.empty() || digits.size() > 9
			|| digits.find_first_not_of("0123456789") != std::string::npos)
			continue;
		// Signal 0 sends nothing and only tests whether the process exists. EPERM means that it
		// does, so only ESRCH counts as gone.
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

} // namespace BPrivate

// Tries newPath, then "newPath-2" up to "newPath-1000", and never replaces an existing file.
// chosen must not be null; it is set only on success.
status_t BPrivate::set_file_aside(const std::string& path, const std::string& newPath,
	std::string* chosen)
{
	constexpr int kMostAsideNames = 1000;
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
		// Only a taken name is worth another attempt; any other error would not be cured by a new
		// name.
		if (errno != EEXIST)
			return status_from_errno(errno);
	}
	return status_from_errno(EEXIST);
}
