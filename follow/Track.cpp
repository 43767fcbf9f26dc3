#include "Track.h"

namespace follow {

namespace {

// Longer names are cut: a hostile player could hand over megabytes.
constexpr size_t kMaxNameBytes = 1024;

int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Cuts at a character boundary, so a valid text stays valid.
std::string cut_utf8(std::string text, size_t maxBytes)
{
	if (text.size() <= maxBytes)
		return text;
	size_t end = maxBytes;
	while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
		end--;
	text.resize(end);
	return text;
}

} // namespace

bool is_valid_utf8(const std::string& text)
{
	size_t i = 0;
	while (i < text.size()) {
		unsigned char c = static_cast<unsigned char>(text[i]);
		size_t more;
		uint32 code;
		if (c < 0x80) {
			i++;
			continue;
		} else if ((c & 0xe0) == 0xc0) {
			more = 1;
			code = c & 0x1f;
		} else if ((c & 0xf0) == 0xe0) {
			more = 2;
			code = c & 0x0f;
		} else if ((c & 0xf8) == 0xf0) {
			more = 3;
			code = c & 0x07;
		} else
			return false;
		if (i + more >= text.size())
			return false;
		for (size_t k = 1; k <= more; k++) {
			unsigned char next = static_cast<unsigned char>(text[i + k]);
			if ((next & 0xc0) != 0x80)
				return false;
			code = (code << 6) | (next & 0x3f);
		}
		static const uint32 kSmallest[] = {0, 0x80, 0x800, 0x10000};
		if (code < kSmallest[more] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
			return false;
		i += more + 1;
	}
	return true;
}

std::string track_name(const std::string& artist, const std::string& title,
	const std::string& fallback)
{
	std::string name;
	if (!title.empty())
		name = artist.empty() ? title : artist + " - " + title;
	else
		name = fallback;
	return cut_utf8(name, kMaxNameBytes);
}

std::string path_from_file_url(const std::string& url)
{
	static const std::string kScheme = "file://";
	if (url.compare(0, kScheme.size(), kScheme) != 0)
		return "";
	size_t pathStart = url.find('/', kScheme.size());
	if (pathStart == std::string::npos)
		return "";
	std::string host = url.substr(kScheme.size(), pathStart - kScheme.size());
	if (!host.empty() && host != "localhost")
		return "";
	std::string path;
	for (size_t i = pathStart; i < url.size(); i++) {
		if (url[i] == '%' && i + 2 < url.size() && hex_value(url[i + 1]) >= 0
			&& hex_value(url[i + 2]) >= 0) {
			path += static_cast<char>(hex_value(url[i + 1]) * 16 + hex_value(url[i + 2]));
			i += 2;
		} else if (url[i] == '?' || url[i] == '#')
			break;
		else
			path += url[i];
	}
	// A decoded NUL would end the path early at every call that takes it.
	if (path.find('\0') != std::string::npos)
		return "";
	return path;
}

std::string last_part(const std::string& pathOrUrl)
{
	size_t slash = pathOrUrl.find_last_of('/');
	std::string part = slash == std::string::npos ? pathOrUrl : pathOrUrl.substr(slash + 1);
	return is_valid_utf8(part) ? part : "";
}

} // namespace follow
