#pragma once

// How a port's reader waits on its channels: poll on their sockets and on
// the reading thread's own wake descriptor (an eventfd).
//
// Thread rule: thread_wake_descriptor belongs to the calling thread; the
// other functions are safe from any thread.

#include <private/kernel/AfterFork.h>
#include <support/SupportDefs.h>

#include <cstddef>

namespace BPrivate {

struct wait_entry {
	int fd = -1;
	bool ready = false; // readable, hung up or failed: worth a read
};

// The calling thread's wake descriptor, made on first use, closed when the
// thread ends and made anew in a child after fork. -1 when none can be made.
int thread_wake_descriptor();

// Wakes the thread that waits with `fd`. Never blocks.
void signal_wake_descriptor(int fd);

// Waits until an entry is ready, `wakeFd` is signalled or `deadline` passes
// (system_time() clock, B_INFINITE_TIMEOUT for none). Marks the ready
// entries; *woken tells whether the wake descriptor fired (it is drained).
// Until `spinUntil` it asks without sleeping, so that an answer due within
// microseconds costs no wake-up.
void wait_for_entries(wait_entry* entries, size_t count, int wakeFd, bigtime_t deadline,
	bool* woken, bigtime_t spinUntil = 0);

} // namespace BPrivate
