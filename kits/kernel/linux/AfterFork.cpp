// The one pthread_atfork child handler of the kit, running the registered
// hooks.

#include <private/kernel/AfterFork.h>

#include <algorithm>
#include <atomic>
#include <pthread.h>

namespace BPrivate {

namespace {

// Fixed slots, constant-initialised: registration from any static
// initialiser works whatever the order, and the child handler allocates
// nothing.
constexpr size_t kMaxHooks = 8;
std::atomic<after_fork_hook> sHooks[kMaxHooks];
std::atomic<size_t> sHookCount{0};
std::atomic<uint32> sForkGeneration{0};

void run_in_child()
{
	sForkGeneration.fetch_add(1, std::memory_order_relaxed);
	size_t count = std::min(sHookCount.load(std::memory_order_acquire), kMaxHooks);
	for (size_t i = 0; i < count; i++) {
		// A slot counted but not yet stored was taken by a thread that the
		// fork did not copy.
		if (after_fork_hook hook = sHooks[i].load(std::memory_order_acquire))
			hook();
	}
}

const int sRegistered = pthread_atfork(nullptr, nullptr, run_in_child);

} // namespace

status_t register_after_fork(after_fork_hook hook)
{
	if (hook == nullptr)
		return B_BAD_VALUE;
	size_t slot = sHookCount.fetch_add(1, std::memory_order_acq_rel);
	if (slot >= kMaxHooks)
		return B_NO_MEMORY;
	sHooks[slot].store(hook, std::memory_order_release);
	return B_OK;
}

uint32 fork_generation()
{
	return sForkGeneration.load(std::memory_order_relaxed);
}

} // namespace BPrivate
