/*
 * Adds up playing time in stretches: Update closes the running stretch and may open a new one, Due
 * tells when the sum would reach the mark, and TakeCounted claims it once.
 */
#include "ListenCounter.h"

#include <algorithm>

namespace follow {

ListenCounter::ListenCounter(bigtime_t longestWait)
	: fLongestWait(longestWait)
{
}

void ListenCounter::Update(const Track& track, bigtime_t now)
{
	if (fPlayingSince >= 0)
		fPlayed += now - fPlayingSince;
	fPlayingSince = -1;
	bool again = fCounted && track.position != kNoPosition && track.position < kStartWindow;
	// fTrack still holds the previous report here, so a change shows as a difference.
	if (track.stopped || fTrack.stopped || track.key != fTrack.key || again) {
		fPlayed = 0;
		fCounted = false;
	}
	fTrack = track;
	if (!track.stopped && !track.paused)
		fPlayingSince = now;
}

bigtime_t ListenCounter::_Mark() const
{
	return fTrack.length > 0 ? std::min(fTrack.length / 2, fLongestWait) : fLongestWait;
}

bigtime_t ListenCounter::Due() const
{
	if (fCounted || fPlayingSince < 0)
		return B_INFINITE_TIMEOUT;
	// A length of 180 s gives a mark of 90 s; with 30 s already played, it is due 60 s after
	// fPlayingSince.
	return fPlayingSince + std::max<bigtime_t>(_Mark() - fPlayed, 0);
}

bool ListenCounter::TakeCounted(bigtime_t now, Track* counted)
{
	if (fCounted || fPlayingSince < 0 || fPlayed + (now - fPlayingSince) < _Mark())
		return false;
	fCounted = true;
	*counted = fTrack;
	return true;
}

} // namespace follow
