// The platform's home folder on Linux, and paths normalised as text.

#include <private/storage/StoragePrivate.h>

#include "FileSystem.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace BPrivate {

namespace {

// Maps the platform's home folder onto the user's home on the host, and tidies paths as text
// without looking up their components. A home that cannot be found is an empty string, and
// translation then returns the path as it came.
constexpr char kPlatformHome[] = "/boot/home";
constexpr size_t kPlatformHomeLength = sizeof(kPlatformHome) - 1;

std::string strip_trailing_slashes(std::string path)
{
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	return path;
}

} // namespace

// HOME counts only if it is absolute; otherwise the password database is asked.
std::string user_home_directory()
{
	const char* home = getenv("HOME");
	if (home != nullptr && home[0] == '/')
		return strip_trailing_slashes(home);
	std::string fromPasswd;
	if (fs_passwd_home(&fromPasswd) == B_OK && fromPasswd[0] == '/')
		return strip_trailing_slashes(fromPasswd);
	return std::string();
}

std::string translate_platform_path(const char* path)
{
	if (path == nullptr)
		return std::string();
	// The prefix must end at a component boundary, so "/boot/homework" is left alone.
	if (strncmp(path, kPlatformHome, kPlatformHomeLength) != 0
		|| (path[kPlatformHomeLength] != '\0' && path[kPlatformHomeLength] != '/'))
		return path;
	std::string home = user_home_directory();
	if (home.empty())
		return path;
	const char* rest = path + kPlatformHomeLength;
	// With "/" as home, joining would give "//x" for "/boot/home/x"; the rest alone is already
	// right.
	if (home == "/" && rest[0] == '/')
		return rest;
	return home + rest;
}

status_t normalize_path_text(const std::string& path, std::string* normalized)
{
	std::string absolute;
	if (path.empty() || path[0] != '/') {
		status_t status = fs_current_directory(&absolute);
		if (status != B_OK)
			return status;
		absolute += '/';
	}
	absolute += path;

	// These views point into absolute, which must not change until the result is built.
	std::vector<std::string_view> parts;
	size_t start = 0;
	while (start <= absolute.size()) {
		size_t end = absolute.find('/', start);
		if (end == std::string::npos)
			end = absolute.size();
		std::string_view part(absolute.data() + start, end - start);
		start = end + 1;
		if (part.empty() || part == ".")
			continue;
		// A ".." at the root has nothing to remove and is dropped: "/../a/./b/../c" becomes
		// "/a/c".
		if (part == "..") {
			if (!parts.empty())
				parts.pop_back();
			continue;
		}
		parts.push_back(part);
	}

	std::string result;
	for (std::string_view part : parts) {
		result += '/';
		result += part;
	}
	*normalized = result.empty() ? std::string("/") : result;
	return B_OK;
}

} // namespace BPrivate
