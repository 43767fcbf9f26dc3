// Unix domain stream sockets on Linux.

#include "UnixSocket.h"

#include <kernel/OS.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace BPrivate {

// Turns deadlines, Unix domain addresses and raw socket calls into status codes for the transport.
// Callers convert a time-out into an absolute deadline once and pass it down, so repeated waits
// and retries draw on one budget. Sockets come from unix_listen, unix_connect or unix_accept,
// non-blocking from the start. A blocking write therefore tries sendmsg first and polls through
// wait_for_fd only when the socket is full, while write_now and read_now return at once. No state
// is shared between calls; what lasts lies in the descriptors and the caller's arguments.
bigtime_t deadline_after(bigtime_t timeout)
{
	if (timeout == B_INFINITE_TIMEOUT)
		return B_INFINITE_TIMEOUT;
	if (timeout <= 0)
		return system_time();
	bigtime_t now = system_time();
	// Compares by subtraction so that now + timeout cannot overflow: with now at 100, a time-out
	// of B_INFINITE_TIMEOUT - 50 exceeds B_INFINITE_TIMEOUT - 100 and becomes infinite.
	if (timeout >= B_INFINITE_TIMEOUT - now)
		return B_INFINITE_TIMEOUT;
	return now + timeout;
}

bigtime_t timeout_until(bigtime_t deadline)
{
	if (deadline == B_INFINITE_TIMEOUT)
		return B_INFINITE_TIMEOUT;
	bigtime_t left = deadline - system_time();
	return left > 0 ? left : 0;
}

namespace {

// A socket address for `path`. Paths too long for sun_path are reached
// through the /proc link of an open descriptor of their directory, which
// `directoryFd` then holds for as long as the address is in use.
status_t make_address(const std::string& path, sockaddr_un* address, socklen_t* length,
	UniqueFd* directoryFd)
{
	memset(address, 0, sizeof(*address));
	address->sun_family = AF_UNIX;
	std::string usable = path;
	// The comparison is >= because the terminating NUL must fit in sun_path too.
	if (usable.size() >= sizeof(address->sun_path)) {
		size_t slash = path.find_last_of('/');
		if (slash == std::string::npos)
			return B_NAME_TOO_LONG;
		int fd = open(slash == 0 ? "/" : path.substr(0, slash).c_str(),
			O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (fd < 0)
			return status_from_errno(errno);
		directoryFd->Reset(fd);
		// With descriptor 7 and a path ending in "/name" this gives "/proc/self/fd/7/name". The
		// kernel resolves it through the open directory, so directoryFd has to outlive the bind or
		// connect that uses the address.
		usable = "/proc/self/fd/" + std::to_string(fd) + path.substr(slash);
		if (usable.size() >= sizeof(address->sun_path))
			return B_NAME_TOO_LONG;
	}
	memcpy(address->sun_path, usable.c_str(), usable.size() + 1);
	*length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + usable.size() + 1);
	return B_OK;
}


} // namespace

int poll_milliseconds(bigtime_t deadline)
{
	if (deadline == B_INFINITE_TIMEOUT)
		return -1;
	bigtime_t left = deadline - system_time();
	if (left <= 0)
		return 0;
	// Rounding up keeps poll from waking just before the deadline and spinning on zero waits: 1500
	// µs left gives 2 ms, where plain division would give 1. The cap below keeps the value within
	// an int.
	bigtime_t ms = (left + 999) / 1000;
	return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

status_t unix_listen(const std::string& directory, const std::string& name, UniqueFd* fd)
{
	UniqueFd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
	if (!socketFd.IsValid())
		return status_from_errno(errno);
	// The file bind makes takes the socket's own mode (less the umask), so
	// it is 0600 from the moment it appears.
	if (fchmod(socketFd.Get(), 0600) != 0)
		return status_from_errno(errno);

	// The name is this process's: a file under it was left by a process
	// that had the same id. Nobody connects before the team is in the
	// roster, which comes after this.
	std::string path = directory + "/" + name;
	// bind fails on a path that already exists, so a leftover file has to go first. The result is
	// ignored because usually there is none.
	unlink(path.c_str());
	sockaddr_un address;
	socklen_t length;
	UniqueFd directoryFd;
	status_t status = make_address(path, &address, &length, &directoryFd);
	if (status != B_OK)
		return status;
	if (bind(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
		return status_from_errno(errno);
	if (listen(socketFd.Get(), SOMAXCONN) != 0) {
		// Saved before unlink, which may overwrite errno. The file exists by now because bind has
		// succeeded.
		int error = errno;
		unlink(path.c_str());
		return status_from_errno(error);
	}
	*fd = std::move(socketFd);
	return B_OK;
}

status_t unix_connect(const std::string& path, bigtime_t deadline, UniqueFd* fd)
{
	sockaddr_un address;
	socklen_t length;
	UniqueFd directoryFd;
	status_t status = make_address(path, &address, &length, &directoryFd);
	if (status != B_OK)
		return status;

	// Each pass uses a new socket; one whose connect failed is closed at the end of its pass. The
	// deadline is looked at only when the backlog is full, so even an expired one gets a first
	// attempt.
	for (;;) {
		UniqueFd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
		if (!socketFd.IsValid())
			return status_from_errno(errno);
		if (connect(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0) {
			*fd = std::move(socketFd);
			return B_OK;
		}
		int error = errno;
		// No file, or a file with no listener behind it: both mean that the team cannot be reached
		// there, and waiting is not tried.
		if (error == ENOENT || error == ECONNREFUSED)
			return B_BAD_PORT_ID;
		if (error == EINTR)
			continue;
		if (error != EAGAIN)
			return status_from_errno(error);
		// The listener's backlog is full: try again shortly.
		if (timeout_until(deadline) == 0)
			return B_TIMED_OUT;
		snooze(min_c<bigtime_t>(1000, timeout_until(deadline)));
	}
}

status_t unix_accept(int listener, UniqueFd* fd)
{
	for (;;) {
		int accepted = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
		if (accepted >= 0) {
			fd->Reset(accepted);
			return B_OK;
		}
		// ECONNABORTED concerns just the one connection that went away while queued, so the next
		// one is tried.
		if (errno == EINTR || errno == ECONNABORTED)
			continue;
		if (errno == EAGAIN)
			return B_WOULD_BLOCK;
		return status_from_errno(errno);
	}
}

status_t unix_peer_credentials(int fd, peer_credentials* credentials)
{
	ucred peer;
	socklen_t length = sizeof(peer);
	if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
		return status_from_errno(errno);
	credentials->pid = peer.pid;
	credentials->uid = peer.uid;
	credentials->gid = peer.gid;
	return B_OK;
}

bool is_own_user(const peer_credentials& credentials)
{
	return credentials.uid == geteuid();
}

status_t wait_for_fd(int fd, short events, bigtime_t deadline)
{
	for (;;) {
		pollfd entry = {fd, events, 0};
		int milliseconds = poll_milliseconds(deadline);
		int ready = poll(&entry, 1, milliseconds);
		// Hang-ups and errors also end the wait with B_OK, as poll reports them unasked; the
		// caller's next read or write brings out the actual error.
		if (ready > 0)
			return B_OK;
		if (ready < 0) {
			if (errno == EINTR)
				continue;
			return status_from_errno(errno);
		}
		// poll can return before the deadline, since one wait is capped at 1000 s; the loop then
		// goes on. B_WOULD_BLOCK says that the last poll was given no time at all.
		if (deadline != B_INFINITE_TIMEOUT && system_time() >= deadline)
			return milliseconds == 0 ? B_WOULD_BLOCK : B_TIMED_OUT;
	}
}

status_t wait_until_readable(int fd, bigtime_t deadline)
{
	return wait_for_fd(fd, POLLIN, deadline);
}

status_t wait_for_socket(int fd, bool wantWritable, bigtime_t deadline, socket_readiness* ready)
{
	pollfd entry = {fd, static_cast<short>(POLLIN | (wantWritable ? POLLOUT : 0)), 0};
	int count = poll(&entry, 1, poll_milliseconds(deadline));
	if (count < 0)
		return errno == EINTR ? B_INTERRUPTED : status_from_errno(errno);
	if (count == 0)
		return B_TIMED_OUT;
	// A hang-up or error counts as readable so that the caller reads and learns of it there.
	ready->readable = (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
	ready->writable = (entry.revents & POLLOUT) != 0;
	return B_OK;
}

bool peer_has_closed(int fd)
{
	pollfd entry = {fd, POLLRDHUP, 0};
	int ready;
	do
		ready = poll(&entry, 1, 0);
	while (ready < 0 && errno == EINTR);
	// A poll that fails counts as closed. Unread input does not matter: only the hang-up and error
	// bits are tested.
	return ready != 0 && (ready < 0 || (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
}

void shut_down_socket(int fd)
{
	shutdown(fd, SHUT_RDWR);
}

status_t write_fully(int fd, const iovec* vectors, int count, bigtime_t deadline)
{
	size_t written;
	return write_fully(fd, vectors, count, deadline, B_INFINITE_TIMEOUT, &written);
}

namespace {

// Vectors of the caller's array, as far as they have gone out.
class ArrayVectors final : public VectorSource {
public:
	ArrayVectors(const iovec* vectors, int count)
		: fVectors(vectors),
		  fCount(count)
	{
	}

	// Leaves the position alone, so a send that was interrupted or refused can ask for the same
	// bytes again. Empty and used-up vectors are left out, which makes 0 mean that nothing
	// remains.
	int Fill(iovec* vectors, int max) override
	{
		int filled = 0;
		size_t skip = fSkip;
		for (int i = fFirst; i < fCount && filled < max; i++, skip = 0) {
			if (fVectors[i].iov_len == skip)
				continue;
			vectors[filled].iov_base = static_cast<char*>(fVectors[i].iov_base) + skip;
			vectors[filled].iov_len = fVectors[i].iov_len - skip;
			filled++;
		}
		return filled;
	}

	void Advance(size_t count) override
	{
		// With vectors of 10 and 20 bytes, Advance(15) passes the first, leaving 5 as fSkip; the
		// next Fill then starts 5 bytes into the second and offers 15.
		while (fFirst < fCount && count >= fVectors[fFirst].iov_len - fSkip) {
			count -= fVectors[fFirst].iov_len - fSkip;
			fFirst++;
			fSkip = 0;
		}
		fSkip += count;
	}

private:
	const iovec* fVectors;
	int fCount;
	int fFirst = 0;
	size_t fSkip = 0;
};

} // namespace

status_t write_fully(int fd, const iovec* vectors, int count, bigtime_t deadline,
	bigtime_t stallTimeout, size_t* written)
{
	ArrayVectors source(vectors, count);
	return write_fully(fd, source, deadline, stallTimeout, written);
}

status_t write_fully(int fd, VectorSource& source, bigtime_t deadline, bigtime_t stallTimeout,
	size_t* written)
{
	*written = 0;
	// As many as one sendmsg takes.
	iovec batch[IOV_MAX];
	for (;;) {
		int count = source.Fill(batch, IOV_MAX);
		if (count == 0)
			return B_OK;
		msghdr header = {};
		header.msg_iov = batch;
		header.msg_iovlen = static_cast<size_t>(count);
		// MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that could end the
		// process.
		ssize_t sent = sendmsg(fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (sent < 0) {
			if (errno == EINTR)
				continue;
			if (errno == EAGAIN) {
				bigtime_t waitUntil = deadline;
				// Computed anew at each full socket, so the stall limit restarts whenever bytes
				// have gone out, while the overall deadline stays fixed. The earlier of the two
				// ends the wait.
				if (stallTimeout != B_INFINITE_TIMEOUT)
					waitUntil = min_c(waitUntil, deadline_after(stallTimeout));
				status_t status = wait_for_fd(fd, POLLOUT, waitUntil);
				// wait_for_fd tells an already expired deadline apart; for a writer both cases are
				// the same time-out.
				if (status == B_WOULD_BLOCK)
					return B_TIMED_OUT;
				if (status != B_OK)
					return status;
				continue;
			}
			return errno == EPIPE || errno == ECONNRESET ? B_BUSTED_PIPE : status_from_errno(errno);
		}
		*written += static_cast<size_t>(sent);
		source.Advance(static_cast<size_t>(sent));
	}
}

status_t write_now(int fd, const void* data, size_t size, size_t* written)
{
	*written = 0;
	while (size > 0) {
		ssize_t sent = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (sent < 0) {
			if (errno == EINTR)
				continue;
			// A full socket is no error here: *written tells the caller how far it got and where
			// to resume.
			if (errno == EAGAIN)
				return B_OK;
			return errno == EPIPE || errno == ECONNRESET ? B_BUSTED_PIPE : status_from_errno(errno);
		}
		*written += static_cast<size_t>(sent);
		data = static_cast<const char*>(data) + sent;
		size -= static_cast<size_t>(sent);
	}
	return B_OK;
}

status_t read_now(int fd, void* buffer, size_t size, size_t* got)
{
	*got = 0;
	for (;;) {
		ssize_t received = recv(fd, buffer, size, MSG_DONTWAIT);
		if (received > 0) {
			*got = static_cast<size_t>(received);
			return B_OK;
		}
		// Zero bytes received means the end of the stream, so size must be above 0: a zero-length
		// read could look the same.
		if (received == 0)
			return B_BUSTED_PIPE;
		if (errno == EINTR)
			continue;
		if (errno == EAGAIN)
			return B_OK;
		return errno == ECONNRESET ? B_BUSTED_PIPE : status_from_errno(errno);
	}
}

} // namespace BPrivate
