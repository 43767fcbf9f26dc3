#include "Detach.h"

#include <kernel/OS.h>
#include <support/Errors.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace player {

namespace {

constexpr bigtime_t kStartTimeout = 10 * 1000 * 1000;

} // namespace

status_t detach_from_terminal(bool (*ready)(team_id child))
{
	pid_t child = fork();
	if (child < 0) {
		fprintf(stderr, "SoundPlay: cannot go to the background: %s\n", strerror(errno));
		return B_ERROR;
	}
	if (child == 0) {
		setsid();
		// Standard input, and outputs that are no terminal (a pipe would keep
		// whoever reads it waiting for the player to end), go to /dev/null.
		int null = open("/dev/null", O_RDWR | O_CLOEXEC);
		if (null >= 0) {
			dup2(null, STDIN_FILENO);
			if (!isatty(STDOUT_FILENO))
				dup2(null, STDOUT_FILENO);
			if (!isatty(STDERR_FILENO))
				dup2(null, STDERR_FILENO);
			close(null);
		}
		return B_OK;
	}

	bigtime_t deadline = system_time() + kStartTimeout;
	while (system_time() < deadline) {
		int status;
		if (waitpid(child, &status, WNOHANG) == child)
			_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
		if (ready(child))
			_exit(0);
		snooze(10 * 1000);
	}
	fprintf(stderr, "SoundPlay: the player did not come up in time\n");
	_exit(1);
}

} // namespace player
