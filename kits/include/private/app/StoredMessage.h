#pragma once

// Reading a message that another message holds (a value of a B_MESSAGE_TYPE
// field, as FindData gives it) field by field where its bytes lie, without
// building a BMessage: nothing is allocated or copied. Such values were
// checked when they were stored, so only their structure is read: the
// reader never leaves the bytes it is given, but it does not check the
// values themselves (a string's NUL, a number's size), so it is meant for
// those stored values only.
//
// Thread rule: a reader belongs to one thread; the bytes must stay as they
// are while it reads them.

#include <support/SupportDefs.h>

#include <string_view>

namespace BPrivate {

// A field of the message read: its name, type, number of values and its
// first value.
struct StoredField {
	std::string_view name;
	type_code type = 0;
	int32 count = 0;
	const void* first = nullptr;
	size_t firstSize = 0;
};

class StoredMessageReader {
public:
	// B_BAD_VALUE for null data, B_BAD_DATA when the bytes do not start
	// with a message header of their size.
	status_t SetTo(const void* data, size_t size);

	// The next field in the order the message holds them: B_OK with
	// *field set, B_ENTRY_NOT_FOUND after the last one, B_BAD_DATA at bytes
	// that hold no field (and from then on).
	status_t Next(StoredField* field);

private:
	const uint8* fNext = nullptr;
	size_t fLeft = 0;
	uint32 fFieldsLeft = 0;
	status_t fStatus = B_NO_INIT;
};

} // namespace BPrivate
