#include "Detach.h"

#include <kernel/OS.h>
#include <private/support/UniqueFd.h>
#include <support/Errors.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace player {

namespace {

constexpr bigtime_t kStartTimeout = 10 * 1000 * 1000;

// The child's end of the socket pair its parent waits on; none when not
// detached. A socket rather than a pipe: a write after the parent gave up
// fails with EPIPE instead of raising SIGPIPE.
BPrivate::UniqueFd sStartedSocket;

[[noreturn]] void exit_like(int status)
{
	_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The parent's side: one byte means started; the socket closing without one
// means the child ended before.
[[noreturn]] void wait_for_child(pid_t child, int socket)
{
	bigtime_t deadline = system_time() + kStartTimeout;
	bool closed = false;
	while (system_time() < deadline) {
		int status;
		if (closed) {
			if (waitpid(child, &status, WNOHANG) == child)
				exit_like(status);
			snooze(10 * 1000);
			continue;
		}
		pollfd watch = {socket, POLLIN, 0};
		int wait = static_cast<int>((deadline - system_time()) / 1000) + 1;
		if (poll(&watch, 1, wait) <= 0)
			continue;
		char byte;
		ssize_t got = recv(socket, &byte, 1, 0);
		if (got == 1)
			_exit(0);
		if (got == 0 || errno != EINTR)
			closed = true;
	}
	fprintf(stderr, "SoundPlay: the player did not come up within 10 seconds\n");
	_exit(1);
}

void let_go(int fd, int null)
{
	if (null >= 0)
		dup2(null, fd);
}

} // namespace

status_t detach_from_terminal()
{
	int ends[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
		fprintf(stderr, "SoundPlay: cannot go to the background: %s\n", strerror(errno));
		return B_ERROR;
	}
	BPrivate::UniqueFd parentEnd(ends[0]);
	BPrivate::UniqueFd childEnd(ends[1]);
	fflush(nullptr);
	pid_t child = fork();
	if (child < 0) {
		fprintf(stderr, "SoundPlay: cannot go to the background: %s\n", strerror(errno));
		return B_ERROR;
	}
	if (child > 0) {
		childEnd.Reset();
		wait_for_child(child, parentEnd.Get());
	}
	parentEnd.Reset();
	sStartedSocket = std::move(childEnd);
	setsid();
	BPrivate::UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
	let_go(STDIN_FILENO, null.Get());
	return B_OK;
}

void finish_detaching()
{
	if (!sStartedSocket.IsValid())
		return;
	fflush(nullptr);
	BPrivate::UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
	let_go(STDOUT_FILENO, null.Get());
	if (isatty(STDERR_FILENO))
		let_go(STDERR_FILENO, null.Get());
	null.Reset();
	char started = 1;
	while (send(sStartedSocket.Get(), &started, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
	}
	sStartedSocket.Reset();
}

} // namespace player
