#pragma once

// EventThread: the thread that runs the follower's one event loop (sd_event),
// sleeping until the player's bus or connection has something, a retry is
// due, or it is told to stop; idle, it costs nothing.
//
// Thread rule: Start and Stop on the application's thread; the source and
// the report run on the event thread only.
//
// Lifecycle rules:
//  1. Start begins the thread, which starts the source on it; it returns
//     what the source's Start returned.
//  2. Stop (also the destructor) wakes the loop through an eventfd, joins
//     the thread and destroys the source before the loop.

#include <support/SupportDefs.h>

#include <memory>
#include <thread>

#include "Source.h"

namespace follow {

class EventThread {
public:
	EventThread(std::unique_ptr<Source> source, ReportTrack report);
	~EventThread();
	EventThread(const EventThread&) = delete;
	EventThread& operator=(const EventThread&) = delete;

	status_t Start();
	void Stop();

private:
	void _Run(status_t* started, int startedFd);

	std::unique_ptr<Source> fSource;
	ReportTrack fReport;
	int fStopFd = -1;
	std::thread fThread;
};

} // namespace follow
