#include "TestSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace testing_support {

namespace {
std::atomic<unsigned> sTempCounter{0};
}

TempDir::TempDir()
{
	fPath = RunDirectory() / ("tmp-" + std::to_string(++sTempCounter));
	std::filesystem::remove_all(fPath);
	std::filesystem::create_directories(fPath);
}

TempDir::~TempDir()
{
	std::error_code ignored;
	std::filesystem::remove_all(fPath, ignored);
}

Watchdog::Watchdog(std::chrono::milliseconds limit, std::string what)
{
	fThread = std::thread([this, limit, what = std::move(what)] {
		std::unique_lock<std::mutex> lock(fLock);
		if (!fDone.wait_for(lock, limit, [this] { return fDisarmed; })) {
			std::fprintf(stderr, "watchdog: %s still running after %lld ms, aborting\n",
				what.c_str(), static_cast<long long>(limit.count()));
			std::abort();
		}
	});
}

Watchdog::~Watchdog()
{
	{
		std::lock_guard<std::mutex> lock(fLock);
		fDisarmed = true;
	}
	fDone.notify_all();
	fThread.join();
}

} // namespace testing_support
