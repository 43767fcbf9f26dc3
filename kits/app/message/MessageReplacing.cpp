// BMessage: replacing values in place.

#include "MessageInternal.h"

#include <private/app/MessagePrivate.h>

#include <support/Flattenable.h>
#include <support/String.h>

#include <cstring>
#include <new>
#include <utility>

using BPrivate::MessagePrivate;

namespace {

// Overwrites one value already held in a message field, leaving the field's other values and their
// order alone. The typed setters all end in the indexed ReplaceData: numbers go through
// replace_fixed, strings are measured with their terminator, and messages are first flattened into
// a temporary buffer. That method checks the new value, looks the field up, and changes its bytes
// and its table of end offsets together, so the two keep describing the same layout.
template <typename T>
status_t replace_fixed(BMessage* message, const char* name, type_code type, int32 index, T value)
{
	// The value parameter is a local copy, so its address holds for the whole call. For a pointer,
	// T is the pointer type itself: the address is stored, not what it points to.
	return message->ReplaceData(name, type, index, &value, sizeof(T));
}

} // namespace

// #pragma mark - Replacing

status_t BMessage::ReplaceData(const char* name, type_code type, const void* data, ssize_t numBytes)
{
	return ReplaceData(name, type, 0, data, numBytes);
}

status_t BMessage::ReplaceData(const char* name, type_code type, int32 index, const void* data,
	ssize_t numBytes)
{
	// The wildcard names no concrete type a value could be stored as, so it is refused before any
	// lookup.
	if (type == B_ANY_TYPE)
		return B_BAD_TYPE;
	status_t status = BPrivate::check_field_value(type, data, numBytes);
	if (status != B_OK)
		return status;
	const Field* found = _FindField(name, type, index, &status);
	if (found == nullptr)
		return status;
	// The lookup gives a const pointer into fFields; its distance from the start serves as the
	// index for reaching the same field writable.
	Field& field = fFields[found - fFields.data()];
	uint32 oldSize = field.Size(index);
	size_t newSize = static_cast<size_t>(numBytes);
	if (field.fixedSize && newSize != oldSize)
		return B_BAD_VALUE;
	// The old value leaves as the new one comes in: 100 bytes of values with a 10-byte one
	// replaced by 30 bytes count as 120.
	if (field.ValuesSize() - oldSize + newSize > kMaxFlattenedSize)
		return B_NO_MEMORY;
	if (field.IsBorrowed()) {
		// data may point into the borrowed bytes: keep the new bytes apart first.
		try {
			std::vector<uint8> value(static_cast<const uint8*>(data),
				static_cast<const uint8*>(data) + newSize);
			// The second call takes the in-place path below only because the field owns its bytes
			// by then; a field still borrowed would recurse without end.
			field.Own();
			return ReplaceData(name, type, index, value.data(), numBytes);
		} catch (const std::bad_alloc&) {
			return B_NO_MEMORY;
		}
	}
	const uint8* bytes = static_cast<const uint8*>(data);
	uint8* start = field.data.data() + field.Start(index);
	// With the size unchanged no end offset moves. memmove is needed because data may overlap the
	// bytes it replaces, and an empty value skips it since its pointers may be null.
	if (newSize == oldSize) {
		if (newSize > 0)
			memmove(start, bytes, newSize);
		return B_OK;
	}
	try {
		// data may point into this very field: keep the new bytes apart first.
		std::vector<uint8> value(bytes, bytes + newSize);
		auto position = field.data.begin() + field.Start(index);
		position = field.data.erase(position, position + oldSize);
		field.data.insert(position, value.begin(), value.end());
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	// Signed, since a shorter value moves the ends down. With ends 4, 10, 15, replacing value 1 (6
	// bytes) by 2 bytes gives a delta of -4 and ends 4, 6, 11; values before the index keep
	// theirs.
	int64 delta = static_cast<int64>(newSize) - static_cast<int64>(oldSize);
	for (size_t i = static_cast<size_t>(index); i < field.ends.size(); i++)
		field.ends[i] = static_cast<uint32>(field.ends[i] + delta);
	return B_OK;
}

status_t BMessage::ReplaceString(const char* name, const char* string)
{
	return ReplaceString(name, 0, string);
}

status_t BMessage::ReplaceString(const char* name, int32 index, const char* string)
{
	if (string == nullptr)
		return B_BAD_VALUE;
	// The terminator is part of the stored value: "abc" takes 4 bytes, and an empty string takes
	// 1.
	return ReplaceData(name, B_STRING_TYPE, index, string,
		static_cast<ssize_t>(strlen(string) + 1));
}

status_t BMessage::ReplaceString(const char* name, const BString& string)
{
	return ReplaceString(name, 0, string.String());
}

status_t BMessage::ReplaceInt8(const char* name, int8 value)
{
	return replace_fixed(this, name, B_INT8_TYPE, 0, value);
}

status_t BMessage::ReplaceInt16(const char* name, int16 value)
{
	return replace_fixed(this, name, B_INT16_TYPE, 0, value);
}

status_t BMessage::ReplaceInt32(const char* name, int32 value)
{
	return replace_fixed(this, name, B_INT32_TYPE, 0, value);
}

status_t BMessage::ReplaceInt32(const char* name, int32 index, int32 value)
{
	return replace_fixed(this, name, B_INT32_TYPE, index, value);
}

status_t BMessage::ReplaceInt64(const char* name, int64 value)
{
	return replace_fixed(this, name, B_INT64_TYPE, 0, value);
}

status_t BMessage::ReplaceBool(const char* name, bool value)
{
	// Stored as one byte holding exactly 1 or 0, whatever size the compiler gives bool.
	return replace_fixed(this, name, B_BOOL_TYPE, 0, static_cast<uint8>(value ? 1 : 0));
}

status_t BMessage::ReplaceFloat(const char* name, float value)
{
	return replace_fixed(this, name, B_FLOAT_TYPE, 0, value);
}

status_t BMessage::ReplaceDouble(const char* name, double value)
{
	return replace_fixed(this, name, B_DOUBLE_TYPE, 0, value);
}

status_t BMessage::ReplacePointer(const char* name, const void* pointer)
{
	return replace_fixed(this, name, B_POINTER_TYPE, 0, pointer);
}

status_t BMessage::ReplaceMessage(const char* name, const BMessage* message)
{
	return ReplaceMessage(name, 0, message);
}

status_t BMessage::ReplaceMessage(const char* name, int32 index, const BMessage* message)
{
	if (message == nullptr)
		return B_BAD_VALUE;
	constexpr uint32 mask = ~static_cast<uint32>(MessagePrivate::kReplyRequired);
	size_t size = BPrivate::MessageCodec::FlattenedSize(*message);
	if (size > kMaxFlattenedSize)
		return B_NO_MEMORY;
	try {
		// The flat copy is complete before the field is touched, so passing this very message
		// stores it as it was before the change.
		std::vector<uint8> flat(size);
		BPrivate::MessageCodec::Flatten(*message, mask, flat.data());
		return ReplaceData(name, B_MESSAGE_TYPE, index, flat.data(), static_cast<ssize_t>(size));
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
}
