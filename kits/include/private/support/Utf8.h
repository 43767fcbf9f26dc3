#pragma once

// One UTF-8 character read from bytes, strictly: no overlong forms, no
// surrogates, nothing above U+10FFFF. Each maximal ill-formed piece is told
// apart, so that a reader can put one replacement character for it.

#include <support/SupportDefs.h>

#include <cstddef>

namespace BPrivate {

// Length of the well-formed UTF-8 sequence at text[0] (available >= 1), or 0
// when it is not one; *consumed is how many bytes make up the ill-formed
// prefix (at least 1).
inline size_t decode_utf8(const unsigned char* text, size_t available, uint32* codePoint,
	size_t* consumed)
{
	unsigned char lead = text[0];
	size_t length;
	uint32 value;
	unsigned char low = 0x80, high = 0xBF;
	if (lead < 0x80) {
		*codePoint = lead;
		*consumed = 1;
		return 1;
	} else if (lead >= 0xC2 && lead <= 0xDF) {
		length = 2;
		value = lead & 0x1F;
	} else if (lead >= 0xE0 && lead <= 0xEF) {
		length = 3;
		value = lead & 0x0F;
		if (lead == 0xE0)
			low = 0xA0; // no overlong forms
		else if (lead == 0xED)
			high = 0x9F; // no surrogates
	} else if (lead >= 0xF0 && lead <= 0xF4) {
		length = 4;
		value = lead & 0x07;
		if (lead == 0xF0)
			low = 0x90;
		else if (lead == 0xF4)
			high = 0x8F; // nothing above U+10FFFF
	} else {
		*consumed = 1;
		return 0;
	}

	size_t i = 1;
	for (; i < length && i < available; i++) {
		unsigned char byte = text[i];
		if (byte < low || byte > high)
			break;
		value = (value << 6) | (byte & 0x3F);
		low = 0x80;
		high = 0xBF;
	}
	*consumed = i;
	if (i < length)
		return 0;
	*codePoint = value;
	return length;
}

} // namespace BPrivate
