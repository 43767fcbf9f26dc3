#include <support/Autolock.h>
#include <support/Locker.h>

#include <kernel/OS.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs fn on another thread and returns its result.
template <typename Fn> auto on_other_thread(Fn fn)
{
	// The thread is joined before the result is read, so the two threads never touch it at the
	// same time.
	decltype(fn()) result{};
	std::thread thread([&] { result = fn(); });
	thread.join();
	return result;
}

TEST(LockerTest, RecursiveLockingBelongsToOneThread)
{
	BLocker locker("test locker");
	EXPECT_STREQ(locker.Name(), "test locker");
	EXPECT_FALSE(locker.IsLocked());
	EXPECT_EQ(locker.LockingThread(), -1);

	ASSERT_TRUE(locker.Lock());
	ASSERT_EQ(locker.LockWithTimeout(0), B_OK) << "the holder may lock again";
	EXPECT_TRUE(locker.IsLocked());
	EXPECT_EQ(locker.CountLocks(), 2);
	EXPECT_EQ(locker.LockingThread(), find_thread(nullptr));

	// IsLocked asks about the calling thread, so it is false here although the test thread holds
	// the lock twice.
	EXPECT_FALSE(on_other_thread([&] { return locker.IsLocked(); }));
	EXPECT_EQ(on_other_thread([&] { return locker.LockWithTimeout(0); }), B_WOULD_BLOCK);
	// A timeout of 0 does not wait and gives B_WOULD_BLOCK. A wait of 10000 microseconds that runs
	// out gives B_TIMED_OUT.
	EXPECT_EQ(on_other_thread([&] { return locker.LockWithTimeout(10000); }), B_TIMED_OUT);

	locker.Unlock();
	EXPECT_EQ(locker.CountLocks(), 1);
	EXPECT_EQ(on_other_thread([&] { return locker.LockWithTimeout(0); }), B_WOULD_BLOCK)
		<< "still held until every Lock is matched";
	locker.Unlock();
	EXPECT_EQ(locker.CountLocks(), 0);
	EXPECT_EQ(locker.LockingThread(), -1);

	EXPECT_EQ(on_other_thread([&] {
		status_t status = locker.LockWithTimeout(0);
		// The same thread has to give the lock back, since it ends right after this.
		if (status == B_OK)
			locker.Unlock();
		return status;
	}),
		B_OK);
}

TEST(LockerTest, WaiterGetsTheLockWhenItIsReleased)
{
	testing_support::Watchdog watchdog(10s, "locker hand-over");
	BLocker locker;
	ASSERT_TRUE(locker.Lock());
	std::atomic<bool> acquired{false};
	std::thread waiter([&] {
		if (locker.Lock()) {
			acquired = true;
			locker.Unlock();
		}
	});
	EXPECT_FALSE(acquired) << "the waiter got in while the lock was held";
	locker.Unlock();
	waiter.join();
	EXPECT_TRUE(acquired);
}

TEST(LockerTest, ExcludesOtherThreads)
{
	testing_support::Watchdog watchdog(20s, "locker contention");
	BLocker locker;
	int counter = 0; // guarded by locker only
	constexpr int kThreads = 4;
	constexpr int kRounds = 5000;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back([&] {
			for (int i = 0; i < kRounds; i++) {
				BAutolock lock(locker);
				ASSERT_TRUE(lock.IsLocked());
				// A second lock inside the first, taken through the pointer constructor, so each
				// round also goes through a nested lock and release.
				BAutolock again(&locker);
				counter++;
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	// 4 threads of 5000 rounds make 20000. An increment lost between two threads would leave the
	// count short.
	EXPECT_EQ(counter, kThreads * kRounds);
	EXPECT_EQ(locker.CountLocks(), 0);
}

// Stands in for a looper: locking fails once it is gone.
struct FakeLockable {
	bool canLock = true;
	int locks = 0;
	int unlocks = 0;
	bool Lock()
	{
		if (!canLock)
			return false;
		locks++;
		return true;
	}
	void Unlock() { unlocks++; }
};

TEST(AutolockTest, UnlocksOnlyWhatItLocked)
{
	FakeLockable object;
	{
		BAutolock lock(&object);
		EXPECT_TRUE(lock.IsLocked());
		lock.Unlock();
		EXPECT_FALSE(lock.IsLocked());
	}
	EXPECT_EQ(object.locks, 1);
	EXPECT_EQ(object.unlocks, 1) << "an early Unlock is not repeated at the end of scope";

	// A lock that was refused must not be released, so the count of unlocks stays at 1.
	object.canLock = false;
	{
		BAutolock lock(object);
		EXPECT_FALSE(lock.IsLocked());
	}
	EXPECT_EQ(object.unlocks, 1);

	// The pointer needs a type for the constructor to accept it. With nothing to lock, the guard
	// reports that it is not locked.
	FakeLockable* none = nullptr;
	BAutolock nothing(none);
	EXPECT_FALSE(nothing.IsLocked());

	BLocker locker;
	{
		BAutolock lock(&locker);
		EXPECT_TRUE(locker.IsLocked());
	}
	EXPECT_FALSE(locker.IsLocked());
}

} // namespace
