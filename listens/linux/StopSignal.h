#pragma once

// SIGTERM and SIGINT as a request to stop: the handler sets a flag and wakes
// whoever waits, and the tool ends between steps (the request in flight is
// abandoned, the files are left whole).
// Thread rule: Install once from main's thread before other threads start;
// Requested() and Wait() from any thread.

#include <atomic>

namespace listens {

class StopSignal {
public:
	static void Install();
	static const std::atomic<bool>& Flag();
	static bool Requested() { return Flag().load(); }
	// Sleeps `seconds` or until a stop is requested; true when it is.
	static bool Wait(double seconds);
};

} // namespace listens
