#pragma once

// The machine directory: the per-user directory that holds every team's
// socket, the roster and the named clipboards.
//
// Thread rule: safe from any thread. The error text is per thread.
//
// Where it is: $OVERHEAR_MACHINE_DIR if set, else $XDG_RUNTIME_DIR/overhear,
// else /tmp/overhear-<uid>. It is created with mode 0700 when missing and
// refused when it is a symbolic link, not a directory, owned by another user
// or open to group or others: whoever could write into it could plant
// sockets and clipboards that other programs of the user would trust.

#include <support/SupportDefs.h>

#include <string>

namespace BPrivate {

inline constexpr const char* kMachineDirectoryVariable = "OVERHEAR_MACHINE_DIR";

// Subdirectories of the machine directory.
inline constexpr const char* kTeamsDirectory = "teams";
inline constexpr const char* kRosterDirectory = "roster";
inline constexpr const char* kClipboardDirectory = "clipboards";

// Finds, creates if missing, and checks the machine directory. On failure
// returns an error status and machine_directory_error() says why.
status_t machine_directory(std::string* path);

// The machine directory's subdirectory `name` (created 0700 and checked
// like the directory itself).
status_t machine_subdirectory(const char* name, std::string* path);

// Checks an existing directory the way the machine directory is checked.
// B_OK, or an error status with the reason in `why`.
status_t check_private_directory(const char* path, std::string* why);

// Why the last call of this thread failed; "" after a success.
const char* machine_directory_error();

} // namespace BPrivate
