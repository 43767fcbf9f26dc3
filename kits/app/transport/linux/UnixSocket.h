#pragma once

// Unix domain stream sockets for the transport: listening, connecting, peer
// credentials, waiting, shutting down and reads and writes bounded by a
// deadline. Every system call of the transport's protocol is made here.
//
// Thread rule: the functions are safe from any thread. Every socket made here is non-blocking and close-on-exec;
// waiting is done with poll against a deadline on the system_time() clock
// (B_INFINITE_TIMEOUT: no deadline).

#include <private/support/UniqueFd.h>
#include <support/SupportDefs.h>

#include <string>
#include <sys/types.h>
#include <sys/uio.h>

namespace BPrivate {

struct peer_credentials {
	pid_t pid = -1;
	uid_t uid = static_cast<uid_t>(-1);
	gid_t gid = static_cast<gid_t>(-1);
};

// The absolute deadline `timeout` µs from now; B_INFINITE_TIMEOUT (and any
// time-out that would overflow) stays infinite, negative counts as 0.
bigtime_t deadline_after(bigtime_t timeout);
// The time-out left until `deadline` (0 when it has passed).
bigtime_t timeout_until(bigtime_t deadline);

// Binds a listening socket to `directory`/`name`. The socket is bound under
// a temporary name, made private (0600) and then renamed into place, so a
// connecting peer never sees a half-made socket and a stale file of an
// earlier process with the same name is replaced in one step.
status_t unix_listen(const std::string& directory, const std::string& name, UniqueFd* fd);

// Connects to the socket at `path` before `deadline`. B_BAD_PORT_ID when
// nothing listens there (no file, or a stale one).
status_t unix_connect(const std::string& path, bigtime_t deadline, UniqueFd* fd);

// Accepts one pending connection; B_WOULD_BLOCK when none is waiting.
status_t unix_accept(int listener, UniqueFd* fd);

// The credentials the kernel recorded for the peer when it connected.
status_t unix_peer_credentials(int fd, peer_credentials* credentials);
// Whether the peer runs as this process's effective user.
bool is_own_user(const peer_credentials& credentials);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or `deadline`
// passes (B_TIMED_OUT, or B_WOULD_BLOCK for a deadline already gone).
status_t wait_for_fd(int fd, short events, bigtime_t deadline);
// wait_for_fd for input, for callers that do not name poll's events.
status_t wait_until_readable(int fd, bigtime_t deadline);

struct socket_readiness {
	// Input, the end of the stream or an error is there to be read.
	bool readable = false;
	bool writable = false;
};

// Waits once until `fd` is readable or, when `wantWritable`, writable, or
// `deadline` passes: B_OK with *ready filled in, B_TIMED_OUT, B_INTERRUPTED
// when a signal cut the wait short (the caller decides whether to go on),
// or the error.
status_t wait_for_socket(int fd, bool wantWritable, bigtime_t deadline, socket_readiness* ready);

// Whether the peer has closed its end or the socket failed; never waits.
bool peer_has_closed(int fd);

// Ends both directions of the stream, which wakes every wait on it; the
// descriptor stays open for its owner to close.
void shut_down_socket(int fd);

// The time left until `deadline` as poll's time-out: -1 for none, rounded
// up to whole milliseconds, at most 1000 s.
int poll_milliseconds(bigtime_t deadline);

// Writes all the bytes of the vectors before `deadline`. B_TIMED_OUT when
// time runs out (the stream is then unusable: part of a frame may be out),
// B_BUSTED_PIPE when the peer has gone. Never raises SIGPIPE.
status_t write_fully(int fd, const iovec* vectors, int count, bigtime_t deadline);
// The same, also giving up with B_TIMED_OUT when the socket takes nothing
// for `stallTimeout`; *written counts the bytes that went out either way.
status_t write_fully(int fd, const iovec* vectors, int count, bigtime_t deadline,
	bigtime_t stallTimeout, size_t* written);

// Where a gathered write takes its bytes from, in order, however many
// vectors they lie in.
class VectorSource {
public:
	virtual ~VectorSource() = default;
	// Up to `max` vectors of the bytes still to go; 0 once all went out.
	virtual int Fill(iovec* vectors, int max) = 0;
	// The next `count` bytes went out.
	virtual void Advance(size_t count) = 0;
};

// write_fully of everything `source` gives, as many vectors a call as the
// system takes.
status_t write_fully(int fd, VectorSource& source, bigtime_t deadline, bigtime_t stallTimeout,
	size_t* written);

// Writes what the socket takes now, without waiting; *written is the number
// of bytes taken (0 when the socket is full).
status_t write_now(int fd, const void* data, size_t size, size_t* written);

// Reads what is there now, without waiting: *got is 0 when nothing is
// waiting; B_BUSTED_PIPE at the end of the stream.
status_t read_now(int fd, void* buffer, size_t size, size_t* got);

} // namespace BPrivate
