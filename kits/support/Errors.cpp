/*
 * Translates C errno values into status codes and status codes into readable text, using two
 * constant tables searched from the top. status_from_errno() turns a listed error into its own
 * status and carries other small ones as an offset above B_POSIX_ERROR_BASE. strerror_status()
 * undoes that offset when a status has no text of its own. An unlisted errno thus keeps its number
 * through both steps, while listed ones may be merged.
 */
#include <support/SupportDefs.h>

#include <cerrno>
#include <cstring>

namespace {

// One row of the errno table; error is the positive errno value, which is why negative input is
// negated before the search.
struct ErrnoMapping {
	int error;
	status_t status;
};

// Several errors may share a status: ENOENT and ENODATA both become B_ENTRY_NOT_FOUND, so the
// errno cannot always be recovered from the status.
constexpr ErrnoMapping kErrnoMappings[] = {
	{ENOMEM, B_NO_MEMORY},
	{EIO, B_IO_ERROR},
	{EACCES, B_PERMISSION_DENIED},
	{EPERM, B_NOT_ALLOWED},
	{EINVAL, B_BAD_VALUE},
	{ETIMEDOUT, B_TIMED_OUT},
	{EINTR, B_INTERRUPTED},
	{EAGAIN, B_WOULD_BLOCK},
	{ECANCELED, B_CANCELED},
	{EBUSY, B_BUSY},
	{ENOENT, B_ENTRY_NOT_FOUND},
	{ENODATA, B_ENTRY_NOT_FOUND},
	{EEXIST, B_FILE_EXISTS},
	{ENAMETOOLONG, B_NAME_TOO_LONG},
	{ENOTDIR, B_NOT_A_DIRECTORY},
	{ENOTEMPTY, B_DIRECTORY_NOT_EMPTY},
	{ENOSPC, B_DEVICE_FULL},
	{EROFS, B_READ_ONLY_DEVICE},
	{EISDIR, B_IS_A_DIRECTORY},
	{EMFILE, B_NO_MORE_FDS},
	{ENFILE, B_NO_MORE_FDS},
	{EXDEV, B_CROSS_DEVICE_LINK},
	{ELOOP, B_LINK_LIMIT},
	{EPIPE, B_BUSTED_PIPE},
	{EOPNOTSUPP, B_UNSUPPORTED},
	{EFAULT, B_BAD_ADDRESS},
	{EBADF, B_FILE_ERROR},
	{E2BIG, B_BAD_VALUE},
	{ERANGE, B_BAD_VALUE},
	{ENOEXEC, B_NOT_AN_EXECUTABLE},
	{ESRCH, B_BAD_THREAD_ID},
};

// text points to a string literal, so callers may keep the pointer and must not free it.
struct StatusText {
	status_t status;
	const char* text;
};

// The order matters only if two constants have the same value, when the earlier text is returned.
constexpr StatusText kStatusTexts[] = {
	{B_OK, "No error"},
	{B_ERROR, "General error"},
	{B_NO_MEMORY, "Out of memory"},
	{B_IO_ERROR, "I/O error"},
	{B_PERMISSION_DENIED, "Permission denied"},
	{B_BAD_INDEX, "Index not in range for the data set"},
	{B_BAD_TYPE, "Bad argument type passed to function"},
	{B_BAD_VALUE, "Invalid argument"},
	{B_MISMATCHED_VALUES, "Mismatched values passed to function"},
	{B_NAME_NOT_FOUND, "Name not found"},
	{B_NAME_IN_USE, "Name in use"},
	{B_TIMED_OUT, "Operation timed out"},
	{B_INTERRUPTED, "Interrupted system call"},
	{B_WOULD_BLOCK, "Operation would block"},
	{B_CANCELED, "Operation canceled"},
	{B_NO_INIT, "Initialization failed"},
	{B_BUSY, "Device/File/Resource busy"},
	{B_NOT_ALLOWED, "Operation not allowed"},
	{B_BAD_DATA, "Bad data"},
	{B_DONT_DO_THAT, "No, don't do that"},
	{B_BAD_SEM_ID, "Bad semaphore ID"},
	{B_NO_MORE_SEMS, "No more semaphores"},
	{B_BAD_THREAD_ID, "No such thread"},
	{B_NO_MORE_THREADS, "No more threads"},
	{B_BAD_THREAD_STATE, "Thread is inappropriate state"},
	{B_BAD_TEAM_ID, "Operation on invalid team"},
	{B_NO_MORE_TEAMS, "No more teams"},
	{B_BAD_PORT_ID, "Bad port ID"},
	{B_NO_MORE_PORTS, "No more ports available"},
	{B_BAD_IMAGE_ID, "Bad image ID"},
	{B_BAD_ADDRESS, "Bad address"},
	{B_NOT_AN_EXECUTABLE, "Not an executable"},
	{B_MISSING_LIBRARY, "Missing library"},
	{B_MISSING_SYMBOL, "Symbol not found"},
	{B_BAD_REPLY, "Bad reply"},
	{B_DUPLICATE_REPLY, "Duplicate reply"},
	{B_MESSAGE_TO_SELF, "Can't send message to self"},
	{B_BAD_HANDLER, "Bad handler"},
	{B_ALREADY_RUNNING, "Already running"},
	{B_LAUNCH_FAILED, "Launch failed"},
	{B_AMBIGUOUS_APP_LAUNCH, "Ambiguous app launch"},
	{B_UNKNOWN_MIME_TYPE, "Unknown MIME type"},
	{B_BAD_SCRIPT_SYNTAX, "Bad script syntax"},
	{B_LAUNCH_FAILED_NO_RESOLVE_LINK, "Could not resolve a link"},
	{B_LAUNCH_FAILED_EXECUTABLE, "File is mistakenly marked as executable"},
	{B_LAUNCH_FAILED_APP_NOT_FOUND, "Application could not be found"},
	{B_LAUNCH_FAILED_APP_IN_TRASH, "Application is in the trash"},
	{B_LAUNCH_FAILED_NO_PREFERRED_APP, "There is no preferred application for this type of file"},
	{B_LAUNCH_FAILED_FILES_APP_NOT_FOUND,
		"This file has a preferred app, but it could not be found"},
	{B_BAD_MIME_SNIFFER_RULE, "Bad sniffer rule"},
	{B_NOT_A_MESSAGE, "Data is not a message"},
	{B_SHUTDOWN_CANCELLED, "System shutdown cancelled"},
	{B_SHUTTING_DOWN, "System is shutting down"},
	{B_FILE_ERROR, "Bad file descriptor"},
	{B_FILE_NOT_FOUND, "File not found"},
	{B_FILE_EXISTS, "File or directory already exists"},
	{B_ENTRY_NOT_FOUND, "No such file or directory"},
	{B_NAME_TOO_LONG, "File or directory name too long"},
	{B_NOT_A_DIRECTORY, "Not a directory"},
	{B_DIRECTORY_NOT_EMPTY, "Directory not empty"},
	{B_DEVICE_FULL, "No space left on device"},
	{B_READ_ONLY_DEVICE, "Read-only file system"},
	{B_IS_A_DIRECTORY, "Is a directory"},
	{B_NO_MORE_FDS, "Too many open files"},
	{B_CROSS_DEVICE_LINK, "Cross-device link"},
	{B_LINK_LIMIT, "Too many symbolic links"},
	{B_BUSTED_PIPE, "Broken pipe"},
	{B_UNSUPPORTED, "Operation not supported"},
	{B_PARTITION_TOO_SMALL, "Partition too small to contain filesystem"},
};

// errno values are all well below this; the posix range of status codes
// carries them unchanged above B_POSIX_ERROR_BASE.
constexpr int kPosixRange = 0x1000;

} // namespace

// Accepts an errno value and its negated form alike: ENOENT and -ENOENT both give
// B_ENTRY_NOT_FOUND.
int32_t status_from_errno(int error)
{
	if (error < 0)
		error = -error;
	if (error == 0)
		return B_OK;
	// The table goes first, because its errors would otherwise pass the range test below and be
	// given an offset status.
	for (const ErrnoMapping& mapping : kErrnoMappings) {
		if (mapping.error == error)
			return mapping.status;
	}
	// EDOM, which is 33 on Linux and not in the table, becomes B_POSIX_ERROR_BASE + 33. Values
	// from 4096 up do not fit the range and become B_ERROR.
	if (error < kPosixRange)
		return B_POSIX_ERROR_BASE + error;
	return B_ERROR;
}

// An unknown status still gets a text, so callers need no null check.
const char* strerror_status(int32_t status)
{
	for (const StatusText& entry : kStatusTexts) {
		if (entry.status == status)
			return entry.text;
	}
	// Both ends are excluded, as the base itself would mean errno 0. B_POSIX_ERROR_BASE + 33 gives
	// strerror(33); unlike the literals above, that text may sit in a buffer that a later
	// strerror() call overwrites.
	if (status > B_POSIX_ERROR_BASE && status < B_POSIX_ERROR_BASE + kPosixRange)
		return strerror(status - B_POSIX_ERROR_BASE);
	return "Unknown error";
}
