// BMessage: finding values, asking whether they are there, and reading
// them with a default.

#include "MessageInternal.h"

#include <private/app/MessagePrivate.h>

#include <support/Flattenable.h>
#include <support/String.h>

#include <cstring>
#include <new>
#include <utility>

using BPrivate::MessagePrivate;

namespace {

// Looks up a value by name, type and index and hands it out as a pointer into the message's
// storage, as a copy, or as an object rebuilt from the bytes. The number, bool and pointer calls
// go through find_fixed, which copies only when the stored size fits the C++ type; the string
// calls build on FindData. The Has calls ask _FindField and drop the status, while the Get calls
// turn a failed find into the caller's default. Pointers handed out are good only while the
// message keeps its bytes.
template <typename T>
status_t find_fixed(const BMessage* message, const char* name, type_code type, int32 index,
	T* value)
{
	const void* data;
	ssize_t size;
	status_t status = BPrivate::find_field_data(*message, name, type, index, value, &data, &size);
	if (status != B_OK)
		return status;
	// Tested before the copy, which would read past a shorter value and cut off a longer one.
	if (size != sizeof(T))
		return B_BAD_DATA;
	// Copied as bytes because values are packed behind names of any length and may be unaligned
	// for T.
	memcpy(value, data, sizeof(T));
	return B_OK;
}

} // namespace

// #pragma mark - Finding

status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
	ssize_t* numBytes) const
{
	if (data == nullptr)
		return B_BAD_VALUE;
	status_t status;
	const Field* field = _FindField(name, type, index, &status);
	// A failed lookup returns here with both outputs untouched.
	if (field == nullptr)
		return status;
	*data = field->Value(index);
	if (numBytes != nullptr)
		*numBytes = static_cast<ssize_t>(field->Size(index));
	return B_OK;
}

status_t BMessage::FindData(const char* name, type_code type, const void** data,
	ssize_t* numBytes) const
{
	return FindData(name, type, 0, data, numBytes);
}

status_t BMessage::FindString(const char* name, const char** string) const
{
	return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, int32 index, const char** string) const
{
	if (string == nullptr)
		return B_BAD_VALUE;
	const void* data;
	status_t status = FindData(name, B_STRING_TYPE, index, &data, nullptr);
	// The pointer is handed out without looking for a NUL; for messages read from bytes,
	// check_values has made sure that each string ends in one.
	if (status == B_OK)
		*string = static_cast<const char*>(data);
	return status;
}

status_t BMessage::FindString(const char* name, BString* string) const
{
	return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, int32 index, BString* string) const
{
	if (string == nullptr)
		return B_BAD_VALUE;
	const char* found;
	status_t status = FindString(name, index, &found);
	// The caller's string is changed only on success.
	if (status == B_OK)
		string->SetTo(found);
	return status;
}

// The type code and the type of value are paired by hand in each of these calls. find_fixed
// compares only sizes, so a wrong pair of equal width, such as int32 with B_FLOAT_TYPE, would go
// unnoticed and copy the wrong kind of bits.
status_t BMessage::FindInt8(const char* name, int8* value) const
{
	return find_fixed(this, name, B_INT8_TYPE, 0, value);
}

status_t BMessage::FindInt8(const char* name, int32 index, int8* value) const
{
	return find_fixed(this, name, B_INT8_TYPE, index, value);
}

status_t BMessage::FindUInt8(const char* name, uint8* value) const
{
	return find_fixed(this, name, B_UINT8_TYPE, 0, value);
}

status_t BMessage::FindUInt8(const char* name, int32 index, uint8* value) const
{
	return find_fixed(this, name, B_UINT8_TYPE, index, value);
}

status_t BMessage::FindInt16(const char* name, int16* value) const
{
	return find_fixed(this, name, B_INT16_TYPE, 0, value);
}

status_t BMessage::FindInt16(const char* name, int32 index, int16* value) const
{
	return find_fixed(this, name, B_INT16_TYPE, index, value);
}

status_t BMessage::FindUInt16(const char* name, uint16* value) const
{
	return find_fixed(this, name, B_UINT16_TYPE, 0, value);
}

status_t BMessage::FindUInt16(const char* name, int32 index, uint16* value) const
{
	return find_fixed(this, name, B_UINT16_TYPE, index, value);
}

status_t BMessage::FindInt32(const char* name, int32* value) const
{
	return find_fixed(this, name, B_INT32_TYPE, 0, value);
}

status_t BMessage::FindInt32(const char* name, int32 index, int32* value) const
{
	return find_fixed(this, name, B_INT32_TYPE, index, value);
}

status_t BMessage::FindUInt32(const char* name, uint32* value) const
{
	return find_fixed(this, name, B_UINT32_TYPE, 0, value);
}

status_t BMessage::FindUInt32(const char* name, int32 index, uint32* value) const
{
	return find_fixed(this, name, B_UINT32_TYPE, index, value);
}

status_t BMessage::FindInt64(const char* name, int64* value) const
{
	return find_fixed(this, name, B_INT64_TYPE, 0, value);
}

status_t BMessage::FindInt64(const char* name, int32 index, int64* value) const
{
	return find_fixed(this, name, B_INT64_TYPE, index, value);
}

status_t BMessage::FindUInt64(const char* name, uint64* value) const
{
	return find_fixed(this, name, B_UINT64_TYPE, 0, value);
}

status_t BMessage::FindUInt64(const char* name, int32 index, uint64* value) const
{
	return find_fixed(this, name, B_UINT64_TYPE, index, value);
}

status_t BMessage::FindBool(const char* name, bool* value) const
{
	return FindBool(name, 0, value);
}

status_t BMessage::FindBool(const char* name, int32 index, bool* value) const
{
	// Tested here because find_fixed is given the local byte and never sees value.
	if (value == nullptr)
		return B_BAD_VALUE;
	// Read as a byte: flattened input may hold any byte value.
	uint8 byte;
	status_t status = find_fixed(this, name, B_BOOL_TYPE, index, &byte);
	// A stored byte of 2 gives true; copied straight into a bool, it would not be a valid value in
	// C++.
	if (status == B_OK)
		*value = byte != 0;
	return status;
}

status_t BMessage::FindFloat(const char* name, float* value) const
{
	return find_fixed(this, name, B_FLOAT_TYPE, 0, value);
}

status_t BMessage::FindFloat(const char* name, int32 index, float* value) const
{
	return find_fixed(this, name, B_FLOAT_TYPE, index, value);
}

status_t BMessage::FindDouble(const char* name, double* value) const
{
	return find_fixed(this, name, B_DOUBLE_TYPE, 0, value);
}

status_t BMessage::FindDouble(const char* name, int32 index, double* value) const
{
	return find_fixed(this, name, B_DOUBLE_TYPE, index, value);
}

// The bits come back as they were stored, so the pointer has a meaning only in the address space
// it was taken from.
status_t BMessage::FindPointer(const char* name, void** pointer) const
{
	return find_fixed(this, name, B_POINTER_TYPE, 0, pointer);
}

status_t BMessage::FindPointer(const char* name, int32 index, void** pointer) const
{
	return find_fixed(this, name, B_POINTER_TYPE, index, pointer);
}

status_t BMessage::FindMessage(const char* name, BMessage* message) const
{
	return FindMessage(name, 0, message);
}

status_t BMessage::FindMessage(const char* name, int32 index, BMessage* message) const
{
	if (message == nullptr)
		return B_BAD_VALUE;
	status_t status;
	const Field* field = _FindField(name, B_MESSAGE_TYPE, index, &status);
	if (field == nullptr)
		return status;
	const uint8* data = field->Value(index);
	size_t size = field->Size(index);
	if (message == this) {
		// Unflatten replaces the message the bytes live in; read a copy.
		std::vector<uint8> copy(data, data + size);
		// This way runs the full Parse and shares nothing, so the values are copied before the
		// temporary buffer goes away on return.
		return message->Unflatten(copy.data(), copy.size());
	}
	// The value was checked when it was stored, and clearing the target
	// cannot touch this message's bytes: the target is built in place,
	// keeping the room it has, and shares those bytes if this message does
	// (with the buffers that keep them).
	message->_SendNoReplyIfNeeded();
	// Rebuild appends to the fields it finds, so the target has to be empty first.
	message->_Clear();
	try {
		// When shared, the new fields point into the same buffers and the target takes its own
		// share in them, so it can outlive this message; otherwise the values are copied.
		status = BPrivate::MessageCodec::Rebuild(data, size, message,
			field->data.IsShared() ? &fSharedBytes : nullptr);
	} catch (const std::bad_alloc&) {
		status = B_NO_MEMORY;
	}
	// Rebuild may have added some fields before it failed, and the caller must not see a
	// half-built message.
	if (status != B_OK) {
		message->_Clear();
		return status == B_NO_MEMORY ? status : B_BAD_DATA;
	}
	return B_OK;
}

status_t BMessage::FindFlat(const char* name, BFlattenable* object) const
{
	return FindFlat(name, 0, object);
}

status_t BMessage::FindFlat(const char* name, int32 index, BFlattenable* object) const
{
	if (object == nullptr)
		return B_BAD_VALUE;
	status_t status;
	// Searched under B_ANY_TYPE, since the object itself decides below which type codes it
	// accepts.
	const Field* field = _FindField(name, B_ANY_TYPE, index, &status);
	if (field == nullptr)
		return status;
	if (!object->AllowsTypeCode(field->type))
		return B_BAD_TYPE;
	return object->Unflatten(field->type, field->Value(index),
		static_cast<ssize_t>(field->Size(index)));
}

// #pragma mark - Presence and defaults

bool BMessage::HasData(const char* name, type_code type, int32 index) const
{
	// _FindField wants a place for its status, but here every reason for a miss gives the same
	// false.
	status_t status;
	return _FindField(name, type, index, &status) != nullptr;
}

bool BMessage::HasString(const char* name, int32 index) const
{
	return HasData(name, B_STRING_TYPE, index);
}

bool BMessage::HasInt32(const char* name, int32 index) const
{
	return HasData(name, B_INT32_TYPE, index);
}

bool BMessage::HasInt64(const char* name, int32 index) const
{
	return HasData(name, B_INT64_TYPE, index);
}

bool BMessage::HasBool(const char* name, int32 index) const
{
	return HasData(name, B_BOOL_TYPE, index);
}

bool BMessage::HasMessage(const char* name, int32 index) const
{
	return HasData(name, B_MESSAGE_TYPE, index);
}

// A found string lies inside the message, while the default comes back as the very pointer passed
// in, so it may be null.
const char* BMessage::GetString(const char* name, const char* defaultValue) const
{
	const char* value;
	return FindString(name, &value) == B_OK ? value : defaultValue;
}

int32 BMessage::GetInt32(const char* name, int32 defaultValue) const
{
	// Needs no initial value, as it is read only after B_OK. A stored value equal to the default
	// looks the same as a missing one; HasInt32 tells them apart.
	int32 value;
	return FindInt32(name, &value) == B_OK ? value : defaultValue;
}

bool BMessage::GetBool(const char* name, bool defaultValue) const
{
	bool value;
	// A stored false is returned as false even when the default is true.
	return FindBool(name, &value) == B_OK ? value : defaultValue;
}
