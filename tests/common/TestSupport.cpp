/*
 * Gives tests self-removing directories, a watchdog thread, file helpers and probes of what a
 * thread sleeps in. The probes read the thread's line in /proc/self/task and compare the system
 * call number and arguments, so they tell only about the moment of the read.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <linux/futex.h>
#include <sys/syscall.h>

namespace testing_support {

namespace {
std::atomic<unsigned> sTempCounter{0};
}

TempDir::TempDir()
{
	// The atomic increment gives each object its own number, tmp-1, tmp-2 and so on, even across
	// threads.
	fPath = run_directory() / ("tmp-" + std::to_string(++sTempCounter));
	std::filesystem::remove_all(fPath);
	std::filesystem::create_directories(fPath);
}

TempDir::TempDir(const std::filesystem::path& parent)
{
	std::string pattern = (parent / "overhear-XXXXXX").string();
	if (mkdtemp(pattern.data()) != nullptr)
		fPath = pattern;
}

TempDir::~TempDir()
{
	if (fPath.empty())
		return;
	std::error_code ignored;
	std::filesystem::remove_all(fPath, ignored);
}

bool thread_sleeps_in_timed_wait(pid_t tid)
{
	// The kernel shows the system call a blocked thread sleeps in, with its
	// arguments: futex(address, operation, value, timeout, ...).
	std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
	long number = -1;
	// A running thread's line holds the word "running" instead of a number, so the extraction
	// fails.
	if (!(file >> number) || number != SYS_futex)
		return false;
	// The call number is decimal but its arguments are hexadecimal, hence the switch to std::hex.
	unsigned long address = 0, operation = 0, value = 0, timeout = 0;
	file >> std::hex >> address >> operation >> value >> timeout;
	// The mask strips flag bits such as FUTEX_PRIVATE_FLAG from the operation; a null timeout
	// means a wait without limit.
	return file && (operation & FUTEX_CMD_MASK) == FUTEX_WAIT_BITSET && timeout != 0;
}

bool thread_sleeps_in_poll(pid_t tid, unsigned long descriptors)
{
	// poll(fds, nfds, timeout) or ppoll(fds, nfds, timeout, mask, size).
	std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
	long number = -1;
	if (!(file >> number) || (number != SYS_poll && number != SYS_ppoll))
		return false;
	unsigned long fds = 0, count = 0;
	file >> std::hex >> fds >> count;
	return file && count == descriptors;
}

Watchdog::Watchdog(std::chrono::milliseconds limit, std::string what)
{
	fThread = std::thread([this, limit, what = std::move(what)] {
		std::unique_lock<std::mutex> lock(fLock);
		// The predicate covers spurious wakeups and a disarm that came before the wait began.
		if (!fDone.wait_for(lock, limit, [this] { return fDisarmed; })) {
			std::fprintf(stderr, "watchdog: %s still running after %lld ms, aborting\n",
				what.c_str(), static_cast<long long>(limit.count()));
			// abort skips the cleanup at the end of main, so it is done here.
			remove_run_directory();
			std::abort();
		}
	});
}

Watchdog::~Watchdog()
{
	{
		// Under the lock the flag cannot change between the thread's check and its sleep, which
		// would lose the wakeup.
		std::lock_guard<std::mutex> lock(fLock);
		fDisarmed = true;
	}
	fDone.notify_all();
	// The thread uses the members, so it must end before they are destroyed.
	fThread.join();
}

std::string read_file(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
	std::error_code error;
	std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
	std::ofstream out(path, std::ios::binary);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	if (!out.good())
		ADD_FAILURE() << "could not write " << path;
}

size_t count_of(const std::string& text, const std::string& part)
{
	size_t count = 0;
	// Moving on by one finds overlaps: "aa" stands twice in "aaa", at 0 and 1.
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		count++;
	return count;
}

} // namespace testing_support
