/*
 * Turns the status of a failed open or read into words that follow the file's path, with a general
 * sentence for any status not listed.
 */
#include "OpenFailure.h"

#include <support/Errors.h>

namespace player {

std::string open_failure_words(status_t status, const std::string& given)
{
	switch (status) {
		case B_ENTRY_NOT_FOUND:
			return "it does not exist";
		case B_PERMISSION_DENIED:
		case B_NOT_ALLOWED:
			return "you may not read it";
		case B_IS_A_DIRECTORY:
			return "it is a directory";
		case B_NOT_A_DIRECTORY:
			return "a part of its path is not a directory";
		case B_LINK_LIMIT:
			return "it leads through too many symbolic links";
		case B_NAME_TOO_LONG:
			return "its name is too long";
		case B_NO_MORE_FDS:
			return "the player has too many files open";
		case B_IO_ERROR:
			return "the disk failed while it was read";
		case B_BAD_TYPE:
		// Here the caller's own reason says more than the status, so it passes through unchanged.
		case B_NO_MEMORY:
			return given;
		default:
			return "it cannot be opened";
	}
}

} // namespace player
