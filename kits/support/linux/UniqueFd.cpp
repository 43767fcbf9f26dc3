// The descriptor owner, on Linux.

#include <private/support/UniqueFd.h>

#include <cerrno>
#include <unistd.h>

namespace BPrivate {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
	if (this != &other)
		Reset(other.Release());
	return *this;
}

int UniqueFd::Release()
{
	int fd = fFd;
	fFd = -1;
	return fd;
}

void UniqueFd::Reset(int fd)
{
	if (fFd >= 0)
		close(fFd);
	fFd = fd;
}

int UniqueFd::Close()
{
	int fd = Release();
	if (fd < 0)
		return 0;
	// Linux frees the descriptor even when close() fails: never again.
	return close(fd) == 0 ? 0 : errno;
}

} // namespace BPrivate
