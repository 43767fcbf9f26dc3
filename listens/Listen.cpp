#include "Listen.h"

namespace listens {

namespace {

// Each field ends in a unit separator and its length, so that "a" + "bc" and
// "ab" + "c" stay two texts even when a title holds the separator itself.
void AppendField(std::string* text, const std::string& field)
{
	*text += field;
	*text += '\x1f';
	*text += std::to_string(field.size());
	*text += '\x1e';
}

} // namespace

std::string ListenText(const Listen& listen)
{
	std::string text;
	if (listen.byFileName) {
		text = "file\x1e";
		AppendField(&text, listen.fileName);
		return text;
	}
	text = "attribs\x1e";
	AppendField(&text, listen.title);
	AppendField(&text, listen.artist);
	AppendField(&text, listen.album);
	AppendField(&text, listen.track);
	return text;
}

} // namespace listens
