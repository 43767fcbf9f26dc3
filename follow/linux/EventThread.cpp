/*
 * Hosts one sd_event loop on a thread of its own. Start blocks until _Run has set up the loop, the
 * counting and the sources and has signalled an eventfd; the thread then stays in the loop until
 * Stop signals a second eventfd, whose handler exits it.
 */
#include "EventThread.h"

#include <private/kernel/ThreadName.h>
#include <support/Errors.h>

#include <systemd/sd-event.h>

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace follow {

namespace {

int on_stop(sd_event_source* source, int, uint32_t, void*)
{
	return sd_event_exit(sd_event_source_get_event(source), 0);
}

void signal_fd(int fd)
{
	uint64_t one = 1;
	while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
	}
}

} // namespace

EventThread::EventThread(std::vector<std::unique_ptr<Source>> sources, ListenLoop* listens)
	: fSources(std::move(sources)),
	  fListens(listens)
{
}

EventThread::~EventThread()
{
	Stop();
}

status_t EventThread::Start()
{
	fStopFd.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
	BPrivate::UniqueFd startedFd(eventfd(0, EFD_CLOEXEC));
	if (!fStopFd.IsValid() || !startedFd.IsValid())
		return status_from_errno(errno);
	// _Run writes this local through a pointer, so Start must not return before the signal; _Run
	// does not touch it afterwards.
	status_t started = B_ERROR;
	fThread = std::thread(&EventThread::_Run, this, &started, startedFd.Get());
	uint64_t value;
	while (read(startedFd.Get(), &value, sizeof(value)) < 0 && errno == EINTR) {
	}
	startedFd.Reset();
	if (started != B_OK)
		Stop();
	return started;
}

void EventThread::Stop()
{
	// Stop may run more than once, as after a failed Start and again from the destructor; a thread
	// already joined is skipped.
	if (fThread.joinable()) {
		signal_fd(fStopFd.Get());
		fThread.join();
	}
	fSources.clear();
	fStopFd.Reset();
}

void EventThread::_Run(status_t* started, int startedFd)
{
	BPrivate::set_thread_name("follow events");
	sd_event* loop = nullptr;
	sd_event_source* stop = nullptr;
	status_t status = B_ERROR;
	if (sd_event_new(&loop) >= 0
		&& sd_event_add_io(loop, &stop, fStopFd.Get(), EPOLLIN, on_stop, nullptr) >= 0)
		status = fListens->Start(loop);
	for (auto& source : fSources) {
		if (status == B_OK)
			status = source->Start(loop, [this](const Track& track) { fListens->Report(track); });
	}
	*started = status;
	signal_fd(startedFd);
	// A failed start skips the loop but still goes through the teardown below.
	if (status == B_OK)
		sd_event_loop(loop);
	// The sources' watches belong to the loop: they go first.
	fSources.clear();
	fListens->Stop();
	sd_event_source_unref(stop);
	sd_event_unref(loop);
}

} // namespace follow
