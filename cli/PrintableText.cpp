// Text made safe to show, and short quotes of it; see PrintableText.h.

#include "PrintableText.h"

#include <private/support/Utf8.h>

namespace cli {

namespace {

// Decodes UTF-8 one character at a time and copies or replaces each whole; cut and quoted_text
// only shorten, so control characters stay in their results until printable_text runs.
constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

bool steers(uint32 codePoint, LineBreaks breaks)
{
	// Tested first, because the C0 range below would catch these three even under kKeep.
	if (codePoint == '\t' || codePoint == '\n' || codePoint == '\r')
		return breaks == LineBreaks::kReplace;
	return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)
		|| (codePoint >= 0x202A && codePoint <= 0x202E)
		|| (codePoint >= 0x2066 && codePoint <= 0x2069);
}

} // namespace

std::string printable_text(std::string_view text, LineBreaks breaks)
{
	std::string out;
	out.reserve(text.size());
	const unsigned char* data = reinterpret_cast<const unsigned char*>(text.data());
	size_t i = 0;
	while (i < text.size()) {
		uint32 codePoint = 0;
		size_t consumed = 1;
		size_t length = BPrivate::decode_utf8(data + i, text.size() - i, &codePoint, &consumed);
		if (length == 0 || steers(codePoint, breaks)) {
			out += kReplacement;
			// An undecodable sequence has length 0, so stepping by length would loop forever.
			i += length == 0 ? consumed : length;
		} else {
			out.append(text.substr(i, length));
			i += length;
		}
	}
	return out;
}

std::string cut(std::string_view text, size_t limit)
{
	if (text.size() <= limit)
		return std::string(text);
	// text[limit] exists, as the text is longer. With limit 2, "aé" (61 C3 A9) backs up from A9 to
	// C3, giving "a…".
	size_t end = limit;
	// Back to the start of the character the limit falls in.
	while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
		end--;
	// The ellipsis adds three bytes beyond limit.
	return std::string(text.substr(0, end)) + "\xE2\x80\xA6"; // U+2026
}

std::string quoted_text(std::string_view text)
{
	std::string quote = "\"" + cut(text, kQuoteLimit) + "\"";
	if (text.size() > kQuoteLimit)
		quote += " (" + std::to_string(text.size()) + " bytes)";
	return quote;
}

} // namespace cli
