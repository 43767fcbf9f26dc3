/*
 * Turns SIGTERM and SIGINT into a flag and a byte in a pipe. Nothing reads the byte, so the pipe
 * stays readable: a signal that comes between Wait's look at the flag and its poll still ends that
 * poll at once.
 */
#include "StopSignal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace listens {

namespace {

std::atomic<bool> sStop{false};
int sWake[2] = {-1, -1};

void on_signal(int)
{
	int saved = errno;
	sStop = true;
	if (sWake[1] >= 0) {
		char byte = 1;
		// The pipe does not block, so a full one cannot hang the handler.
		[[maybe_unused]] ssize_t written = write(sWake[1], &byte, 1);
	}
	errno = saved;
}

} // namespace

void StopSignal::Install()
{
	if (pipe2(sWake, O_CLOEXEC | O_NONBLOCK) != 0)
		sWake[0] = sWake[1] = -1;
	struct sigaction action = {};
	action.sa_handler = on_signal;
	sigemptyset(&action.sa_mask);
	sigaction(SIGTERM, &action, nullptr);
	sigaction(SIGINT, &action, nullptr);
}

const std::atomic<bool>& StopSignal::Flag()
{
	return sStop;
}

bool StopSignal::Wait(double seconds)
{
	if (sStop)
		return true;
	pollfd wake = {sWake[0], POLLIN, 0};
	int milliseconds = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000 + 0.5);
	if (sWake[0] < 0) {
		usleep(static_cast<useconds_t>(milliseconds) * 1000);
		return sStop;
	}
	poll(&wake, 1, milliseconds);
	return sStop;
}

} // namespace listens
