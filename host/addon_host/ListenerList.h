#pragma once

// The handlers that listen to the controller or to one playlist, kept as
// messengers so that a listener whose looper is gone is simply skipped.
//
// Thread rule: safe from any thread.

#include <app/Handler.h>
#include <app/Messenger.h>

#include <mutex>
#include <vector>

namespace player {

class ListenerList {
public:
	// Adds the handler once; it must belong to a looper.
	status_t Add(BHandler* handler);

	// The listeners now; those whose target is gone are dropped first.
	std::vector<BMessenger> Current();

private:
	std::mutex fLock;
	std::vector<BMessenger> fMessengers;
};

} // namespace player
