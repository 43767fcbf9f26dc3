#pragma once

// EventThread: the thread that runs the follower's one event loop (sd_event),
// sleeping until the player's bus or connection has something, a retry or a
// track's mark is due, or it is told to stop; idle, it costs nothing.
//
// Thread rule: Start and Stop on the application's thread; the source and
// the counting run on the event thread only.
//
// Lifecycle rules:
//  1. Start begins the thread, which starts the counting and then the
//     sources on it; it returns the first failure of their Start.
//  2. Stop (also the destructor) wakes the loop through an eventfd, joins
//     the thread and destroys the sources, and stops the counting, before
//     the loop.

#include <private/support/UniqueFd.h>
#include <support/SupportDefs.h>

#include <memory>
#include <thread>
#include <vector>

#include "Source.h"
#include "linux/ListenLoop.h"

namespace follow {

class EventThread {
public:
	// `listens` outlives this object.
	EventThread(std::vector<std::unique_ptr<Source>> sources, ListenLoop* listens);
	~EventThread();
	EventThread(const EventThread&) = delete;
	EventThread& operator=(const EventThread&) = delete;

	status_t Start();
	void Stop();

private:
	void _Run(status_t* started, int startedFd);

	std::vector<std::unique_ptr<Source>> fSources;
	ListenLoop* fListens;
	BPrivate::UniqueFd fStopFd;
	std::thread fThread;
};

} // namespace follow
