#include "AtomicFile.h"

#include <support/Errors.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace player {

namespace {

constexpr int kMostAsideNames = 1000;

} // namespace

status_t rename_aside(const std::string& path, const std::string& newPath, std::string* chosen)
{
	for (int attempt = 1; attempt <= kMostAsideNames; attempt++) {
		std::string name = attempt == 1 ? newPath : newPath + "-" + std::to_string(attempt);
		int result = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
		if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
			// A file system without RENAME_NOREPLACE: a link fails the
			// same way when the name is taken.
			result = link(path.c_str(), name.c_str());
			if (result == 0)
				unlink(path.c_str());
		}
		if (result == 0) {
			*chosen = name;
			return B_OK;
		}
		if (errno != EEXIST)
			return status_from_errno(errno);
	}
	return status_from_errno(EEXIST);
}

} // namespace player
