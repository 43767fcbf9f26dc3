// BMessage: adding fields and values, and removing them.

#include "MessageInternal.h"

#include <private/app/MessagePrivate.h>

#include <support/Flattenable.h>
#include <support/String.h>

#include <cstring>
#include <new>
#include <utility>

using BPrivate::MessagePrivate;

namespace {

// Puts values into a message's fields and takes them out again. A field's values lie end to end in
// its data, and ends holds the offset just past each value, so an add appends the bytes and then
// their end. _PrepareAdd finds or makes the field before a value is stored. The batch calls split
// this in two: one prepare call checks and reserves, then an append call follows for each value.
// Removing a value shifts the later ends back and then clamps the current specifier.
template <typename T>
status_t add_fixed(BMessage* message, const char* name, type_code type, T value)
{
	// The true marks a new field as fixed-size, after which _PrepareAdd refuses values of another
	// size.
	return message->AddData(name, type, &value, sizeof(T), true);
}

} // namespace

// #pragma mark - Adding

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
	bool isFixedSize, int32 count)
{
	// Checked before any field is touched, so a string without its final null or a nested message
	// that does not parse leaves the message unchanged.
	status_t status = BPrivate::check_field_value(type, data, numBytes);
	if (status != B_OK)
		return status;
	try {
		Field* field;
		status = _PrepareAdd(name, type, numBytes, isFixedSize, count, &field);
		if (status != B_OK)
			return status;
		const uint8* bytes = static_cast<const uint8*>(data);
		// Read without making shared bytes the field's own: data may lie in
		// them.
		const uint8* own = std::as_const(field->data).data();
		if (numBytes > 0 && bytes >= own && bytes < own + field->data.size()) {
			// A value of this very field, which may move as the field grows.
			std::vector<uint8> value(bytes, bytes + numBytes);
			field->data.insert(field->data.end(), value.begin(), value.end());
		} else {
			// end() makes a shared range the field's own before it gives a position, so insert()
			// has nothing left to copy and the position stays valid.
			field->data.insert(field->data.end(), bytes, bytes + numBytes);
		}
		// Values of 4 and then 6 bytes leave ends at {4, 10}.
		field->ends.push_back(static_cast<uint32>(field->data.size()));
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	return B_OK;
}

status_t BMessage::AddString(const char* name, const char* string)
{
	if (string == nullptr)
		return B_BAD_VALUE;
	// The final null is stored too: "abc" takes 4 bytes and an empty string takes 1.
	return AddData(name, B_STRING_TYPE, string, static_cast<ssize_t>(strlen(string) + 1), false);
}

status_t BMessage::AddString(const char* name, const BString& string)
{
	return AddString(name, string.String());
}

status_t BMessage::AddInt8(const char* name, int8 value)
{
	return add_fixed(this, name, B_INT8_TYPE, value);
}

status_t BMessage::AddUInt8(const char* name, uint8 value)
{
	return add_fixed(this, name, B_UINT8_TYPE, value);
}

status_t BMessage::AddInt16(const char* name, int16 value)
{
	return add_fixed(this, name, B_INT16_TYPE, value);
}

status_t BMessage::AddUInt16(const char* name, uint16 value)
{
	return add_fixed(this, name, B_UINT16_TYPE, value);
}

status_t BMessage::AddInt32(const char* name, int32 value)
{
	return add_fixed(this, name, B_INT32_TYPE, value);
}

status_t BMessage::AddUInt32(const char* name, uint32 value)
{
	return add_fixed(this, name, B_UINT32_TYPE, value);
}

status_t BMessage::AddInt64(const char* name, int64 value)
{
	return add_fixed(this, name, B_INT64_TYPE, value);
}

status_t BMessage::AddUInt64(const char* name, uint64 value)
{
	return add_fixed(this, name, B_UINT64_TYPE, value);
}

status_t BMessage::AddBool(const char* name, bool value)
{
	// Stored as one byte holding 0 or 1, whatever the size of bool.
	return add_fixed(this, name, B_BOOL_TYPE, static_cast<uint8>(value ? 1 : 0));
}

status_t BMessage::AddFloat(const char* name, float value)
{
	return add_fixed(this, name, B_FLOAT_TYPE, value);
}

status_t BMessage::AddDouble(const char* name, double value)
{
	return add_fixed(this, name, B_DOUBLE_TYPE, value);
}

status_t BMessage::AddPointer(const char* name, const void* pointer)
{
	// Stores the address itself, not the bytes it points to.
	return add_fixed(this, name, B_POINTER_TYPE, pointer);
}

status_t BMessage::AddMessage(const char* name, const BMessage* message)
{
	if (message == nullptr)
		return B_BAD_VALUE;
	if (message == this) {
		// Adding changes the message being flattened; flatten a copy.
		BMessage copy(*this);
		return AddMessage(name, &copy);
	}
	// The stored copy is a copy like any other: it owes no reply.
	constexpr uint32 mask = ~static_cast<uint32>(MessagePrivate::kReplyRequired);
	// Measured before _PrepareAdd and written straight into the field, without a buffer between.
	// This is why a message cannot be added to itself directly: the new field would make it larger
	// than the size measured here.
	size_t size = BPrivate::MessageCodec::FlattenedSize(*message);
	if (size > kMaxFlattenedSize)
		return B_NO_MEMORY;
	try {
		Field* field;
		status_t status =
			_PrepareAdd(name, B_MESSAGE_TYPE, static_cast<ssize_t>(size), false, 1, &field);
		if (status != B_OK)
			return status;
		size_t start = field->data.size();
		// With 40 bytes present and a message of 100, start is 40, data grows to 140 and the new
		// end is 140.
		field->data.resize(start + size);
		BPrivate::MessageCodec::Flatten(*message, mask, field->data.data() + start);
		field->ends.push_back(static_cast<uint32>(field->data.size()));
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	return B_OK;
}

// Makes room for length characters and their null, and hands the caller a pointer to fill. The
// caller must write the characters before the field changes again, which may move them, and before
// the message is copied, since a copy can share the buffer. In a new field they are uninitialised
// until then.
status_t BPrivate::MessagePrivate::_PrepareString(const char* name, size_t length, char** out)
{
	if (length + 1 > BMessage::kMaxFlattenedSize)
		return B_NO_MEMORY;
	try {
		BMessage::Field* field;
		status_t status = fMessage->_PrepareAdd(name, B_STRING_TYPE,
			static_cast<ssize_t>(length + 1), false, 1, &field);
		if (status != B_OK)
			return status;
		// The value is written by the caller; only its end is set here.
		if (field->data.empty()) {
			// A field of its own gets a buffer that copies of the message
			// share rather than copy (sending a message copies it), and that
			// is not cleared before it is written.
			std::shared_ptr<uint8> buffer(new uint8[length + 1], std::default_delete<uint8[]>());
			buffer.get()[length] = '\0';
			// The field keeps only a plain pointer; this reference is what keeps the buffer alive.
			fMessage->fSharedBytes.push_back(buffer);
			field->data.Share(buffer.get(), length + 1);
			field->ends.push_back(static_cast<uint32>(length + 1));
			*out = reinterpret_cast<char*>(buffer.get());
			return B_OK;
		}
		size_t start = field->data.size();
		field->data.resize(start + length + 1);
		field->data[start + length] = '\0';
		field->ends.push_back(static_cast<uint32>(field->data.size()));
		*out = reinterpret_cast<char*>(field->data.data() + start);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	return B_OK;
}

// Here bytes is the total of all count values, so the size limit is checked once for the whole
// batch. A count of zero succeeds with a null field and makes none, so nothing may be appended
// after it.
status_t BPrivate::MessagePrivate::_PrepareFlattened(const char* name, size_t count, size_t bytes,
	BMessage::Field** field)
{
	if (count == 0) {
		*field = nullptr;
		return B_OK;
	}
	if (bytes > BMessage::kMaxFlattenedSize || count > static_cast<size_t>(INT32_MAX))
		return B_NO_MEMORY;
	try {
		status_t status = fMessage->_PrepareAdd(name, B_MESSAGE_TYPE, static_cast<ssize_t>(bytes),
			false, static_cast<int32>(count), field);
		if (status != B_OK)
			return status;
		(*field)->data.reserve((*field)->data.size() + bytes);
		(*field)->ends.reserve((*field)->ends.size() + count);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	return B_OK;
}

void BPrivate::MessagePrivate::_AppendFlattened(BMessage::Field* field, const char* data,
	size_t size)
{
	// Both vectors were reserved by _PrepareFlattened: nothing here throws.
	field->data.insert(field->data.end(), reinterpret_cast<const uint8*>(data),
		reinterpret_cast<const uint8*>(data) + size);
	field->ends.push_back(static_cast<uint32>(field->data.size()));
}

// *borrow tells the caller which append to use: _AppendBorrowed when true, _AppendFlattened when
// false. Only a field that does not exist yet can borrow, because an existing one may already hold
// values in data. An invalid name also clears *borrow, and for a nonzero count the error then
// comes from _PrepareAdd.
status_t BPrivate::MessagePrivate::_PrepareBorrowed(const char* name, size_t count, size_t bytes,
	BMessage::Field** field, bool* borrow)
{
	*borrow = BPrivate::valid_field_name(name) && fMessage->_FieldIndex(name) < 0;
	if (!*borrow || count == 0)
		return _PrepareFlattened(name, count, bytes, field);
	if (bytes > BMessage::kMaxFlattenedSize || count > static_cast<size_t>(INT32_MAX))
		return B_NO_MEMORY;
	try {
		// A count of 1 keeps _PrepareAdd from reserving data, which borrowed values do not use.
		status_t status = fMessage->_PrepareAdd(name, B_MESSAGE_TYPE, static_cast<ssize_t>(bytes),
			false, 1, field);
		if (status != B_OK)
			return status;
		(*field)->borrowed.reserve(count);
		(*field)->ends.reserve(count);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	return B_OK;
}

// Keeps only the pointer, so the caller's bytes must stay in place until Own() copies them or the
// field is gone. The ends count as if the values lay together: sizes 10 and 20 give {10, 30}, and
// Own() can fill data without changing them.
void BPrivate::MessagePrivate::_AppendBorrowed(BMessage::Field* field, const char* data,
	size_t size)
{
	// Both vectors were reserved by _PrepareBorrowed: nothing here throws.
	field->ends.push_back(static_cast<uint32>(field->ValuesSize() + size));
	field->borrowed.push_back(reinterpret_cast<const uint8*>(data));
}

status_t BMessage::AddFlat(const char* name, const BFlattenable* object, int32 count)
{
	if (object == nullptr)
		return B_BAD_VALUE;
	ssize_t size = object->FlattenedSize();
	// A negative size is an error code and is returned as it is.
	if (size < 0)
		return static_cast<status_t>(size);
	if (static_cast<size_t>(size) > kMaxFlattenedSize)
		return B_NO_MEMORY;
	try {
		// Flattened into a buffer first, so an object that fails to flatten leaves the message
		// unchanged.
		std::vector<uint8> buffer(static_cast<size_t>(size));
		status_t status = object->Flatten(buffer.data(), size);
		if (status != B_OK)
			return status;
		return AddData(name, object->TypeCode(), buffer.data(), size, object->IsFixedSize(), count);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
}

// #pragma mark - Removing

status_t BMessage::RemoveData(const char* name, int32 index)
{
	status_t status;
	const Field* found = _FindField(name, B_ANY_TYPE, index, &status);
	if (found == nullptr)
		return status;
	int32 fieldIndex = static_cast<int32>(found - fFields.data());
	Field& field = fFields[fieldIndex];
	// The last value takes its field with it, so removal leaves no field without values.
	if (field.Count() == 1) {
		_RemoveField(fieldIndex);
	} else {
		try {
			// Borrowed values must be in data before bytes can be cut out of it.
			field.Own();
		} catch (const std::bad_alloc&) {
			return B_NO_MEMORY;
		}
		// Both are read before the erase, as they come from the ends changed below. With ends {4,
		// 10, 15}, removing index 1 gives start 4 and size 6; the ends become {4, 15} and, less 6
		// from index 1 on, {4, 9}.
		uint32 start = field.Start(index);
		uint32 size = field.Size(index);
		field.data.erase(field.data.begin() + start, field.data.begin() + start + size);
		field.ends.erase(field.ends.begin() + index);
		for (size_t i = static_cast<size_t>(index); i < field.ends.size(); i++)
			field.ends[i] -= size;
	}
	// The field just changed may be the one holding the specifiers, and the current index must not
	// point past its last value.
	_ClampCurrentSpecifier();
	return B_OK;
}

status_t BMessage::RemoveName(const char* name)
{
	if (name == nullptr || name[0] == '\0')
		return B_BAD_VALUE;
	int32 index = _FieldIndex(name);
	if (index < 0)
		return B_NAME_NOT_FOUND;
	_RemoveField(index);
	_ClampCurrentSpecifier();
	return B_OK;
}

status_t BMessage::MakeEmpty()
{
	// Fields go before the buffers they may point into. Unlike _Clear(), this keeps what, the
	// flags and the return address.
	fFields.clear();
	fSharedBytes.clear();
	fNameIndex.reset();
	fCurrentSpecifier = -1;
	return B_OK;
}
