#pragma once

// Handing memory that the heap keeps free back to the system, so that a
// process that built something large once returns to its idle size.
//
// Thread rule: safe from any thread.

namespace BPrivate {

// Best effort; costs a walk over the heap, so call it after large work only.
void release_free_memory();

} // namespace BPrivate
