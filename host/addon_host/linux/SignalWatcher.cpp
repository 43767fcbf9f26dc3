/*
 * Waits for stop signals on a thread of its own, reading them from a descriptor instead of in a
 * handler. One poll loop serves the signals, the destructor's wake-up and the grace period, and
 * giveUpAt doubles as its state: zero until the first signal, the deadline afterwards.
 */
#include "SignalWatcher.h"

#include "HostName.h"

#include <app/AppDefs.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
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

SignalWatcher::SignalWatcher(BMessenger target)
	: fTarget(target)
{
	fStopFd.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
	// Started last, because _Watch polls fStopFd at once.
	fThread = std::thread([this] { _Watch(); });
}

SignalWatcher::~SignalWatcher()
{
	// Adding to the eventfd makes it readable, which ends the loop; join then waits for the
	// thread.
	uint64_t one = 1;
	while (write(fStopFd.Get(), &one, sizeof(one)) < 0 && errno == EINTR) {
	}
	fThread.join();
}

void SignalWatcher::_Watch()
{
	sigset_t set = stop_signals();
	BPrivate::UniqueFd signals(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
	pollfd watched[2] = {{signals.Get(), POLLIN, 0}, {fStopFd.Get(), POLLIN, 0}};
	// Until a signal comes the watcher sleeps; then it looks every
	// kGraceRound for the end of the grace and a queue with room again.
	constexpr int kGraceRound = 100;
	bigtime_t giveUpAt = 0;
	bool quitPosted = false;
	for (;;) {
		int ready = poll(watched, 2, giveUpAt == 0 ? -1 : kGraceRound);
		if (ready < 0 && errno != EINTR)
			break;
		// Checked before the signals, so a destructor that runs during the grace cancels the
		// forced exit.
		if ((watched[1].revents & POLLIN) != 0)
			break;
		signalfd_siginfo info;
		bool taken = (watched[0].revents & POLLIN) != 0
			&& read(signals.Get(), &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info));
		if (taken && giveUpAt != 0) {
			fprintf(stderr,
				"%s: a second stop signal; exiting without saving what was "
				"not saved yet\n",
				host_name());
			_exit(kStopGraceExit);
		}
		if (taken)
			giveUpAt = system_time() + kStopGrace;
		// A full queue is tried again at the next round, not waited on.
		if (giveUpAt != 0 && !quitPosted) {
			BMessage quit(B_QUIT_REQUESTED);
			// The zero timeout keeps a full queue from blocking the watcher; with rounds of 100 ms
			// there are about 50 tries within the 5 s grace.
			quitPosted = fTarget.SendMessage(&quit, static_cast<BHandler*>(nullptr), 0) == B_OK;
		}
		if (giveUpAt != 0 && system_time() >= giveUpAt) {
			fprintf(stderr,
				"%s: not stopped %lld s after the stop signal; exiting "
				"without saving what was not saved yet\n",
				host_name(), static_cast<long long>(kStopGrace / 1000000));
			_exit(kStopGraceExit);
		}
	}
}

} // namespace player
