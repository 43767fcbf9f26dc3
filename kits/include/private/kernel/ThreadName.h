#pragma once

// Naming the calling thread, as find_thread(name) and the system's process
// tools see it.
//
// Thread rule: names only the calling thread; safe from any thread.

namespace BPrivate {

// Best effort: a name longer than the 15 bytes the kernel keeps is cut; a
// thread that cannot be named keeps its old name.
void set_thread_name(const char* name);

} // namespace BPrivate
