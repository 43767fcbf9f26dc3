// ppoll on inotify, a pidfd and an eventfd.

#include "ChangeWait.h"

#include "Process.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace BPrivate {

ChangeWait::ChangeWait()
{
	fWake.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
	fInit = fWake.IsValid() ? B_OK : status_from_errno(errno);
}

status_t ChangeWait::WatchTeam(team_id team, uint64 incarnation)
{
	StopWatchingTeam();
	return open_team_end(team, incarnation, &fTeamEnd);
}

void ChangeWait::StopWatchingTeam()
{
	fTeamEnd.Reset();
}

status_t ChangeWait::Wait(bigtime_t deadline, uint32* what)
{
	*what = 0;
	// A descriptor of -1 (nothing watched) is left out by the kernel.
	struct pollfd fds[3] = {{fChanges.Descriptor(), POLLIN, 0}, {fTeamEnd.Get(), POLLIN, 0},
		{fWake.Get(), POLLIN, 0}};
	for (;;) {
		struct timespec left;
		struct timespec* limit = nullptr;
		if (deadline != B_INFINITE_TIMEOUT) {
			bigtime_t remaining = std::max<bigtime_t>(deadline - system_time(), 0);
			left.tv_sec = static_cast<time_t>(remaining / 1000000);
			left.tv_nsec = static_cast<long>(remaining % 1000000) * 1000;
			limit = &left;
		}
		int ready = ppoll(fds, 3, limit, nullptr);
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready < 0)
			return status_from_errno(errno);
		if (ready == 0)
			return B_OK;
		break;
	}
	if (fds[0].revents != 0)
		*what |= kChanged;
	if (fds[1].revents != 0)
		*what |= kTeamEnded;
	if (fds[2].revents != 0) {
		uint64_t count;
		// Reset, so that the next Wait sleeps again until the next Wake.
		while (read(fWake.Get(), &count, sizeof(count)) < 0 && errno == EINTR) {
		}
		*what |= kWoken;
	}
	return B_OK;
}

void ChangeWait::Wake()
{
	uint64_t one = 1;
	while (write(fWake.Get(), &one, sizeof(one)) < 0 && errno == EINTR) {
	}
}

} // namespace BPrivate
