/*
 * Keeps a duplicate-free list of messengers and hands out copies, so callers send without holding
 * its lock.
 */
#include "ListenerList.h"

#include <algorithm>

namespace player {

status_t ListenerList::Add(BHandler* handler)
{
	status_t status;
	// Refuses a handler without a looper before the list is touched.
	BMessenger messenger(handler, nullptr, &status);
	if (status != B_OK)
		return status;
	std::lock_guard<std::mutex> guard(fLock);
	if (std::find(fMessengers.begin(), fMessengers.end(), messenger) == fMessengers.end())
		fMessengers.push_back(messenger);
	return B_OK;
}

std::vector<BMessenger> ListenerList::Current()
{
	std::lock_guard<std::mutex> guard(fLock);
	std::erase_if(fMessengers, [](const BMessenger& messenger) { return !messenger.IsValid(); });
	return fMessengers;
}

} // namespace player
