// A readable dump of a message, for tools and test failure messages.

#include "MessageInternal.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// A four-character code as 'ABCD' when it is printable, else in hex.
std::string type_text(uint32 code)
{
	// The longer of the two results is the hex form: "0x", eight digits and the terminator take 11
	// bytes.
	char text[16];
	bool printable = true;
	// Looks at the four bytes from the top one down; shift is signed so that the loop can end at
	// -8. One byte outside 0x20 to 0x7e sends the whole code to hex: 0x41424344 gives 'ABCD',
	// while 0x41424300 stays 0x41424300.
	for (int shift = 24; shift >= 0; shift -= 8) {
		uint8 c = static_cast<uint8>(code >> shift);
		if (c < 0x20 || c > 0x7e)
			printable = false;
	}
	if (printable) {
		snprintf(text, sizeof(text), "'%c%c%c%c'", static_cast<char>(code >> 24),
			static_cast<char>(code >> 16), static_cast<char>(code >> 8), static_cast<char>(code));
	} else {
		snprintf(text, sizeof(text), "0x%08" PRIx32, code);
	}
	return text;
}

// Escapes control characters so that a string stays on one line of the dump. The length ends the
// loop, not a terminator, so a zero byte inside the text comes out as \x00 and does not cut it
// short.
void append_quoted(std::string& out, const char* text, size_t length)
{
	out += '"';
	for (size_t i = 0; i < length; i++) {
		// Unsigned, because where char is signed a byte from 0x80 up would compare as less than
		// 0x20. Such bytes, as in UTF-8 text, are copied unchanged.
		uint8 c = static_cast<uint8>(text[i]);
		if (c == '"' || c == '\\') {
			out += '\\';
			out += static_cast<char>(c);
		} else if (c == '\n') {
			out += "\\n";
		} else if (c == '\t') {
			out += "\\t";
		} else if (c < 0x20 || c == 0x7f) {
			char escaped[8];
			snprintf(escaped, sizeof(escaped), "\\x%02x", c);
			out += escaped;
		} else {
			out += static_cast<char>(c);
		}
	}
	out += '"';
}

void append_hex(std::string& out, const uint8* data, size_t size)
{
	// Longer values are cut here but still give their full size: 40 bytes print as a count of 40,
	// the first 32 in hex and then " ...".
	constexpr size_t kShown = 32;
	char text[4];
	out += "<";
	out += std::to_string(size);
	out += " bytes";
	if (size > 0)
		out += ":";
	for (size_t i = 0; i < size && i < kShown; i++) {
		snprintf(text, sizeof(text), " %02x", data[i]);
		out += text;
	}
	if (size > kShown)
		out += " ...";
	out += ">";
}

template <typename T> T read_value(const uint8* data)
{
	T value;
	// Copied rather than read through a cast pointer, since a value may lie at an address that is
	// not aligned for T.
	memcpy(&value, data, sizeof(T));
	return value;
}

void append_message(std::string& out, const BMessage& message, int indent);

// Writes one value by its type, without a newline. Only a nested message uses indent; types with
// no case of their own fall through to the hex form.
void append_value(std::string& out, type_code type, const uint8* data, size_t size, int indent)
{
	char text[64];
	switch (type) {
		case B_STRING_TYPE:
			// The stored size counts the terminating NUL, which is not shown. The test for zero
			// keeps size - 1 from wrapping around to a huge length.
			append_quoted(out, reinterpret_cast<const char*>(data), size > 0 ? size - 1 : 0);
			return;
		case B_BOOL_TYPE:
			out += data[0] != 0 ? "true" : "false";
			return;
		case B_INT8_TYPE:
			// The 8-bit values are promoted to int by std::to_string, so they print as numbers and
			// not as characters.
			out += std::to_string(read_value<int8>(data));
			return;
		case B_UINT8_TYPE:
			out += std::to_string(read_value<uint8>(data));
			return;
		case B_INT16_TYPE:
			out += std::to_string(read_value<int16>(data));
			return;
		case B_UINT16_TYPE:
			out += std::to_string(read_value<uint16>(data));
			return;
		case B_INT32_TYPE:
			out += std::to_string(read_value<int32>(data));
			return;
		case B_UINT32_TYPE:
			out += std::to_string(read_value<uint32>(data));
			return;
		case B_INT64_TYPE:
			out += std::to_string(read_value<int64>(data));
			return;
		case B_UINT64_TYPE:
			out += std::to_string(read_value<uint64>(data));
			return;
		case B_FLOAT_TYPE:
			snprintf(text, sizeof(text), "%g", static_cast<double>(read_value<float>(data)));
			out += text;
			return;
		case B_DOUBLE_TYPE:
			snprintf(text, sizeof(text), "%g", read_value<double>(data));
			out += text;
			return;
		case B_POINTER_TYPE:
			snprintf(text, sizeof(text), "%p", read_value<void*>(data));
			out += text;
			return;
		case B_MESSAGE_TYPE: {
			// The nested message lies flattened inside the value, so it is read into a temporary
			// and dumped by the same function that called this one.
			BMessage nested;
			if (nested.Unflatten(data, size) == B_OK)
				append_message(out, nested, indent);
			else
				out += "<malformed message>";
			return;
		}
		default:
			append_hex(out, data, size);
			return;
	}
}

// Writes the opening brace where the line already stands, because a nested message follows " = ".
// Only the fields and the closing brace are padded: at indent 1 the fields get four spaces and the
// brace two. The final newline is left to the caller.
void append_message(std::string& out, const BMessage& message, int indent)
{
	std::string pad(static_cast<size_t>(indent) * 2, ' ');
	out += "BMessage(";
	out += type_text(message.what);
	out += ") {\n";
	char* name;
	type_code type;
	int32 count;
	// GetInfo numbers the fields from 0, and its first failure ends the walk.
	for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
		for (int32 j = 0; j < count; j++) {
			const void* data;
			ssize_t size;
			if (message.FindData(name, type, j, &data, &size) != B_OK)
				continue;
			out += pad;
			out += "  ";
			out += name;
			// A field with a single value shows its bare name; one with three values shows [0],
			// [1] and [2].
			if (count > 1) {
				out += "[";
				out += std::to_string(j);
				out += "]";
			}
			out += " ";
			out += type_text(type);
			out += " = ";
			append_value(out, type, static_cast<const uint8*>(data), static_cast<size_t>(size),
				indent + 1);
			out += "\n";
		}
	}
	out += pad;
	out += "}";
}

} // namespace

std::string BMessage::ToString() const
{
	std::string out;
	append_message(out, *this, 0);
	out += "\n";
	return out;
}

void BMessage::PrintToStream() const
{
	std::string text = ToString();
	fwrite(text.data(), 1, text.size(), stdout);
	fflush(stdout);
}
