#include "OutputPipe.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

namespace client {

namespace {

// The size any user may give a pipe without privilege
// (/proc/sys/fs/pipe-max-size by default).
constexpr size_t kWidestPipe = 1024 * 1024;

} // namespace

void widen_output_pipe(int fd, size_t bytes)
{
	struct stat status;
	if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode))
		return;
	int current = fcntl(fd, F_GETPIPE_SZ);
	size_t wanted = bytes < kWidestPipe ? bytes : kWidestPipe;
	if (current < 0 || static_cast<size_t>(current) >= wanted)
		return;
	// The kernel rounds up to whole pages; a refusal (a user past the
	// pipe-user-pages limit) keeps the pipe as it is, which works the same.
	fcntl(fd, F_SETPIPE_SZ, static_cast<int>(wanted));
}

void write_line(int fd, const char* text, size_t length)
{
	char newline = '\n';
	iovec parts[2] = {{const_cast<char*>(text), length}, {&newline, 1}};
	iovec* next = parts;
	int left = 2;
	while (left > 0) {
		ssize_t written = writev(fd, next, left);
		if (written < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		size_t done = static_cast<size_t>(written);
		while (left > 0 && done >= next->iov_len) {
			done -= next->iov_len;
			next++;
			left--;
		}
		if (left > 0) {
			next->iov_base = static_cast<char*>(next->iov_base) + done;
			next->iov_len -= done;
		}
	}
}

} // namespace client
