#pragma once

// What the roster needs to know of processes on Linux: this process's
// executable and arguments, and starting another program.
//
// Thread rule: safe from any thread.

#include <support/SupportDefs.h>

#include <string>
#include <vector>

namespace BPrivate {

// Opens this process's own executable, whatever has become of its path.
inline constexpr const char* kOwnExecutableLink = "/proc/self/exe";

status_t own_executable_path(std::string* path);
// Whether `address` lies in the main program's image (not in a library or
// an add-on it loaded).
bool in_main_program(const void* address);
// The command line this process was started with (argv, argv[0] first).
status_t own_arguments(std::vector<std::string>* arguments);

// B_OK when this process may run `path`; B_ENTRY_NOT_FOUND when nothing is
// there, another error when it may not be run.
status_t check_executable(const std::string& path);

// Starts `path` with `arguments` (argv[1] on) and this process's
// environment. The child is reaped when it ends; has_exited tells.
status_t spawn_program(const std::string& path, const std::vector<std::string>& arguments,
	team_id* team);
// Whether a child started by spawn_program has ended (and been reaped).
bool has_exited(team_id team);

} // namespace BPrivate
