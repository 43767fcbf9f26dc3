/*
 * Reads the wall and monotonic clocks in microseconds and sleeps against the monotonic one, so
 * setting the wall clock does not alter a snooze.
 */
#include <kernel/OS.h>

#include <cerrno>
#include <ctime>

namespace {

bigtime_t read_clock(clockid_t clock)
{
	timespec now{};
	clock_gettime(clock, &now);
	return bigtime_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

uint32 real_time_clock()
{
	return static_cast<uint32>(read_clock(CLOCK_REALTIME) / 1000000);
}

bigtime_t real_time_clock_usecs()
{
	return read_clock(CLOCK_REALTIME);
}

bigtime_t system_time()
{
	return read_clock(CLOCK_MONOTONIC);
}

status_t snooze(bigtime_t microseconds)
{
	if (microseconds <= 0)
		return B_OK;
	// An absolute deadline, so restarts after signals do not drift.
	bigtime_t deadline = system_time();
	// Saturates rather than overflowing the sum, so B_INFINITE_TIMEOUT becomes a deadline of
	// INT64_MAX.
	deadline = microseconds > INT64_MAX - deadline ? INT64_MAX : deadline + microseconds;
	timespec until{};
	until.tv_sec = static_cast<time_t>(deadline / 1000000);
	until.tv_nsec = static_cast<long>(deadline % 1000000) * 1000;
	int result;
	do {
		result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
	} while (result == EINTR);
	// clock_nanosleep returns its error number directly instead of setting errno.
	return result == 0 ? B_OK : status_from_errno(result);
}
