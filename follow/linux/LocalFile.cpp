/*
 * Accepts a path only when stat, which follows symbolic links, finds a regular file.
 */
#include "LocalFile.h"

#include <sys/stat.h>

namespace follow {

bool is_regular_file(const std::string& path)
{
	struct stat status;
	return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace follow
