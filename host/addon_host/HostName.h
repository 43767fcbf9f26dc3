#pragma once

// The name a program that hosts add-ons goes by: it begins the lines the
// add-on hosting writes on standard error and names the program's own
// settings directory (SettingsStore), so each host keeps its add-ons'
// settings apart from the others'.
//
// Thread rule: set once in main before any other thread exists; read from
// any thread afterwards.

namespace player {

// "SoundPlay" until a program sets its own.
const char* host_name();
void set_host_name(const char* name);

} // namespace player
