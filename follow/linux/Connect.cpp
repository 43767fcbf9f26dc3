/*
 * Starts stream connections on non-blocking sockets and later reads their outcome;
 * begin_connect_unix only builds the address and leaves the rest to begin_connect.
 */
#include "Connect.h"

#include <private/support/UniqueFd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/un.h>
#include <unistd.h>

namespace follow {

int begin_connect(const sockaddr* address, socklen_t size)
{
	BPrivate::UniqueFd fd(socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
	if (!fd.IsValid())
		return -1;
	if (connect(fd.Get(), address, size) == 0 || errno == EINPROGRESS || errno == EAGAIN)
		return fd.Release();
	// Closing the socket may change errno, so the error from connect is kept across it.
	int error = errno;
	fd.Reset();
	errno = error;
	return -1;
}

int begin_connect_unix(const std::string& path)
{
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	if (path.empty() || path.size() >= sizeof(address.sun_path)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	memcpy(address.sun_path, path.data(), path.size());
	socklen_t size = sizeof(address);
	if (path[0] == '@') {
		address.sun_path[0] = '\0';
		// Each byte the size covers belongs to an abstract name, so the size ends right after it:
		// "@bus" gives the offset plus 4.
		size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
	}
	return begin_connect(reinterpret_cast<const sockaddr*>(&address), size);
}

int connect_result(int fd)
{
	int error = 0;
	socklen_t size = sizeof(error);
	if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
		return errno;
	return error;
}

} // namespace follow
