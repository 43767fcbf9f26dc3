#include "SignalWatcher.h"

#include <app/AppDefs.h>

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace BPrivate {

namespace {

sigset_t stop_signals()
{
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGTERM);
	sigaddset(&set, SIGINT);
	return set;
}

} // namespace

void block_stop_signals()
{
	sigset_t set = stop_signals();
	pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_stop_signals()
{
	sigset_t set = stop_signals();
	pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(BMessenger target)
	: fTarget(target)
{
	fThread = std::thread([this] { _Watch(); });
}

SignalWatcher::~SignalWatcher()
{
	fStop = true;
	fThread.join();
}

void SignalWatcher::_Watch()
{
	sigset_t set = stop_signals();
	// A short wait so that the destructor's stop is seen soon.
	const timespec pause = {0, 100 * 1000 * 1000};
	while (!fStop) {
		if (sigtimedwait(&set, nullptr, &pause) > 0)
			fTarget.SendMessage(B_QUIT_REQUESTED);
	}
}

} // namespace BPrivate
