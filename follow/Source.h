#pragma once

// Source: one kind of player the follower can follow. It watches the player
// on the event loop it is given and hands every change of what plays to its
// report function.
//
// Thread rule: made and destroyed on any thread while the loop does not run;
// everything else runs on the loop's thread.
//
// Lifecycle rules:
//  1. Start adds the source's watches to the loop, on the loop's thread,
//     before the loop runs; it fails only when the source cannot work at
//     all (a player that is not there yet is waited for, not a failure).
//  2. The destructor drops the watches, before the loop goes.

#include <support/SupportDefs.h>

#include <functional>

#include "Track.h"

typedef struct sd_event sd_event;

namespace follow {

using ReportTrack = std::function<void(const Track&)>;

class Source {
public:
	virtual ~Source() = default;
	virtual status_t Start(sd_event* loop, ReportTrack report) = 0;
};

} // namespace follow
