#include <kernel/OS.h>
#include <private/support/UniqueFd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/timerfd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

status_t read_file(const char* path, std::string* text)
{
	std::ifstream file(path);
	if (!file)
		return status_from_errno(errno != 0 ? errno : ENOENT);
	std::ostringstream contents;
	contents << file.rdbuf();
	*text = contents.str();
	return B_OK;
}

// "btime <seconds>" from /proc/stat, in µs; 0 when it cannot be read.
bigtime_t boot_time_from_stat()
{
	std::string text;
	if (read_file("/proc/stat", &text) != B_OK)
		return 0;
	size_t at = text.find("\nbtime ");
	if (at == std::string::npos)
		return 0;
	const char* start = text.data() + at + 7;
	int64 seconds = 0;
	auto [end, error] = std::from_chars(start, text.data() + text.size(), seconds);
	if (error != std::errc() || seconds <= 0)
		return 0;
	return seconds * 1000000;
}

// The kernel's record of the boot, read again only after the wall clock was
// set: /proc/stat gives the moment as the wall clock now counts back to the
// boot, which moves only when the clock is set, and a timer armed to be
// cancelled by that (TFD_TIMER_CANCEL_ON_SET) tells when it was. Without
// such a timer every call reads /proc/stat.
// Used under its own lock, from any thread.
class KeptBootTime {
public:
	bigtime_t Get()
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fBootTime != 0 && !_ClockWasSet())
			return fBootTime;
		// Armed before the read, so a setting after it is seen next time.
		fBootTime = 0;
		bool armed = _Arm();
		bigtime_t bootTime = boot_time_from_stat();
		if (armed)
			fBootTime = bootTime;
		return bootTime;
	}

private:
	bool _ClockWasSet()
	{
		uint64_t expirations;
		return read(fClockSet.Get(), &expirations, sizeof(expirations)) >= 0 || errno != EAGAIN;
	}

	bool _Arm()
	{
		if (!fClockSet.IsValid())
			fClockSet.Reset(timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
		if (!fClockSet.IsValid())
			return false;
		// Far off, so it never fires: only a setting of the clock ends it.
		itimerspec never{};
		never.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
		return timerfd_settime(fClockSet.Get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &never,
				   nullptr)
			== 0;
	}

	std::mutex fLock;
	bigtime_t fBootTime = 0; // 0: read it again
	BPrivate::UniqueFd fClockSet;
};

// Never destroyed, so a call during the process's exit still finds it.
KeptBootTime& kept_boot_time()
{
	static KeptBootTime* kept = new KeptBootTime;
	return *kept;
}

bigtime_t boot_time_from_clocks()
{
	timespec sinceBoot{};
	clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
	return real_time_clock_usecs()
		- (bigtime_t(sinceBoot.tv_sec) * 1000000 + sinceBoot.tv_nsec / 1000);
}

} // namespace

status_t get_system_info(system_info* info)
{
	if (info == nullptr)
		return B_BAD_VALUE;

	std::string meminfo;
	status_t status = read_file("/proc/meminfo", &meminfo);
	if (status != B_OK)
		return status;
	uint64 total = 0;
	uint64 available = 0;
	status = BPrivate::parse_meminfo(meminfo, &total, &available);
	if (status != B_OK)
		return status;

	system_info result{};
	result.max_pages = total / B_PAGE_SIZE;
	result.used_pages = (total > available ? total - available : 0) / B_PAGE_SIZE;
	// The kernel's own record of the boot is steady between calls; the
	// clocks are the fallback where /proc/stat lacks it.
	result.boot_time = kept_boot_time().Get();
	if (result.boot_time == 0)
		result.boot_time = boot_time_from_clocks();
	long cpus = sysconf(_SC_NPROCESSORS_ONLN);
	result.cpu_count = cpus > 0 ? static_cast<uint32>(cpus) : 1;
	utsname names{};
	if (uname(&names) == 0)
		memcpy(result.kernel_name, names.sysname,
			strnlen(names.sysname, sizeof(result.kernel_name) - 1));
	*info = result;
	return B_OK;
}
