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
//
// What is checked when: each directory (the machine directory and each
// subdirectory, keyed by its full path) is made and checked the first time
// this process asks for it; later calls for the same path make no system
// call. A check that fails is not remembered, so a refused directory is
// refused again on every call. A directory that passed is not checked
// again while the process runs, even if its mode or owner changes, until
// forget_machine_directory() is called: callers do that when an operation
// inside fails with ENOENT (the directory was removed), and
// in_machine_subdirectory() does it for them.

#include <support/SupportDefs.h>

#include <string>
#include <sys/stat.h>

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

// Forgets which directories passed their check, so that the next call makes
// and checks them again.
void forget_machine_directory();

// Runs `operation(path)` with the path of subdirectory `name` and returns
// its status. When that is B_ENTRY_NOT_FOUND the directory may have been
// removed while this process ran: it is made and checked again and the
// operation runs once more. So the operation returns B_ENTRY_NOT_FOUND only
// when the directory itself is missing.
template <typename Operation>
status_t in_machine_subdirectory(const char* name, Operation&& operation)
{
	std::string path;
	status_t status = machine_subdirectory(name, &path);
	if (status != B_OK)
		return status;
	status = operation(path);
	if (status != B_ENTRY_NOT_FOUND)
		return status;
	forget_machine_directory();
	status = machine_subdirectory(name, &path);
	if (status != B_OK)
		return status;
	return operation(path);
}

// Checks an existing directory the way the machine directory is checked.
// B_OK, or an error status with the reason in `why`.
status_t check_private_directory(const char* path, std::string* why);

// Checks an existing directory that files are loaded from (settings, code):
// it must be a directory (a link to one is judged by what it names), owned
// by this user, or by root when `rootMayOwn`, and writable by nobody else.
// Whoever else could write into it could plant what the program loads.
// B_OK, or an error status with the reason in `why` (B_ENTRY_NOT_FOUND when
// it is missing).
status_t check_trusted_directory(const char* path, bool rootMayOwn, std::string* why);

// Checks what programs are started from (the launch registry's directory
// and its entries): a directory when `directory`, else a regular file, owned
// by this user and writable by nobody else. A symbolic link at `path` must
// be this user's too, as what it names must be: whoever owns the link can
// point it elsewhere. Only `path` itself is judged, not its parents.
// B_OK, or an error status with the reason in `why` (B_ENTRY_NOT_FOUND when
// it is missing).
status_t check_own_node(const char* path, bool directory, std::string* why);
// The same test of what fstat or stat said of `path` (no link there).
status_t check_own_status(const char* path, const struct stat& info, bool directory,
	std::string* why);

// Why the last call of this thread failed; "" after a success.
const char* machine_directory_error();

} // namespace BPrivate
