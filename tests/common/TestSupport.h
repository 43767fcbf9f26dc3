#pragma once

// Helpers shared by the tests. Safe from any thread unless noted.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace testing_support {

// The signatures the roster knows the player and the server by.
inline constexpr char kPlayerSignature[] = "application/x-vnd.marcone-soundplay";
inline constexpr char kServerSignature[] = "application/x-vnd.QVX.overhear.server";

// The private directory that TestMain made for this run; the machine
// directory and the XDG directories live below it.
const std::filesystem::path& run_directory();

// Removes the run directory if this process made it, unless
// OVERHEAR_KEEP_TEST_DIR is set to keep it for a look after the run.
void remove_run_directory();

// A fresh empty directory below run_directory(), or below `parent` for a test
// that needs one elsewhere, removed when destroyed. Path() is empty when it
// could not be made.
class TempDir {
public:
	TempDir();
	explicit TempDir(const std::filesystem::path& parent);
	~TempDir();
	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;

	const std::filesystem::path& Path() const { return fPath; }
	std::string operator/(const std::string& leaf) const { return (fPath / leaf).string(); }

private:
	std::filesystem::path fPath;
};

// Aborts the whole test binary with a message if it is still armed when its
// time runs out, so a hung message loop fails fast instead of hanging CI; the
// run directory goes first, as it would at a normal end.
class Watchdog {
public:
	explicit Watchdog(std::chrono::milliseconds limit, std::string what = "test");
	~Watchdog();
	Watchdog(const Watchdog&) = delete;
	Watchdog& operator=(const Watchdog&) = delete;

private:
	std::mutex fLock;
	std::condition_variable fDone;
	bool fDisarmed = false;
	std::thread fThread;
};

// Whether thread `tid` of this process is asleep in a timed futex wait, the
// way a condition variable's wait_until sleeps; a contended mutex sleeps
// without a time limit, a running thread or one gone is not asleep at all.
bool thread_sleeps_in_timed_wait(pid_t tid);

// Whether thread `tid` of this process is asleep in poll on `descriptors`
// descriptors, as a port's reader waits on its channels and its wake
// descriptor.
bool thread_sleeps_in_poll(pid_t tid, unsigned long descriptors);

// The bytes of the file at `path`; empty when it cannot be read.
std::string read_file(const std::string& path);

// Writes `bytes` to the file at `path`, making its directory first; a file
// that cannot be written fails the running test.
void write_file(const std::string& path, const std::string& bytes);

// How many times `part` stands in `text`, overlaps counted.
size_t count_of(const std::string& text, const std::string& part);

// Polls `condition` until it holds or `limit` passes; returns its last value.
template <typename Condition>
bool wait_for_condition(Condition condition,
	std::chrono::milliseconds limit = std::chrono::seconds(5))
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (!condition()) {
		if (std::chrono::steady_clock::now() >= deadline)
			return condition();
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return true;
}

} // namespace testing_support
