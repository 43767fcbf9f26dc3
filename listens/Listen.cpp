#include "Listen.h"

namespace listens {

namespace {

// Each field ends in a unit separator and its length, so that "a" + "bc" and
// "ab" + "c" stay two texts even when a title holds the separator itself.
void append_field(std::string* text, const std::string& field)
{
	*text += field;
	*text += '\x1f';
	*text += std::to_string(field.size());
	*text += '\x1e';
}

} // namespace

std::string listen_text(const Listen& listen)
{
	std::string text;
	if (listen.byFileName) {
		text = "file\x1e";
		append_field(&text, listen.fileName);
		return text;
	}
	text = "attribs\x1e";
	append_field(&text, listen.title);
	append_field(&text, listen.artist);
	append_field(&text, listen.album);
	append_field(&text, listen.track);
	return text;
}

} // namespace listens
