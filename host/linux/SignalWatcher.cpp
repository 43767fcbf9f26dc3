#include "SignalWatcher.h"

#include <app/AppDefs.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace player {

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
	// A short wait so that the destructor's stop and the end of the grace
	// are seen soon.
	const timespec pause = {0, 100 * 1000 * 1000};
	bigtime_t giveUpAt = 0;
	bool quitPosted = false;
	while (!fStop) {
		int taken = sigtimedwait(&set, nullptr, &pause);
		if (taken > 0 && giveUpAt != 0) {
			fprintf(stderr,
				"SoundPlay: a second stop signal; exiting without saving what was "
				"not saved yet\n");
			_exit(kStopGraceExit);
		}
		if (taken > 0)
			giveUpAt = system_time() + kStopGrace;
		// A full queue is tried again at the next round, not waited on.
		if (giveUpAt != 0 && !quitPosted) {
			BMessage quit(B_QUIT_REQUESTED);
			quitPosted = fTarget.SendMessage(&quit, static_cast<BHandler*>(nullptr), 0) == B_OK;
		}
		if (giveUpAt != 0 && system_time() >= giveUpAt) {
			fprintf(stderr,
				"SoundPlay: not stopped %lld s after the stop signal; exiting "
				"without saving what was not saved yet\n",
				static_cast<long long>(kStopGrace / 1000000));
			_exit(kStopGraceExit);
		}
	}
}

} // namespace player
