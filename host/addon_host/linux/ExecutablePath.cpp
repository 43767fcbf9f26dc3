/*
 * Finds the running program's directory by reading the /proc/self/exe link, reporting failure as
 * an empty string.
 */
#include "ExecutablePath.h"

#include <filesystem>
#include <system_error>

namespace player {

std::string executable_directory()
{
	std::error_code error;
	std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
	if (error)
		return std::string();
	return self.parent_path().string();
}

} // namespace player
