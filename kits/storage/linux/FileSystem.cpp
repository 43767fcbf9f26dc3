// Host file-system calls of the storage kit, on Linux.

#include "../FileSystem.h"

#include <private/support/UniqueFd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace BPrivate {

namespace {

// The flags describe whatever st describes: filled from a link-following call, isLink is false and
// the rest tell of the target. A FIFO, socket or device leaves all three flags false.
void fill_stat(const struct stat& st, node_stat* out)
{
	out->device = st.st_dev;
	out->inode = st.st_ino;
	out->isDirectory = S_ISDIR(st.st_mode);
	out->isFile = S_ISREG(st.st_mode);
	out->isLink = S_ISLNK(st.st_mode);
	out->size = st.st_size;
}

} // namespace

status_t fs_current_directory(std::string* path)
{
	std::vector<char> buffer(PATH_MAX);
	// ERANGE means the buffer is too short for the path, so it doubles and the call repeats; any
	// other error ends the search.
	while (getcwd(buffer.data(), buffer.size()) == nullptr) {
		if (errno != ERANGE)
			return status_from_errno(errno);
		buffer.resize(buffer.size() * 2);
	}
	*path = buffer.data();
	return B_OK;
}

status_t fs_passwd_home(std::string* path)
{
	long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
	// sysconf answers -1 when it has no figure to suggest. The size is just a starting point,
	// since the loop below grows it.
	std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
	struct passwd entry;
	struct passwd* found = nullptr;
	int error;
	// getpwuid_r returns its error instead of setting errno. The strings in entry lie inside
	// buffer, so pw_dir has to be copied out before buffer goes.
	while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
		buffer.resize(buffer.size() * 2);
	if (error != 0)
		return status_from_errno(error);
	// A lookup that succeeds without finding the user returns 0 and a null found, so this case is
	// told apart from an error here.
	if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
		return B_ENTRY_NOT_FOUND;
	*path = found->pw_dir;
	return B_OK;
}

status_t fs_resolve(const std::string& path, std::string* resolved)
{
	// Given a null buffer, realpath allocates the result with malloc, which is why it is freed
	// once copied. Each component of the path must exist.
	char* result = realpath(path.c_str(), nullptr);
	if (result == nullptr)
		return status_from_errno(errno);
	*resolved = result;
	free(result);
	return B_OK;
}

// One O_PATH descriptor supplies both the name and the stat data, so the two describe the same
// node even if the path is changed meanwhile. O_PATH needs no read permission on the node itself,
// and a link at the end of path is followed.
status_t fs_resolve_stat(const std::string& path, std::string* resolved, node_stat* out)
{
	// The kernel walks the path once and names what it found, where the C
	// library's realpath reads each component as a possible link.
	UniqueFd node(open(path.c_str(), O_PATH | O_CLOEXEC));
	if (!node.IsValid())
		return status_from_errno(errno);
	struct stat st;
	if (fstat(node.Get(), &st) != 0)
		return status_from_errno(errno);
	std::vector<char> name(PATH_MAX);
	// readlink adds no NUL and cuts a long name without an error, so a length equal to the
	// buffer's size counts as cut short below.
	ssize_t length =
		readlink(("/proc/self/fd/" + std::to_string(node.Get())).c_str(), name.data(), name.size());
	// Without /proc, or for a node gone from its directory meanwhile (which
	// /proc names with a suffix), the C library's way.
	if (length <= 0 || static_cast<size_t>(length) >= name.size() || name[0] != '/'
		|| st.st_nlink == 0) {
		// This way walks the path again, and then once more for the stat, so it lacks the
		// single-descriptor guarantee of the main way.
		status_t status = fs_resolve(path, resolved);
		return status == B_OK ? fs_stat(*resolved, true, out) : status;
	}
	resolved->assign(name.data(), static_cast<size_t>(length));
	fill_stat(st, out);
	return B_OK;
}

status_t fs_stat(const std::string& path, bool followLink, node_stat* out)
{
	struct stat st;
	// For a link whose target is gone, lstat still succeeds and describes the link, while stat
	// fails.
	int result = followLink ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
	if (result != 0)
		return status_from_errno(errno);
	fill_stat(st, out);
	return B_OK;
}

status_t fs_host_lstat(const std::string& path, struct stat* info)
{
	if (lstat(path.c_str(), info) != 0)
		return status_from_errno(errno);
	return B_OK;
}

status_t fs_stat(int fd, node_stat* out)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return status_from_errno(errno);
	fill_stat(st, out);
	return B_OK;
}

status_t fs_remove(const std::string& path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0)
		return status_from_errno(errno);
	// The type comes from lstat, so a link to a directory is unlinked and its target stays. rmdir
	// refuses a directory that is not empty.
	int result = S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
	return result == 0 ? B_OK : status_from_errno(errno);
}

status_t fs_rename(const std::string& from, const std::string& to, bool clobber)
{
	// With RENAME_NOREPLACE the kernel checks for an existing target and renames in one step; a
	// separate check would leave a gap in which another process could create it.
	unsigned flags = clobber ? 0 : RENAME_NOREPLACE;
	if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0)
		return B_OK;
	return status_from_errno(errno);
}

status_t fs_open_node(const std::string& path, int* fd)
{
	// Non-blocking so that a FIFO opens at once; a node is not read through.
	int result = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
	if (result < 0)
		return status_from_errno(errno);
	*fd = result;
	return B_OK;
}

// Translates the open mode to host flags, opens, and keeps the descriptor only if it is a regular
// file. For example, B_WRITE_ONLY with B_CREATE_FILE and B_ERASE_FILE becomes O_WRONLY, O_CREAT
// and O_TRUNC. On failure *fd is left as it was.
status_t fs_open_file(const std::string& path, uint32 openMode, int* fd)
{
	int flags = O_CLOEXEC | O_NOCTTY;
	switch (openMode & B_ACCESS_MODE_MASK) {
		case B_READ_ONLY:
			flags |= O_RDONLY;
			break;
		case B_WRITE_ONLY:
			flags |= O_WRONLY;
			break;
		case B_READ_WRITE:
			flags |= O_RDWR;
			break;
		default:
			return B_BAD_VALUE;
	}
	// Truncating a file opened for reading only is left undefined by POSIX.
	if ((openMode & B_ERASE_FILE) && (openMode & B_ACCESS_MODE_MASK) == B_READ_ONLY)
		return B_BAD_VALUE;
	if (openMode & B_CREATE_FILE)
		flags |= O_CREAT;
	// O_EXCL has a defined meaning for files only together with O_CREAT, so B_FAIL_IF_EXISTS alone
	// is ignored.
	if ((openMode & B_FAIL_IF_EXISTS) && (openMode & B_CREATE_FILE))
		flags |= O_EXCL;
	if (openMode & B_ERASE_FILE)
		flags |= O_TRUNC;
	if (openMode & B_OPEN_AT_END)
		flags |= O_APPEND;

	// Non-blocking so that a FIFO cannot hold the caller in open; what is
	// kept is a regular file, on which the flag changes nothing.
	UniqueFd result(open(path.c_str(), flags | O_NONBLOCK, 0666));
	if (!result.IsValid())
		return status_from_errno(errno);
	struct stat st;
	// The check is made on the open descriptor, not the path, so the node tested is the node
	// handed out.
	if (fstat(result.Get(), &st) != 0)
		return status_from_errno(errno);
	if (S_ISDIR(st.st_mode))
		return B_IS_A_DIRECTORY;
	if (!S_ISREG(st.st_mode))
		return B_BAD_TYPE;
	*fd = result.Release();
	return B_OK;
}

status_t fs_duplicate(int fd, int* copy)
{
	// Sets close-on-exec in the same step as the copy, leaving no moment for a fork and exec to
	// inherit it. Both descriptors share one file offset, so a seek on one moves the other.
	int result = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	if (result < 0)
		return status_from_errno(errno);
	*copy = result;
	return B_OK;
}

void fs_close(int fd)
{
	UniqueFd closed(fd);
}

// May return fewer bytes than asked, and 0 at the end of the file. An EINTR failure has
// transferred nothing, so repeating the call loses no data.
ssize_t fs_read(int fd, void* buffer, size_t size)
{
	ssize_t result;
	do
		result = read(fd, buffer, size);
	while (result < 0 && errno == EINTR);
	return result < 0 ? status_from_errno(errno) : result;
}

// pread leaves the descriptor's own offset alone, so this does not disturb fs_read or fs_seek on
// the same fd.
ssize_t fs_read_at(int fd, off_t position, void* buffer, size_t size)
{
	if (position < 0)
		return B_BAD_VALUE;
	ssize_t result;
	do
		result = pread(fd, buffer, size, position);
	while (result < 0 && errno == EINTR);
	return result < 0 ? status_from_errno(errno) : result;
}

// A short count is passed on as it is: a caller that needs everything written must call again for
// the rest.
ssize_t fs_write(int fd, const void* buffer, size_t size)
{
	ssize_t result;
	do
		result = write(fd, buffer, size);
	while (result < 0 && errno == EINTR);
	return result < 0 ? status_from_errno(errno) : result;
}

ssize_t fs_write_at(int fd, off_t position, const void* buffer, size_t size)
{
	if (position < 0)
		return B_BAD_VALUE;
	ssize_t result;
	do
		result = pwrite(fd, buffer, size, position);
	while (result < 0 && errno == EINTR);
	return result < 0 ? status_from_errno(errno) : result;
}

off_t fs_seek(int fd, off_t position, uint32 seekMode)
{
	int whence;
	switch (seekMode) {
		case SEEK_SET:
			whence = SEEK_SET;
			break;
		case SEEK_CUR:
			whence = SEEK_CUR;
			break;
		case SEEK_END:
			whence = SEEK_END;
			break;
		default:
			return B_BAD_VALUE;
	}
	// The result is the new offset from the start of the file. Seeking past the end of a regular
	// file is allowed and does not change its size.
	off_t result = lseek(fd, position, whence);
	return result < 0 ? status_from_errno(errno) : result;
}

status_t fs_set_size(int fd, off_t size)
{
	// Growing a file fills the new part with zero bytes; shrinking from 10 to 4 drops the last
	// six.
	if (size < 0)
		return B_BAD_VALUE;
	int result;
	do
		result = ftruncate(fd, size);
	while (result < 0 && errno == EINTR);
	return result == 0 ? B_OK : status_from_errno(errno);
}

} // namespace BPrivate
