/*
 * Turns the text of an M3U playlist into paths the player can open. read_m3u loads the file, cuts
 * it into lines, drops blanks and comments, and passes the rest to m3u_entry_path, which resolves
 * or refuses each one. A refused entry costs a warning and the loop goes on; only a failure to
 * read the file fails the call.
 */
#include "PlaylistFile.h"

#include "FileUrl.h"
#include "Protocol.h"

#include <private/storage/WholeFile.h>

#include <support/Errors.h>

#include <cstring>
#include <strings.h>

namespace player {

namespace {

bool starts_with_nocase(const std::string& text, const char* prefix)
{
	return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

} // namespace

bool is_m3u_path(const std::string& path)
{
	// A dot in a directory name does no harm: "/a.m3u/list" yields ".m3u/list", which matches
	// neither extension.
	size_t dot = path.find_last_of('.');
	if (dot == std::string::npos)
		return false;
	const char* extension = path.c_str() + dot;
	return strcasecmp(extension, ".m3u") == 0 || strcasecmp(extension, ".m3u8") == 0;
}

status_t m3u_entry_path(const std::string& entry, const std::string& directory, std::string* path,
	std::string* why)
{
	if (starts_with_nocase(entry, "http://") || starts_with_nocase(entry, "https://")) {
		*why = "it is a stream, and streams are not played";
		return B_BAD_VALUE;
	}
	if (starts_with_nocase(entry, "file://"))
		return path_from_file_url(entry, path, why);
	size_t scheme = entry.find("://");
	if (scheme != std::string::npos && scheme > 0 && entry.find_first_of("/.", 0) >= scheme) {
		*why = "only files and file:// addresses are played";
		return B_BAD_VALUE;
	}
	*path = entry[0] == '/' ? entry : directory + "/" + entry;
	return B_OK;
}

status_t read_m3u(const std::string& path, std::vector<std::string>* paths, std::string* warnings,
	std::string* why)
{
	std::string text;
	if (status_t status = BPrivate::read_whole_file(path, kMaxPlaylistSize, &text, why);
		status != B_OK)
		return status;
	size_t slash = path.find_last_of('/');
	// For a playlist in the root the directory is empty, so "a.ogg" becomes "/a.ogg".
	std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
	size_t start = 0;
	while (start <= text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(start, end - start);
		start = end + 1;
		while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
			line.pop_back();
		// A byte order mark left in place would hide a leading '#' or '/' from the tests that
		// follow.
		if (line.rfind("\xEF\xBB\xBF", 0) == 0)
			line.erase(0, 3);
		if (line.empty() || line[0] == '#')
			continue;
		std::string entry;
		std::string reason;
		if (m3u_entry_path(line, directory, &entry, &reason) == B_OK)
			paths->push_back(entry);
		else
			add_line(warnings, "SoundPlay: skipping " + line + " in " + path + ": " + reason);
	}
	return B_OK;
}

} // namespace player
