// Percent-escaped file names.

#include <private/support/FileNames.h>

namespace BPrivate {

std::string escape_file_name(std::string_view text, const file_name_escaping& escaping)
{
	static const char kHex[] = "0123456789abcdef";
	std::string name;
	name.reserve(text.size());
	for (size_t i = 0; i < text.size(); i++) {
		unsigned char byte = static_cast<unsigned char>(text[i]);
		if (escaping.lowerCase && byte >= 'A' && byte <= 'Z')
			byte = static_cast<unsigned char>(byte - 'A' + 'a');
		// The percent sign is not plain and becomes "%25", so a literal one cannot be taken for an
		// escape. A leading dot becomes "%2e" unless allowed.
		bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')
			|| (byte >= '0' && byte <= '9') || byte == '-' || byte == '_'
			|| (byte == '+' && escaping.plainPlus)
			|| (byte == '.' && (i > 0 || escaping.plainLeadingDot));
		if (plain)
			name += static_cast<char>(byte);
		else {
			name += '%';
			name += kHex[byte >> 4];
			name += kHex[byte & 0xf];
		}
	}
	// A lone "%" stands for empty text; it cannot clash, as any other percent sign is followed by
	// two hex digits.
	return name.empty() ? "%" : name;
}

} // namespace BPrivate
