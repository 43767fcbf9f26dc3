// Waiting on channels and a thread's eventfd.

#include "PortWait.h"

#include "transport/linux/UnixSocket.h"

#include <kernel/OS.h>
#include <private/kernel/AfterFork.h>
#include <private/support/UniqueFd.h>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace BPrivate {

namespace {

// Lets a thread sleep until a channel has something to read, another thread signals it, or a
// deadline passes. The waiter polls an eventfd of its own beside the channel sockets; a signaller
// adds one to that eventfd, and the waiter reads it back to zero once it has fired. The fork
// generation kept beside the descriptor tells a child to make a fresh one.
struct ThreadWake {
	UniqueFd fd;
	uint32 generation = 0;
};

} // namespace

int thread_wake_descriptor()
{
	thread_local ThreadWake sWake;
	// A descriptor made under another fork generation belongs to a parent's
	// thread.
	uint32 generation = fork_generation();
	// Inherited from the parent: closing our copy leaves the parent's.
	if (sWake.fd.IsValid() && sWake.generation != generation)
		sWake.fd.Reset();
	if (!sWake.fd.IsValid()) {
		sWake.fd.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
		sWake.generation = generation;
	}
	return sWake.fd.Get();
}

void signal_wake_descriptor(int fd)
{
	uint64_t one = 1;
	while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
	}
}

void wait_for_entries(wait_entry* entries, size_t count, int wakeFd, bigtime_t deadline,
	bool* woken, bigtime_t spinUntil)
{
	*woken = false;
	pollfd small[16];
	std::vector<pollfd> large;
	pollfd* polled = small;
	// The wake descriptor takes the last slot, so 15 entries still fit on the stack and 16 need
	// the vector.
	if (count + 1 > sizeof(small) / sizeof(small[0])) {
		large.resize(count + 1);
		polled = large.data();
	}
	for (size_t i = 0; i < count; i++)
		polled[i] = {entries[i].fd, POLLIN, 0};
	polled[count] = {wakeFd, POLLIN, 0};
	int ready = 0;
	if (spinUntil > 0) {
		spinUntil = min_c(spinUntil, deadline);
		do
			ready = poll(polled, static_cast<nfds_t>(count + 1), 0);
		while (ready == 0 && system_time() < spinUntil);
	}
	if (ready == 0)
		ready = poll(polled, static_cast<nfds_t>(count + 1), poll_milliseconds(deadline));
	// A timeout or a failed poll, EINTR included, leaves the entries' ready flags as they came in.
	if (ready <= 0)
		return;
	for (size_t i = 0; i < count; i++)
		entries[i].ready = polled[i].revents != 0;
	if (polled[count].revents != 0) {
		*woken = true;
		// One read takes the whole count, so several signals before it make one wake.
		uint64_t value;
		while (read(wakeFd, &value, sizeof(value)) < 0 && errno == EINTR) {
		}
	}
}

} // namespace BPrivate
