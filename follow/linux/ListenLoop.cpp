/*
 * Keeps one counter per player and two timers, one for the earliest mark and one for polling the
 * mapping. A report or the mark timer hands counted tracks to the mapping, then sets the mark
 * timer again from the counters that remain. The first hand-over starts a series of steps, and
 * fStepPause stays above zero while it runs.
 */
#include "ListenLoop.h"

#include <support/Errors.h>

#include <systemd/sd-event.h>

#include <algorithm>

namespace follow {

namespace {

// The add-on's timer fires half a millisecond after it was told: the first
// look comes soon after, the later ones further apart.
constexpr bigtime_t kFirstStepPause = 2 * 1000;
constexpr bigtime_t kLongestStepPause = 128 * 1000;
// In microseconds; zero would select sd-event's default of 250 ms, far coarser than the first
// step's pause.
constexpr uint64_t kAccuracy = 1000;

} // namespace

ListenLoop::ListenLoop(PlaylistMapping* mapping, bigtime_t longestWait,
	std::function<void()> handedOver)
	: fMapping(mapping),
	  fLongestWait(longestWait),
	  fHandedOver(std::move(handedOver))
{
}

ListenLoop::~ListenLoop()
{
	Stop();
}

status_t ListenLoop::Start(sd_event* loop)
{
	fLoop = loop;
	if (sd_event_add_time(fLoop, &fDue, CLOCK_MONOTONIC, UINT64_MAX, kAccuracy,
			&ListenLoop::_OnDue, this)
			< 0
		|| sd_event_add_time(fLoop, &fStep, CLOCK_MONOTONIC, UINT64_MAX, kAccuracy,
			   &ListenLoop::_OnStep, this)
			< 0)
		return B_NO_MEMORY;
	sd_event_source_set_enabled(fDue, SD_EVENT_OFF);
	sd_event_source_set_enabled(fStep, SD_EVENT_OFF);
	return B_OK;
}

void ListenLoop::Stop()
{
	// The unref returns null, so the destructor can call this again after an explicit Stop.
	fDue = sd_event_source_unref(fDue);
	fStep = sd_event_source_unref(fStep);
	fLoop = nullptr;
}

bigtime_t ListenLoop::_Now() const
{
	uint64_t now = 0;
	sd_event_now(fLoop, CLOCK_MONOTONIC, &now);
	return static_cast<bigtime_t>(now);
}

void ListenLoop::Report(const Track& track)
{
	bigtime_t now = _Now();
	// A mark passed before the timer for it ran still counts.
	_TakeCounted(now);
	// Marks are taken before this erase, or a track that reached its mark just before stopping
	// would be lost.
	if (track.stopped)
		fCounters.erase(track.player);
	else
		fCounters.try_emplace(track.player, fLongestWait).first->second.Update(track, now);
	_ArmDue();
}

int ListenLoop::_OnDue(sd_event_source*, uint64_t, void* data)
{
	auto* self = static_cast<ListenLoop*>(data);
	self->_TakeCounted(self->_Now());
	self->_ArmDue();
	return 0;
}

void ListenLoop::_TakeCounted(bigtime_t now)
{
	for (auto& [player, counter] : fCounters) {
		Track counted;
		if (!counter.TakeCounted(now, &counted))
			continue;
		fMapping->Hand(counted, now);
		// A track counted during a running series waits for that series' next step, so the pause
		// is not restarted.
		if (fStepPause == 0)
			_Step(now);
	}
}

void ListenLoop::_ArmDue()
{
	bigtime_t due = B_INFINITE_TIMEOUT;
	for (const auto& [player, counter] : fCounters)
		due = std::min(due, counter.Due());
	if (due == B_INFINITE_TIMEOUT) {
		sd_event_source_set_enabled(fDue, SD_EVENT_OFF);
		return;
	}
	sd_event_source_set_time(fDue, static_cast<uint64_t>(due));
	sd_event_source_set_enabled(fDue, SD_EVENT_ONESHOT);
}

int ListenLoop::_OnStep(sd_event_source*, uint64_t, void* data)
{
	auto* self = static_cast<ListenLoop*>(data);
	self->_Step(self->_Now());
	return 0;
}

void ListenLoop::_Step(bigtime_t now)
{
	if (!fMapping->Step(now)) {
		fStepPause = 0;
		sd_event_source_set_enabled(fStep, SD_EVENT_OFF);
		fHandedOver();
		return;
	}
	// The pauses run 2, 4, 8 ms and so on, staying at 128 ms until Step returns false.
	fStepPause = fStepPause == 0 ? kFirstStepPause : std::min(fStepPause * 2, kLongestStepPause);
	sd_event_source_set_time(fStep, static_cast<uint64_t>(now + fStepPause));
	sd_event_source_set_enabled(fStep, SD_EVENT_ONESHOT);
}

} // namespace follow
