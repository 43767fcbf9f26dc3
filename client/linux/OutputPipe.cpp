#include "OutputPipe.h"

#include <fcntl.h>
#include <sys/stat.h>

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

} // namespace client
