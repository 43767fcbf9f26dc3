#pragma once

// Kernel kit: clocks, threads and machine information.
//
// Thread rule: every function here is safe from any thread.

#include <support/SupportDefs.h>

#include <string_view>

#define B_PAGE_SIZE 4096
#define B_OS_NAME_LENGTH 32

struct system_info {
	// When the machine booted, in µs since 1970-01-01 00:00 UTC.
	bigtime_t boot_time;
	uint32 cpu_count;
	// Physical memory in B_PAGE_SIZE pages: in total, and in use (total
	// minus what the kernel reports as available).
	uint64 max_pages;
	uint64 used_pages;
	char kernel_name[B_OS_NAME_LENGTH];
};

// Seconds since 1970-01-01 00:00 UTC.
uint32 real_time_clock();
// Microseconds since 1970-01-01 00:00 UTC.
bigtime_t real_time_clock_usecs();
// Microseconds since boot, from a clock that never goes back.
bigtime_t system_time();
// Sleeps at least the given number of µs (restarted when interrupted).
status_t snooze(bigtime_t microseconds);
// The calling thread's id for a null name; otherwise the id of a thread of
// this team with that name, or B_NAME_NOT_FOUND.
thread_id find_thread(const char* name);
// B_BAD_VALUE for null; an error when the kernel's figures cannot be read.
status_t get_system_info(system_info* info);
// Always 0: the machine is not burning.
double is_computer_on_fire();

namespace BPrivate {

// Reads "MemTotal" and "MemAvailable" (in bytes) from the text of
// /proc/meminfo. B_BAD_DATA when either is missing or malformed.
status_t parse_meminfo(std::string_view text, uint64* totalBytes, uint64* availableBytes);

} // namespace BPrivate
