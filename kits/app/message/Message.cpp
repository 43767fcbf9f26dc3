// BMessage: fields, values and the message's own state. Its specifiers live
// in MessageSpecifiers.cpp, flattening in MessageFormat.cpp, the readable
// dump in MessageDump.cpp.

#include "MessageInternal.h"

#include <private/app/MessagePrivate.h>

#include <support/Flattenable.h>
#include <support/String.h>

#include <cstring>
#include <new>
#include <utility>

using BPrivate::MessagePrivate;

namespace {

bool valid_name(const char* name)
{
	return name != nullptr && name[0] != '\0' && strlen(name) <= BPrivate::kMaxNameLength;
}

// Whether a field's name is the C string name. Its bytes are compared as
// they come, so the name's length is never counted: most fields differ in
// the first byte.
bool is_named(const std::string& fieldName, const char* name)
{
	for (size_t i = 0; i < fieldName.size(); i++) {
		if (name[i] == '\0' || name[i] != fieldName[i])
			return false;
	}
	return name[fieldName.size()] == '\0';
}

// Checks one value before it is stored, so that every stored value of a
// known type is readable as that type.
status_t check_value(type_code type, const void* data, ssize_t numBytes)
{
	if (numBytes < 0 || (numBytes > 0 && data == nullptr))
		return B_BAD_VALUE;
	if (static_cast<size_t>(numBytes) > BMessage::kMaxFlattenedSize)
		return B_NO_MEMORY;
	size_t known = BPrivate::known_type_size(type);
	if (known != 0 && static_cast<size_t>(numBytes) != known)
		return B_BAD_VALUE;
	if (type == B_STRING_TYPE
		&& (numBytes == 0 || static_cast<const char*>(data)[numBytes - 1] != '\0'))
		return B_BAD_VALUE;
	if (type == B_MESSAGE_TYPE
		&& BPrivate::MessageCodec::Parse(static_cast<const uint8*>(data),
			   static_cast<size_t>(numBytes), 2, nullptr)
			!= B_OK)
		return B_BAD_VALUE;
	return B_OK;
}

template <typename T>
status_t add_fixed(BMessage* message, const char* name, type_code type, T value)
{
	return message->AddData(name, type, &value, sizeof(T), true);
}

template <typename T>
status_t find_fixed(const BMessage* message, const char* name, type_code type, int32 index,
	T* value)
{
	const void* data;
	ssize_t size;
	status_t status = BPrivate::find_field_data(*message, name, type, index, value, &data, &size);
	if (status != B_OK)
		return status;
	if (size != sizeof(T))
		return B_BAD_DATA;
	memcpy(value, data, sizeof(T));
	return B_OK;
}

template <typename T>
status_t replace_fixed(BMessage* message, const char* name, type_code type, int32 index, T value)
{
	return message->ReplaceData(name, type, index, &value, sizeof(T));
}

} // namespace

// #pragma mark - Life cycle

BMessage::BMessage()
	: what(0)
{
}

BMessage::BMessage(uint32 command)
	: what(command)
{
}

BMessage::BMessage(const BMessage& other)
	: what(0)
{
	_CopyFrom(other);
}

BMessage::BMessage(BMessage&& other) noexcept
	: what(0)
{
	_TakeFrom(other);
}

BMessage::~BMessage()
{
	_SendNoReplyIfNeeded();
}

BMessage& BMessage::operator=(const BMessage& other)
{
	if (this != &other) {
		_SendNoReplyIfNeeded();
		_Clear();
		_CopyFrom(other);
	}
	return *this;
}

BMessage& BMessage::operator=(BMessage&& other) noexcept
{
	if (this != &other) {
		_SendNoReplyIfNeeded();
		_Clear();
		_TakeFrom(other);
	}
	return *this;
}

void BMessage::_CopyFrom(const BMessage& other)
{
	what = other.what;
	fFields = other.fFields;
	fSharedBytes = other.fSharedBytes;
	// A copy may outlive the bytes lent to the original.
	for (Field& field : fFields)
		field.Own();
	_RebuildNameIndex();
	fCurrentSpecifier = other.fCurrentSpecifier;
	// Only the original owes its sender an answer.
	fFlags = other.fFlags & ~MessagePrivate::kReplyRequired;
	fReturnAddress = other.fReturnAddress;
}

void BMessage::_TakeFrom(BMessage& other)
{
	what = other.what;
	fFields = std::move(other.fFields);
	fSharedBytes = std::move(other.fSharedBytes);
	fNameIndex = std::move(other.fNameIndex);
	fCurrentSpecifier = other.fCurrentSpecifier;
	fFlags = other.fFlags;
	fReturnAddress = other.fReturnAddress;
	other._Clear();
}

void BMessage::_Clear()
{
	what = 0;
	fFields.clear();
	fSharedBytes.clear();
	fNameIndex.reset();
	fCurrentSpecifier = -1;
	fFlags = 0;
	fReturnAddress = BPrivate::messenger_address();
}

// #pragma mark - Field bookkeeping

void BMessage::Field::Own()
{
	if (borrowed.empty())
		return;
	data.resize(ValuesSize());
	uint8* position = data.data();
	for (int32 i = 0; i < Count(); i++) {
		memcpy(position, borrowed[i], Size(i));
		position += Size(i);
	}
	std::vector<const uint8*>().swap(borrowed);
}

int32 BMessage::_FieldIndex(const char* name) const
{
	if (fNameIndex) {
		auto found = fNameIndex->map.find(std::string_view(name));
		return found == fNameIndex->map.end() ? -1 : found->second;
	}
	// Small messages are searched in order, by the C string itself.
	for (size_t i = 0; i < fFields.size(); i++) {
		if (is_named(fFields[i].name, name))
			return static_cast<int32>(i);
	}
	return -1;
}

const BMessage::Field* BMessage::_FindField(const char* name, type_code type, int32 index,
	status_t* status) const
{
	if (name == nullptr || name[0] == '\0') {
		*status = B_BAD_VALUE;
		return nullptr;
	}
	int32 fieldIndex = _FieldIndex(name);
	if (fieldIndex < 0) {
		*status = B_NAME_NOT_FOUND;
		return nullptr;
	}
	const Field& field = fFields[fieldIndex];
	if (type != B_ANY_TYPE && field.type != type) {
		*status = B_BAD_TYPE;
		return nullptr;
	}
	if (index < 0 || index >= field.Count()) {
		*status = B_BAD_INDEX;
		return nullptr;
	}
	*status = B_OK;
	return &field;
}

BMessage::Field& BMessage::_AppendField(const char* name)
{
	// Room for a few fields at once: most messages have two or three, and
	// each growth moves every field.
	if (fFields.capacity() == 0)
		fFields.reserve(BPrivate::kFirstFields);
	// Built where it stays; taken out again if naming it fails.
	Field& field = fFields.emplace_back();
	try {
		field.name = name;
		if (fNameIndex)
			fNameIndex->map.emplace(field.name, static_cast<int32>(fFields.size() - 1));
		else if (fFields.size() >= BPrivate::kNameIndexThreshold)
			_RebuildNameIndex();
	} catch (...) {
		fFields.pop_back();
		// The index may be half built; names are found without one too.
		fNameIndex.reset();
		throw;
	}
	return field;
}

void BMessage::_RemoveField(int32 index)
{
	if (fNameIndex && fFields.size() > BPrivate::kNameIndexThreshold) {
		fNameIndex->map.erase(fFields[index].name);
		for (auto& entry : fNameIndex->map) {
			if (entry.second > index)
				entry.second--;
		}
		fFields.erase(fFields.begin() + index);
		return;
	}
	fFields.erase(fFields.begin() + index);
	_RebuildNameIndex();
}

void BMessage::_RebuildNameIndex()
{
	if (fFields.size() < BPrivate::kNameIndexThreshold) {
		fNameIndex.reset();
		return;
	}
	if (!fNameIndex)
		fNameIndex = std::make_unique<NameIndex>();
	fNameIndex->map.clear();
	fNameIndex->map.reserve(fFields.size());
	for (size_t i = 0; i < fFields.size(); i++)
		fNameIndex->map.emplace(fFields[i].name, static_cast<int32>(i));
}

// Finds or makes the field a new value of numBytes goes to. A new field is
// only made once the value is known to fit, so a failed add leaves nothing.
status_t BMessage::_PrepareAdd(const char* name, type_code type, ssize_t numBytes, bool isFixedSize,
	int32 count, Field** _field)
{
	if (!valid_name(name))
		return B_BAD_VALUE;
	if (type == B_ANY_TYPE)
		return B_BAD_TYPE;
	int32 index = _FieldIndex(name);
	if (index >= 0) {
		Field& field = fFields[index];
		if (field.type != type)
			return B_BAD_TYPE;
		if (field.fixedSize && static_cast<size_t>(numBytes) != field.Size(0))
			return B_BAD_VALUE;
		if (field.ValuesSize() + static_cast<size_t>(numBytes) > kMaxFlattenedSize
			|| field.ends.size() >= static_cast<size_t>(INT32_MAX))
			return B_NO_MEMORY;
		field.Own();
		*_field = &field;
		return B_OK;
	}
	if (isFixedSize && numBytes == 0)
		return B_BAD_VALUE;
	Field& field = _AppendField(name);
	field.type = type;
	field.fixedSize = isFixedSize;
	if (count > 1) {
		// A hint only: bounded so that a careless count cannot allocate much.
		size_t hint = min_c(static_cast<size_t>(count), static_cast<size_t>(4096));
		try {
			field.ends.reserve(hint);
			field.data.reserve(
				min_c(hint * static_cast<size_t>(numBytes), static_cast<size_t>(1024 * 1024)));
		} catch (...) {
			_RemoveField(static_cast<int32>(fFields.size() - 1));
			throw;
		}
	}
	*_field = &field;
	return B_OK;
}

void BMessage::_ClampCurrentSpecifier()
{
	int32 index = _FieldIndex(BPrivate::kSpecifiersField);
	int32 count = index >= 0 && fFields[index].type == B_MESSAGE_TYPE ? fFields[index].Count() : 0;
	if (fCurrentSpecifier >= count)
		fCurrentSpecifier = count - 1;
}

// #pragma mark - Information

status_t BMessage::GetInfo(type_code typeRequested, int32 index, char** nameFound,
	type_code* typeFound, int32* countFound) const
{
	if (index < 0)
		return B_BAD_INDEX;
	int32 matching = 0;
	for (const Field& field : fFields) {
		if (typeRequested != B_ANY_TYPE && field.type != typeRequested)
			continue;
		if (matching++ == index) {
			if (nameFound != nullptr)
				*nameFound = const_cast<char*>(field.name.c_str());
			if (typeFound != nullptr)
				*typeFound = field.type;
			if (countFound != nullptr)
				*countFound = field.Count();
			return B_OK;
		}
	}
	return matching == 0 ? B_BAD_TYPE : B_BAD_INDEX;
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, int32* countFound) const
{
	status_t status;
	const Field* field = _FindField(name, B_ANY_TYPE, 0, &status);
	if (field == nullptr)
		return status;
	if (typeFound != nullptr)
		*typeFound = field->type;
	if (countFound != nullptr)
		*countFound = field->Count();
	return B_OK;
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const
{
	status_t status;
	const Field* field = _FindField(name, B_ANY_TYPE, 0, &status);
	if (field == nullptr)
		return status;
	if (typeFound != nullptr)
		*typeFound = field->type;
	if (fixedSize != nullptr)
		*fixedSize = field->fixedSize;
	return B_OK;
}

int32 BMessage::CountNames(type_code type) const
{
	if (type == B_ANY_TYPE)
		return static_cast<int32>(fFields.size());
	int32 count = 0;
	for (const Field& field : fFields) {
		if (field.type == type)
			count++;
	}
	return count;
}

bool BMessage::IsEmpty() const
{
	return fFields.empty();
}

bool BMessage::HasSameData(const BMessage& other) const
{
	if (what != other.what || fFields.size() != other.fFields.size())
		return false;
	for (size_t i = 0; i < fFields.size(); i++) {
		const Field& a = fFields[i];
		const Field& b = other.fFields[i];
		if (a == b)
			continue;
		if (a.name != b.name || a.type != b.type || a.fixedSize != b.fixedSize
			|| a.Count() != b.Count() || a.type != B_MESSAGE_TYPE)
			return false;
		// Nested messages with the same data may still differ in their
		// delivery state; compare what they hold.
		for (int32 j = 0; j < a.Count(); j++) {
			if (a.Size(j) == b.Size(j) && memcmp(a.Value(j), b.Value(j), a.Size(j)) == 0)
				continue;
			BMessage nestedA;
			BMessage nestedB;
			if (nestedA.Unflatten(a.Value(j), a.Size(j)) != B_OK
				|| nestedB.Unflatten(b.Value(j), b.Size(j)) != B_OK
				|| !nestedA.HasSameData(nestedB))
				return false;
		}
	}
	return true;
}

status_t BMessage::Rename(const char* oldName, const char* newName)
{
	if (!valid_name(oldName) || !valid_name(newName))
		return B_BAD_VALUE;
	int32 index = _FieldIndex(oldName);
	if (index < 0)
		return B_NAME_NOT_FOUND;
	if (strcmp(oldName, newName) == 0)
		return B_OK;
	if (_FieldIndex(newName) >= 0)
		return B_NAME_IN_USE;
	fFields[index].name = newName;
	_RebuildNameIndex();
	_ClampCurrentSpecifier();
	return B_OK;
}

// #pragma mark - Adding

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
	bool isFixedSize, int32 count)
{
	status_t status = check_value(type, data, numBytes);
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
			field->data.insert(field->data.end(), bytes, bytes + numBytes);
		}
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
		field->data.resize(start + size);
		BPrivate::MessageCodec::Flatten(*message, mask, field->data.data() + start);
		field->ends.push_back(static_cast<uint32>(field->data.size()));
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	return B_OK;
}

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

status_t BPrivate::MessagePrivate::_PrepareBorrowed(const char* name, size_t count, size_t bytes,
	BMessage::Field** field, bool* borrow)
{
	*borrow = valid_name(name) && fMessage->_FieldIndex(name) < 0;
	if (!*borrow || count == 0)
		return _PrepareFlattened(name, count, bytes, field);
	if (bytes > BMessage::kMaxFlattenedSize || count > static_cast<size_t>(INT32_MAX))
		return B_NO_MEMORY;
	try {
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
	if (size < 0)
		return static_cast<status_t>(size);
	if (static_cast<size_t>(size) > kMaxFlattenedSize)
		return B_NO_MEMORY;
	try {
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
	if (field.Count() == 1) {
		_RemoveField(fieldIndex);
	} else {
		try {
			field.Own();
		} catch (const std::bad_alloc&) {
			return B_NO_MEMORY;
		}
		uint32 start = field.Start(index);
		uint32 size = field.Size(index);
		field.data.erase(field.data.begin() + start, field.data.begin() + start + size);
		field.ends.erase(field.ends.begin() + index);
		for (size_t i = static_cast<size_t>(index); i < field.ends.size(); i++)
			field.ends[i] -= size;
	}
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
	fFields.clear();
	fSharedBytes.clear();
	fNameIndex.reset();
	fCurrentSpecifier = -1;
	return B_OK;
}

// #pragma mark - Finding

status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
	ssize_t* numBytes) const
{
	if (data == nullptr)
		return B_BAD_VALUE;
	status_t status;
	const Field* field = _FindField(name, type, index, &status);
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
	if (status == B_OK)
		string->SetTo(found);
	return status;
}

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
	if (value == nullptr)
		return B_BAD_VALUE;
	// Read as a byte: flattened input may hold any byte value.
	uint8 byte;
	status_t status = find_fixed(this, name, B_BOOL_TYPE, index, &byte);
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
		return message->Unflatten(copy.data(), copy.size());
	}
	// The value was checked when it was stored, and clearing the target
	// cannot touch this message's bytes: the target is built in place,
	// keeping the room it has, and shares those bytes if this message does
	// (with the buffers that keep them).
	message->_SendNoReplyIfNeeded();
	message->_Clear();
	try {
		status = BPrivate::MessageCodec::Rebuild(data, size, message,
			field->data.IsShared() ? &fSharedBytes : nullptr);
	} catch (const std::bad_alloc&) {
		status = B_NO_MEMORY;
	}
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
	const Field* field = _FindField(name, B_ANY_TYPE, index, &status);
	if (field == nullptr)
		return status;
	if (!object->AllowsTypeCode(field->type))
		return B_BAD_TYPE;
	return object->Unflatten(field->type, field->Value(index),
		static_cast<ssize_t>(field->Size(index)));
}

// #pragma mark - Replacing

status_t BMessage::ReplaceData(const char* name, type_code type, const void* data, ssize_t numBytes)
{
	return ReplaceData(name, type, 0, data, numBytes);
}

status_t BMessage::ReplaceData(const char* name, type_code type, int32 index, const void* data,
	ssize_t numBytes)
{
	if (type == B_ANY_TYPE)
		return B_BAD_TYPE;
	status_t status = check_value(type, data, numBytes);
	if (status != B_OK)
		return status;
	const Field* found = _FindField(name, type, index, &status);
	if (found == nullptr)
		return status;
	Field& field = fFields[found - fFields.data()];
	uint32 oldSize = field.Size(index);
	size_t newSize = static_cast<size_t>(numBytes);
	if (field.fixedSize && newSize != oldSize)
		return B_BAD_VALUE;
	if (field.ValuesSize() - oldSize + newSize > kMaxFlattenedSize)
		return B_NO_MEMORY;
	if (field.IsBorrowed()) {
		// data may point into the borrowed bytes: keep the new bytes apart first.
		try {
			std::vector<uint8> value(static_cast<const uint8*>(data),
				static_cast<const uint8*>(data) + newSize);
			field.Own();
			return ReplaceData(name, type, index, value.data(), numBytes);
		} catch (const std::bad_alloc&) {
			return B_NO_MEMORY;
		}
	}
	const uint8* bytes = static_cast<const uint8*>(data);
	uint8* start = field.data.data() + field.Start(index);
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
		std::vector<uint8> flat(size);
		BPrivate::MessageCodec::Flatten(*message, mask, flat.data());
		return ReplaceData(name, B_MESSAGE_TYPE, index, flat.data(), static_cast<ssize_t>(size));
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
}

// #pragma mark - Presence and defaults

bool BMessage::HasData(const char* name, type_code type, int32 index) const
{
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

const char* BMessage::GetString(const char* name, const char* defaultValue) const
{
	const char* value;
	return FindString(name, &value) == B_OK ? value : defaultValue;
}

int32 BMessage::GetInt32(const char* name, int32 defaultValue) const
{
	int32 value;
	return FindInt32(name, &value) == B_OK ? value : defaultValue;
}

bool BMessage::GetBool(const char* name, bool defaultValue) const
{
	bool value;
	return FindBool(name, &value) == B_OK ? value : defaultValue;
}
