#include "FileUrl.h"

#include <support/Errors.h>

#include <cstring>
#include <strings.h>

namespace player {

namespace {

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// `text` with every %XX replaced by its byte; false on a '%' not followed by
// two hexadecimal digits, and on %00.
bool percent_decode(const std::string& text, std::string* decoded)
{
	decoded->clear();
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] != '%') {
			*decoded += text[i];
			continue;
		}
		int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
		int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
		if (low < 0 || (high == 0 && low == 0))
			return false;
		*decoded += static_cast<char>(high * 16 + low);
		i += 2;
	}
	return true;
}

bool starts_with_nocase(const std::string& text, const char* prefix)
{
	return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

} // namespace

status_t path_from_file_url(const std::string& url, std::string* path, std::string* why)
{
	if (!starts_with_nocase(url, "file://")) {
		*why = "it is not a file:// address";
		return B_BAD_VALUE;
	}
	// A query or a fragment is never part of the path.
	std::string rest = url.substr(strlen("file://"), url.find_first_of("?#") - strlen("file://"));
	// file:///path and file://localhost/path name this machine's files.
	if (starts_with_nocase(rest, "localhost/"))
		rest.erase(0, strlen("localhost"));
	if (rest.empty() || rest[0] != '/') {
		*why = "it names a file on another machine";
		return B_BAD_VALUE;
	}
	if (!percent_decode(rest, path)) {
		*why = "it has a malformed %-escape";
		return B_BAD_VALUE;
	}
	return B_OK;
}

} // namespace player
