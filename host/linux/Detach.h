#pragma once

// Lets the player go on in the background while the shell gets its prompt
// back.
//
// Thread rule: call from main before any thread exists.

#include <support/SupportDefs.h>

namespace player {

// Forks. The child returns B_OK (in a session of its own, standard input
// and outputs that are no terminal on /dev/null); the parent waits until
// `ready` says the child is up
// (checked with the child's team), and then exits: 0 when it is, 1 when the
// child ended first or did not come up in time.
status_t detach_from_terminal(bool (*ready)(team_id child));

} // namespace player
