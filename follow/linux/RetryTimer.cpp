/*
 * Wraps one sd-event timer that is set anew for each retry, with fPause holding the last pause
 * armed and zero meaning none since Reset.
 */
#include "RetryTimer.h"

#include <support/Errors.h>

#include <systemd/sd-event.h>

#include <algorithm>

namespace follow {

RetryTimer::RetryTimer(bigtime_t firstPause, bigtime_t longestPause, std::function<void()> retry)
	: fFirstPause(firstPause),
	  fLongestPause(longestPause),
	  fRetry(std::move(retry))
{
}

RetryTimer::~RetryTimer()
{
	sd_event_source_unref(fTimer);
}

status_t RetryTimer::Start(sd_event* loop)
{
	fLoop = loop;
	int result = sd_event_add_time(fLoop, &fTimer, CLOCK_MONOTONIC, UINT64_MAX, 0,
		&RetryTimer::_OnDue, this);
	if (result >= 0)
		result = sd_event_source_set_enabled(fTimer, SD_EVENT_OFF);
	return result < 0 ? status_from_errno(-result) : B_OK;
}

status_t RetryTimer::Arm()
{
	// With a first pause of 1 s and a longest of 5 s, successive calls give 1, 2, 4, 5 and 5 s.
	bigtime_t pause = fPause == 0 ? fFirstPause : std::min(fPause * 2, fLongestPause);
	uint64_t now = 0;
	int result = sd_event_now(fLoop, CLOCK_MONOTONIC, &now);
	if (result >= 0)
		result = sd_event_source_set_time(fTimer, now + static_cast<uint64_t>(pause));
	if (result >= 0)
		result = sd_event_source_set_enabled(fTimer, SD_EVENT_ONESHOT);
	if (result < 0)
		return status_from_errno(-result);
	// Kept only once the timer is set, so a refused Arm does not lengthen the next pause.
	fPause = pause;
	return B_OK;
}

int RetryTimer::_OnDue(sd_event_source*, uint64_t, void* data)
{
	static_cast<RetryTimer*>(data)->fRetry();
	return 0;
}

} // namespace follow
