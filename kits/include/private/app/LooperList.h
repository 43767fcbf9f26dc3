#pragma once

// The team's live loopers, by pointer and by port, each with its lock. A
// lock is shared (shared_ptr), so a thread that waits for a looper's lock
// while the looper is being deleted wakes up safely and sees that it is gone.
// Thread rule: safe from any thread (one mutex).

#include <support/SupportDefs.h>

#include <memory>

class BLocker;
class BLooper;

namespace BPrivate {

class LooperList {
public:
	static void Add(BLooper* looper, port_id port, std::shared_ptr<BLocker> lock);
	static void Remove(BLooper* looper);
	static void SetThread(BLooper* looper, thread_id thread);

	// The thread running the looper of `port`, -1 when none.
	static thread_id ThreadForPort(port_id port);

	// Locks a looper that may be deleted meanwhile: B_BAD_VALUE when it is
	// not (or no longer) alive, or the lock's time-out status.
	static status_t LockLooper(BLooper* looper, bigtime_t timeout);
	// The same for the looper that reads `port`; gives the looper on success.
	static status_t LockLooperOfPort(port_id port, bigtime_t timeout, BLooper** looper);

	// The looper that reads `port` (only safe to use under its lock).
	static BLooper* LooperForPort(port_id port);
};

} // namespace BPrivate
