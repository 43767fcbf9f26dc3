#pragma once

// What a forked child does before its fork() returns: it counts the fork and
// runs the hooks that parts of the kit registered, so that state cached for
// the parent (thread ids, wake descriptors, the team's id) is not taken for
// the child's.
//
// Thread rule: safe from any thread. Hooks run in the child with only the
// forking thread alive, so they may only reset plain or atomic variables:
// no locks, no allocation.

#include <support/SupportDefs.h>

namespace BPrivate {

using after_fork_hook = void (*)();

// Runs `hook` in every child forked from now on, after the fork count has
// gone up. Meant for static initialisers; B_NO_MEMORY once the few slots are
// taken.
status_t register_after_fork(after_fork_hook hook);

// Counts the forks this process is a child of (0 in the first process):
// what was made under another count belongs to a parent.
uint32 fork_generation();

} // namespace BPrivate
