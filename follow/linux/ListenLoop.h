#pragma once

// ListenLoop: the counting on the event loop. What the sources report goes
// to a ListenCounter per player, so two players playing at once are each
// counted; the loop wakes when a playing track reaches its mark, to hand it
// to the PlaylistMapping, and while a hand-over waits for the add-ons to
// read it. Otherwise it sets no timer.
//
// Thread rule: the event thread only, between Start and Stop.

#include <support/SupportDefs.h>

#include <functional>
#include <map>
#include <string>

#include "ListenCounter.h"
#include "PlaylistMapping.h"

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace follow {

class ListenLoop {
public:
	// `handedOver` is called on the event thread when the tracks handed
	// over have all been read by the add-ons (or waited for in vain): once
	// for a burst of them.
	ListenLoop(PlaylistMapping* mapping, bigtime_t longestWait, std::function<void()> handedOver);
	~ListenLoop();
	ListenLoop(const ListenLoop&) = delete;
	ListenLoop& operator=(const ListenLoop&) = delete;

	status_t Start(sd_event* loop);
	void Report(const Track& track);
	// Drops the timers, before the loop goes.
	void Stop();

private:
	static int _OnDue(sd_event_source*, uint64_t, void* data);
	static int _OnStep(sd_event_source*, uint64_t, void* data);

	bigtime_t _Now() const;
	void _TakeCounted(bigtime_t now);
	void _ArmDue();
	void _Step(bigtime_t now);

	PlaylistMapping* fMapping;
	const bigtime_t fLongestWait;
	// By player; a player stopped or gone has none.
	std::map<std::string, ListenCounter> fCounters;
	std::function<void()> fHandedOver;
	sd_event* fLoop = nullptr;
	sd_event_source* fDue = nullptr;
	sd_event_source* fStep = nullptr;
	bigtime_t fStepPause = 0;
};

} // namespace follow
