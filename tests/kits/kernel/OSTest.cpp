/*
 * Checks memory figures, system information, clocks and thread lookup against the Linux system
 * underneath. The parser is fed fixed texts, while the other tests compare live values with each
 * other or with a direct system call. The thread tests keep a worker alive while another thread
 * looks it up by name, and a forked child reports its finding through its exit status.
 */
#include <kernel/OS.h>

#include <private/kernel/ThreadName.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

TEST(MemInfoTest, ParsesTotalAndAvailable)
{
	// Values marked kB are scaled by 1024 and values without a unit are taken as bytes. In the
	// last case 18446744073709551 still fits in 64 bits, but 1024 times that does not, so the
	// product has to be checked as well as the digits.
	struct Case {
		const char* name;
		const char* text;
		status_t status;
		uint64 total;
		uint64 available;
	} cases[] = {
		{"typical",
			"MemTotal:        2048000 kB\nMemFree:          100000 kB\n"
			"MemAvailable:    1024000 kB\nBuffers:            2000 kB\n",
			B_OK, 2048000ull * 1024, 1024000ull * 1024},
		{"beyond 32 bits", "MemTotal: 67108864 kB\nMemAvailable: 8 kB\n", B_OK, 67108864ull * 1024,
			8 * 1024},
		{"no final newline, CR", "MemAvailable: 1 kB\r\nMemTotal: 2 kB", B_OK, 2048, 1024},
		{"no unit", "MemTotal: 4096\nMemAvailable: 0\n", B_OK, 4096, 0},
		{"first of repeated keys wins", "MemTotal: 2 kB\nMemTotal: 9 kB\nMemAvailable: 1 kB\n",
			B_OK, 2048, 1024},
		{"similar keys ignored", "MemTotalX: 5 kB\nMemTotal: 2 kB\nMemAvailable: 1 kB\n", B_OK,
			2048, 1024},
		{"missing available", "MemTotal: 2048 kB\nMemFree: 10 kB\n", B_BAD_DATA, 0, 0},
		{"missing total", "MemAvailable: 2048 kB\n", B_BAD_DATA, 0, 0},
		{"empty", "", B_BAD_DATA, 0, 0},
		{"not a number", "MemTotal: lots kB\nMemAvailable: 1 kB\n", B_BAD_DATA, 0, 0},
		{"negative", "MemTotal: -5 kB\nMemAvailable: 1 kB\n", B_BAD_DATA, 0, 0},
		{"odd unit", "MemTotal: 5 MB\nMemAvailable: 1 kB\n", B_BAD_DATA, 0, 0},
		{"overflow", "MemTotal: 99999999999999999999 kB\nMemAvailable: 1 kB\n", B_BAD_DATA, 0, 0},
		{"overflow on scaling", "MemTotal: 18446744073709551 kB\nMemAvailable: 1 kB\n", B_BAD_DATA,
			0, 0},
	};
	for (const Case& c : cases) {
		// A marker that no case expects as a result, so a write to the outputs on failure would
		// show.
		uint64 total = 77;
		uint64 available = 77;
		EXPECT_EQ(BPrivate::parse_meminfo(c.text, &total, &available), c.status) << c.name;
		if (c.status == B_OK) {
			EXPECT_EQ(total, c.total) << c.name;
			EXPECT_EQ(available, c.available) << c.name;
		} else {
			EXPECT_EQ(total, 77u) << c.name << ": outputs untouched on failure";
		}
	}
	uint64 value;
	// The text also lacks MemAvailable, which alone would give B_BAD_DATA; the null output pointer
	// is reported instead.
	EXPECT_EQ(BPrivate::parse_meminfo("MemTotal: 1\n", nullptr, &value), B_BAD_VALUE);
}

TEST(SystemInfoTest, DescribesThisMachine)
{
	EXPECT_EQ(get_system_info(nullptr), B_BAD_VALUE);

	system_info info;
	ASSERT_EQ(get_system_info(&info), B_OK);
	EXPECT_GT(info.max_pages, 0u);
	EXPECT_LE(info.used_pages, info.max_pages);
	EXPECT_GE(info.cpu_count, 1u);
	EXPECT_STREQ(info.kernel_name, "Linux");

	// Read after the system information, so the boot time has to lie before it.
	bigtime_t now = real_time_clock_usecs();
	EXPECT_GT(info.boot_time, 0);
	EXPECT_LT(info.boot_time, now);
	// Time since boot on the monotonic clock never exceeds the wall-clock
	// time since boot (it only falls behind across suspends); one second of
	// slack for the boot time's whole-second resolution.
	EXPECT_LE(info.boot_time + system_time(), now + 1000000);
}

TEST(ClockTest, ClocksAgreeAndMoveForward)
{
	bigtime_t before = system_time();
	uint32 seconds = real_time_clock();
	bigtime_t micros = real_time_clock_usecs();
	// The seconds were read first, so scaled up they cannot be ahead of the microseconds. Dropping
	// the fraction accounts for less than one second of difference; the rest of the two seconds
	// allows for a delay between the calls.
	EXPECT_LE(bigtime_t(seconds) * 1000000, micros);
	EXPECT_LT(micros - bigtime_t(seconds) * 1000000, 2000000);
	EXPECT_GT(seconds, 1600000000u);

	ASSERT_EQ(snooze(20000), B_OK);
	bigtime_t after = system_time();
	EXPECT_GE(after - before, 20000) << "snooze slept at least as long as asked";
	// Zero and negative times count as success, not as bad values.
	EXPECT_EQ(snooze(0), B_OK);
	EXPECT_EQ(snooze(-5), B_OK);
	EXPECT_EQ(is_computer_on_fire(), 0.0);
}

TEST(ThreadTest, FindThreadGivesKernelThreadIds)
{
	thread_id self = find_thread(nullptr);
	EXPECT_EQ(self, static_cast<thread_id>(syscall(SYS_gettid)));
	EXPECT_EQ(find_thread(nullptr), self);

	// The parent has already looked up its id, so a cached value is carried into the child, where
	// it would be wrong.
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		// The child's thread has a new id, not the parent's cached one.
		bool fresh = find_thread(nullptr) == static_cast<thread_id>(syscall(SYS_gettid));
		_exit(fresh ? 0 : 1);
	}
	int childStatus = 0;
	ASSERT_EQ(waitpid(child, &childStatus, 0), child);
	EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);

	testing_support::Watchdog watchdog(10s, "named thread");
	std::atomic<thread_id> workerId{-1};
	std::atomic<bool> done{false};
	// The name is set before the id is published, so whoever sees the id can already find the
	// name. The loop keeps the thread alive, as an ended thread could not be found.
	std::thread worker([&] {
		pthread_setname_np(pthread_self(), "oh-finder");
		workerId = find_thread(nullptr);
		while (!done)
			std::this_thread::yield();
	});
	ASSERT_TRUE(testing_support::wait_for_condition([&] { return workerId.load() != -1; }));
	EXPECT_NE(workerId.load(), self);
	EXPECT_EQ(find_thread("oh-finder"), workerId.load());
	// This name has 14 bytes and so fits the kernel's limit: the lookup fails for want of a match,
	// not because of its length.
	EXPECT_EQ(find_thread("no-such-thread"), B_NAME_NOT_FOUND);
	// The worker leaves its loop only on this flag, so it has to be set before the join.
	done = true;
	worker.join();
}

// A name past what the kernel keeps is cut to its first 15 bytes rather than
// refused.
TEST(ThreadTest, SetThreadNameCutsALongName)
{
	testing_support::Watchdog watchdog(10s, "long thread name");
	std::atomic<thread_id> workerId{-1};
	std::atomic<bool> done{false};
	std::thread worker([&] {
		BPrivate::set_thread_name("oh-namer-with-a-long-name");
		workerId = find_thread(nullptr);
		while (!done)
			std::this_thread::yield();
	});
	ASSERT_TRUE(testing_support::wait_for_condition([&] { return workerId.load() != -1; }));
	// "oh-namer-with-a" is exactly the first 15 bytes; the kernel's 16-byte field also holds the
	// terminating zero.
	EXPECT_EQ(find_thread("oh-namer-with-a"), workerId.load());
	done = true;
	worker.join();
}

} // namespace
