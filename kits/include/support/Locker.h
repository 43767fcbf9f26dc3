#pragma once

// BLocker: a recursive lock with an owner thread. The thread that holds it
// may lock it again; it is free once every Lock has been matched by an Unlock.
//
// Thread rule: safe from any thread.
//
// Rules:
//  1. Only the owning thread may call Unlock (anything else is a bug).
//  2. A locker must not be destroyed while it is held or while a thread waits
//     for it; objects that can vanish under a waiting thread (loopers) check
//     their own liveness before locking.

#include <support/SupportDefs.h>

#include <condition_variable>
#include <mutex>

class BLocker {
public:
	BLocker();
	explicit BLocker(const char* name);
	BLocker(const char* name, bool benaphoreStyle);
	explicit BLocker(bool benaphoreStyle);
	~BLocker();

	BLocker(const BLocker&) = delete;
	BLocker& operator=(const BLocker&) = delete;

	// Waits as long as it takes; true once the caller holds the lock.
	bool Lock();
	// B_OK once locked; B_WOULD_BLOCK (timeout <= 0) or B_TIMED_OUT when the
	// lock stays held by another thread. The timeout is relative, in µs.
	status_t LockWithTimeout(bigtime_t timeout);
	void Unlock();

	const char* Name() const { return fName; }
	// True when the calling thread holds the lock.
	bool IsLocked() const;
	// The holding thread, or -1 when free.
	thread_id LockingThread() const;
	// How many times the holder has locked it (0 when free).
	int32 CountLocks() const;

private:
	mutable std::mutex fMutex;
	std::condition_variable fReleased;
	const char* fName;
	thread_id fOwner = -1;
	int32 fCount = 0;
};
