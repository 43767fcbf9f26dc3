#pragma once

// Lets the player go on in the background while the shell gets its prompt
// back, keeping the error output the caller gave it.
//
// Thread rule: detach_from_terminal from main before any thread exists;
// finish_detaching from one thread, once.
//
// Lifecycle rules:
//  1. The parent stays until the child has reported its start and called
//     finish_detaching, so the caller sees that report before its prompt
//     and gets the child's exit status when the start fails.
//  2. In the child, standard error stays what the caller gave (a file, a
//     pipe, the journal's socket) unless it is a terminal; a terminal on any
//     of the three is let go (replaced by /dev/null) at finish_detaching, and
//     standard input always is. Standard output is let go at
//     finish_detaching too: the player writes nothing there afterwards, and a
//     pipe kept open would hold a caller's $(SoundPlay ...) or `| cat` until
//     the player ends.

#include <support/SupportDefs.h>

namespace player {

// Forks. The child returns B_OK in a session of its own; the parent waits
// and exits: 0 once the child called finish_detaching, the child's status
// when it ended first, 1 when it did not report in time.
status_t detach_from_terminal();

// In a child of detach_from_terminal: lets go of the terminal and standard
// output (rule 2) and lets the parent exit with 0. Does nothing otherwise.
void finish_detaching();

} // namespace player
