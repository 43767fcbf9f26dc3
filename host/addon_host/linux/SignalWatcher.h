#pragma once

// Turns SIGTERM and SIGINT into a quit request to the application, so a
// signal ends the player as cleanly as its quit command does, and ends the
// process itself when that clean stop does not come in time.
//
// Thread rule: construct and destroy on the main thread.
//
// Rules:
//  1. block_stop_signals() runs first in main, before any thread exists, so
//     every thread inherits the mask and only the watcher takes the signals.
//  2. The watcher posts one B_QUIT_REQUESTED at the first signal, without
//     waiting for room in the application's queue. Before the first signal
//     it sleeps until one comes (or the destructor wakes it): no wake-ups
//     of its own.
//  3. The stop must not hang on a thread that never comes back (an add-on
//     looper stuck in a call): if the process still runs kStopGrace after
//     the first signal, or a second signal comes, the watcher says so on
//     standard error and ends the process with kStopGraceExit, without the
//     saves that had not happened yet. So the watcher lives until everything
//     that may wait at a stop (the application's destruction too) is done.

#include <app/Messenger.h>
#include <kernel/OS.h>
#include <private/support/UniqueFd.h>

#include <thread>

namespace player {

inline constexpr bigtime_t kStopGrace = 5 * 1000 * 1000;
inline constexpr int kStopGraceExit = 1;

void block_stop_signals();

class SignalWatcher {
public:
	explicit SignalWatcher(BMessenger target);
	~SignalWatcher();
	SignalWatcher(const SignalWatcher&) = delete;
	SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
	void _Watch();

	BMessenger fTarget;
	// Written by the destructor to end the watch.
	BPrivate::UniqueFd fStopFd;
	std::thread fThread;
};

} // namespace player
