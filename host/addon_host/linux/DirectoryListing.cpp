/*
 * Lists a directory's visible regular files as sorted paths.
 */
#include "DirectoryListing.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace player {

std::vector<std::string> regular_files_in(const std::string& directory)
{
	std::vector<std::string> files;
	DIR* dir = opendir(directory.c_str());
	if (dir == nullptr)
		return files;
	while (dirent* entry = readdir(dir)) {
		std::string path = directory + "/" + entry->d_name;
		struct stat st;
		// The dot test also drops "." and ".."; stat follows links, so a dangling link fails and
		// is left out.
		if (entry->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
			files.push_back(path);
	}
	closedir(dir);
	std::sort(files.begin(), files.end());
	return files;
}

} // namespace player
