#pragma once

// Whether another process has ended, for a command that waits for the
// player it stopped.
//
// Thread rule: safe from any thread.

#include <support/SupportDefs.h>

namespace player {

// True when no process `team` runs any more: none has that id, or it has
// exited (every thread of it) and waits only to be reaped by its parent.
bool process_has_ended(team_id team);

} // namespace player
