/*
 * Cuts, checks and assembles the texts that name a track, working on UTF-8 bytes. Cutting only
 * backs up to the start of a character, while is_valid_utf8 decodes each character in full;
 * track_name and ArtistList use the first, last_part the second.
 */
#include "Track.h"

#include <cstring>

namespace follow {

std::string cut_utf8(std::string text, size_t maxBytes)
{
	if (text.size() <= maxBytes)
		return text;
	size_t end = maxBytes;
	// Bytes of the form 10xxxxxx continue a character. Cutting "aé" (3 bytes) to 2 finds such a
	// byte at index 2, steps back to 1 and leaves "a".
	while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
		end--;
	text.resize(end);
	return text;
}

bool ArtistList::Add(const char* artist)
{
	if (fCount >= kMaxArtists || fText.size() >= kMaxNameBytes)
		return false;
	if (fCount > 0)
		fText += ", ";
	fText.append(artist, strnlen(artist, kMaxNameBytes));
	fText = cut_utf8(std::move(fText), kMaxNameBytes);
	fCount++;
	return fCount < kMaxArtists && fText.size() < kMaxNameBytes;
}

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
		// The smallest code each length may carry, indexed by the number of continuation bytes: C0
		// 80 decodes to 0, below 0x80, and is refused as overlong.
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

void split_stream_title(std::string* artist, std::string* title)
{
	constexpr char kBetween[] = " - ";
	size_t between = title->find(kBetween);
	// Both parts must be non-empty, and only the first separator splits: "A - B - C" gives "A" and
	// "B - C".
	if (!artist->empty() || between == std::string::npos || between == 0
		|| between + sizeof(kBetween) - 1 >= title->size())
		return;
	*artist = title->substr(0, between);
	*title = title->substr(between + sizeof(kBetween) - 1);
}

std::string last_part(const std::string& pathOrUrl)
{
	size_t slash = pathOrUrl.find_last_of('/');
	std::string part = slash == std::string::npos ? pathOrUrl : pathOrUrl.substr(slash + 1);
	return is_valid_utf8(part) ? part : "";
}

} // namespace follow
