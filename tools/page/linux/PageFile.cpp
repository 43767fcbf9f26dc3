// The page's atomic write; see PageFile.h.

#include "PageFile.h"

#include <private/support/Files.h>
#include <support/Errors.h>

#include <sys/stat.h>

namespace page {

bool file_beside(const std::string& path, const std::string& leaf)
{
	const size_t slash = path.find_last_of('/');
	const std::string beside = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + leaf;
	struct stat status;
	return stat(beside.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

status_t write_page_file(const std::string& path, const std::string& contents, std::string* why)
{
	const size_t slash = path.find_last_of('/');
	const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
	if (leaf.empty()) {
		*why = path + ": names a directory, not a file";
		return B_BAD_VALUE;
	}
	// Readable by others: a web server running as another user serves it.
	status_t status =
		BPrivate::replace_file_atomically(path, contents.data(), contents.size(), 0644);
	if (status != B_OK)
		*why = path + ": " + strerror_status(status);
	return status;
}

} // namespace page
