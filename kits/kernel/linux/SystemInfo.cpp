#include <kernel/OS.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

status_t ReadFile(const char* path, std::string* text)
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
bigtime_t BootTimeFromStat()
{
	std::string text;
	if (ReadFile("/proc/stat", &text) != B_OK)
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

bigtime_t BootTimeFromClocks()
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
	status_t status = ReadFile("/proc/meminfo", &meminfo);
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
	result.boot_time = BootTimeFromStat();
	if (result.boot_time == 0)
		result.boot_time = BootTimeFromClocks();
	long cpus = sysconf(_SC_NPROCESSORS_ONLN);
	result.cpu_count = cpus > 0 ? static_cast<uint32>(cpus) : 1;
	utsname names{};
	if (uname(&names) == 0)
		memcpy(result.kernel_name, names.sysname,
			strnlen(names.sysname, sizeof(result.kernel_name) - 1));
	*info = result;
	return B_OK;
}
