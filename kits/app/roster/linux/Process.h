#pragma once

// What the roster needs to know of processes on Linux: this process's
// executable and arguments, starting another program, and telling when
// another process ends.
//
// Thread rule: safe from any thread.

#include <private/support/UniqueFd.h>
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

// A descriptor (a pidfd, close-on-exec) that polls readable once process
// `team` has ended, any process's, not only a child's. Opened and then
// checked against `incarnation`, so that it is the process that a
// messenger or a roster entry names and not a later one with its id.
// B_BAD_TEAM_ID when that process has ended already; B_UNSUPPORTED when the
// kernel has no pidfd_open (before Linux 5.3) or refuses it.
status_t open_team_end(team_id team, uint64 incarnation, UniqueFd* fd);

} // namespace BPrivate
