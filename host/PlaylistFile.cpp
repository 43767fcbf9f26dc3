/*
 * Recognises playlists by extension and turns one into file paths: the whole text is read first,
 * then cut into lines, each trimmed, filtered and, if relative, joined to the playlist's
 * directory.
 */
#include "PlaylistFile.h"

#include <private/storage/WholeFile.h>

#include <support/Errors.h>

#include <cstring>
#include <strings.h>

namespace player {

bool is_m3u_path(const std::string& path)
{
	size_t dot = path.find_last_of('.');
	if (dot == std::string::npos)
		return false;
	const char* extension = path.c_str() + dot;
	return strcasecmp(extension, ".m3u") == 0 || strcasecmp(extension, ".m3u8") == 0;
}

status_t read_m3u(const std::string& path, std::vector<std::string>* paths, std::string* why)
{
	std::string text;
	if (status_t status = BPrivate::read_whole_file(path, kMaxPlaylistSize, &text, why);
		status != B_OK)
		return status;
	// A bare "list.m3u" gives ".", while "/list.m3u" gives an empty directory, so the entry
	// "a.mp3" becomes "/a.mp3".
	size_t slash = path.find_last_of('/');
	std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
	size_t start = 0;
	while (start <= text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(start, end - start);
		// Going one past the end stops the loop after a last line without a newline.
		start = end + 1;
		while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
			line.pop_back();
		if (line.rfind("\xEF\xBB\xBF", 0) == 0)
			line.erase(0, 3);
		if (line.empty() || line[0] == '#')
			continue;
		if (line.rfind("file://", 0) == 0)
			line.erase(0, 7);
		paths->push_back(line[0] == '/' ? line : directory + "/" + line);
	}
	return B_OK;
}

} // namespace player
