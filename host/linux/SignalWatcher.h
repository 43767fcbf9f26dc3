#pragma once

// Turns SIGTERM and SIGINT into a quit request to the application, so a
// signal ends the player as cleanly as its quit command does.
//
// Thread rule: construct and destroy on the main thread.
//
// Rules:
//  1. block_stop_signals() runs first in main, before any thread exists, so
//     every thread inherits the mask and only the watcher takes the signals.
//  2. The watcher posts one B_QUIT_REQUESTED per signal to the messenger.

#include <app/Messenger.h>

#include <atomic>
#include <thread>

namespace BPrivate {

void block_stop_signals();
// Undoes the block (for a process that will not watch them).
void unblock_stop_signals();

class SignalWatcher {
public:
	explicit SignalWatcher(BMessenger target);
	~SignalWatcher();
	SignalWatcher(const SignalWatcher&) = delete;
	SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
	void _Watch();

	BMessenger fTarget;
	std::atomic<bool> fStop{false};
	std::thread fThread;
};

} // namespace BPrivate
