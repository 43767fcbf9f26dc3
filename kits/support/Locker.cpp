/*
 * Implements a lock that its holder may take again. fOwner and fCount record who holds it and how
 * deeply, with -1 as the owner of a free lock. fMutex guards just those fields for a moment, and
 * threads that must wait sleep on fReleased until Unlock() brings the count back to zero.
 */
#include <support/Locker.h>

#include <kernel/OS.h>

#include <cassert>
#include <chrono>

namespace {

// One hundred years of 365 days, in microseconds. Starting from bigtime_t keeps the product out of
// int, where it would overflow.
constexpr bigtime_t kForever = bigtime_t(100) * 365 * 24 * 3600 * 1000000;

} // namespace

BLocker::BLocker()
	: BLocker("some BLocker", true)
{
}

BLocker::BLocker(const char* name)
	: BLocker(name, true)
{
}

BLocker::BLocker(bool benaphoreStyle)
	: BLocker("some BLocker", benaphoreStyle)
{
}

// benaphoreStyle only chose an implementation on the original platform; the
// behaviour is the same either way.
BLocker::BLocker(const char* name, bool)
	: fName(name == nullptr ? "" : name)
{
}

BLocker::~BLocker() = default;

bool BLocker::Lock()
{
	return LockWithTimeout(B_INFINITE_TIMEOUT) == B_OK;
}

status_t BLocker::LockWithTimeout(bigtime_t timeout)
{
	thread_id self = find_thread(nullptr);
	std::unique_lock<std::mutex> guard(fMutex);
	// Nested locking needs as many Unlock() calls: lock, lock, unlock, unlock takes the count
	// through 1, 2, 1, 0.
	if (fOwner == self) {
		fCount++;
		return B_OK;
	}
	auto isFree = [this] { return fOwner == -1; };
	if (!isFree()) {
		// A timeout of zero or less only tries the lock.
		if (timeout <= 0)
			return B_WOULD_BLOCK;
		// Waits of more than a few years are waits for ever (and would
		// overflow the clock's arithmetic).
		if (timeout >= kForever)
			fReleased.wait(guard, isFree);
		else if (!fReleased.wait_for(guard, std::chrono::microseconds(timeout), isFree))
			return B_TIMED_OUT;
	}
	fOwner = self;
	fCount = 1;
	return B_OK;
}

void BLocker::Unlock()
{
	std::lock_guard<std::mutex> guard(fMutex);
	assert(fOwner == find_thread(nullptr) && "BLocker unlocked by a thread that does not hold it");
	if (fOwner != find_thread(nullptr))
		return;
	if (--fCount == 0) {
		fOwner = -1;
		// One wakeup is enough, since only one waiter can become the owner.
		fReleased.notify_one();
	}
}

// Asks whether the calling thread holds the lock, not whether any thread does.
bool BLocker::IsLocked() const
{
	std::lock_guard<std::mutex> guard(fMutex);
	return fOwner == find_thread(nullptr);
}

thread_id BLocker::LockingThread() const
{
	std::lock_guard<std::mutex> guard(fMutex);
	return fOwner;
}

int32 BLocker::CountLocks() const
{
	std::lock_guard<std::mutex> guard(fMutex);
	return fCount;
}
