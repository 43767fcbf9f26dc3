#pragma once

// Who this process is, as the application kit names it: a team is a process,
// identified by its process id and told apart from a later process with the
// same id by its incarnation mark. Safe from any thread.

#include <kernel/OS.h>
#include <support/SupportDefs.h>

namespace BPrivate {

// The calling process's id (getpid); right again in a child after fork.
team_id current_team();

// This process's incarnation mark: its start time combined with the machine's
// boot id, so a later process that reuses the id, or the same id after a
// reboot, has another mark. Never 0.
uint64 current_incarnation();

// The incarnation mark of any process on this machine, read from /proc;
// 0 when no such process exists.
uint64 incarnation_of(team_id team);

} // namespace BPrivate
