// BMessage: the message's own state and how its fields are kept. Adding
// and removing fields live in MessageAdding.cpp, reading them in
// MessageReading.cpp, replacing values in MessageReplacing.cpp, specifiers in
// MessageSpecifiers.cpp, flattening in MessageFormat.cpp, the readable dump
// in MessageDump.cpp.

#include "MessageInternal.h"

#include <private/app/MessagePrivate.h>

#include <support/Flattenable.h>
#include <support/String.h>

#include <cstring>
#include <new>
#include <utility>

using BPrivate::MessagePrivate;

namespace {

// Whether a field's name is the C string name. Its bytes are compared as
// they come, so the name's length is never counted: most fields differ in
// the first byte.
bool is_named(const std::string& fieldName, const char* name)
{
	for (size_t i = 0; i < fieldName.size(); i++) {
		// The terminator is tested before the bytes are compared, so the loop cannot run past the
		// end of a shorter name: for the field "index" and the name "ind" it stops at i = 3.
		if (name[i] == '\0' || name[i] != fieldName[i])
			return false;
	}
	// The field's name may be just the beginning of the one asked for: the field "ind" passes the
	// loop for "index", but name[3] is 'e', so they differ.
	return name[fieldName.size()] == '\0';
}

} // namespace

bool BPrivate::valid_field_name(const char* name)
{
	return name != nullptr && name[0] != '\0' && strlen(name) <= BPrivate::kMaxNameLength;
}

status_t BPrivate::check_field_value(type_code type, const void* data, ssize_t numBytes)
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

// #pragma mark - Life cycle

BMessage::BMessage()
	: what(0)
{
}

BMessage::BMessage(uint32 command)
	: what(command)
{
}

// The copy gets the fields and the return address but not the duty to reply, which stays with the
// message copied from.
BMessage::BMessage(const BMessage& other)
	: what(0)
{
	_CopyFrom(other);
}

// The reply duty moves along with the flags, and the source is left cleared, so just one of the
// two messages still has it when they are destroyed.
BMessage::BMessage(BMessage&& other) noexcept
	: what(0)
{
	_TakeFrom(other);
}

// The body runs before the members are destroyed, so the flags and the return address are still
// there for the call.
BMessage::~BMessage()
{
	_SendNoReplyIfNeeded();
}

// The order matters: _Clear resets the flags and the return address, so a reply still owed for the
// old contents has to be dealt with before it. Without the self test, assigning a message to
// itself would clear the very fields it is about to copy.
BMessage& BMessage::operator=(const BMessage& other)
{
	if (this != &other) {
		_SendNoReplyIfNeeded();
		_Clear();
		_CopyFrom(other);
	}
	return *this;
}

// Same order as in copy assignment: settle the reply owed for the old contents, clear, then take
// over. A self move must be skipped, as _Clear would empty the source.
BMessage& BMessage::operator=(BMessage&& other) noexcept
{
	if (this != &other) {
		_SendNoReplyIfNeeded();
		_Clear();
		_TakeFrom(other);
	}
	return *this;
}

// Overwrites the whole state without looking at what was there, so a target that may owe a reply
// must have been settled first, as the assignment operator does.
void BMessage::_CopyFrom(const BMessage& other)
{
	what = other.what;
	fFields = other.fFields;
	// Copied fields may refer to the same buffers as the original's. Holding the shared pointers
	// here too keeps those buffers alive after the original is gone.
	fSharedBytes = other.fSharedBytes;
	// A copy may outlive the bytes lent to the original.
	for (Field& field : fFields)
		field.Own();
	// The index is held by a unique pointer and cannot simply be copied; it is built anew from the
	// copied fields, or left out if they are few.
	_RebuildNameIndex();
	fCurrentSpecifier = other.fCurrentSpecifier;
	// Only the original owes its sender an answer.
	fFlags = other.fFlags & ~MessagePrivate::kReplyRequired;
	fReturnAddress = other.fReturnAddress;
}

// Moving the field vector keeps the order of the fields, so the positions in the name index remain
// right and it can be taken over as it is.
void BMessage::_TakeFrom(BMessage& other)
{
	what = other.what;
	fFields = std::move(other.fFields);
	fSharedBytes = std::move(other.fSharedBytes);
	fNameIndex = std::move(other.fNameIndex);
	fCurrentSpecifier = other.fCurrentSpecifier;
	fFlags = other.fFlags;
	fReturnAddress = other.fReturnAddress;
	// Moved-from containers have no specified contents, so the source is reset explicitly. This
	// also drops its kReplyRequired flag, which now belongs to this message.
	other._Clear();
}

// Resets the delivery state along with the data, unlike MakeEmpty. It does not answer the sender:
// callers whose message may owe a reply call _SendNoReplyIfNeeded first, since afterwards flag and
// address are gone.
void BMessage::_Clear()
{
	what = 0;
	// The fields go before the shared buffers because their bytes may lie in them.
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
	// Nothing is lent, so the values, if there are any, are already in data. This makes repeated
	// calls harmless to the contents.
	if (borrowed.empty())
		return;
	// Packs the lent values one after another into data. The offsets in ends were already counted
	// as if the values were packed, so they stay as they are: with ends of 3 and 8, the first
	// value goes to bytes 0 to 2 and the second to bytes 3 to 7. If this allocation throws,
	// borrowed is still intact.
	data.resize(ValuesSize());
	uint8* position = data.data();
	for (int32 i = 0; i < Count(); i++) {
		memcpy(position, borrowed[i], Size(i));
		position += Size(i);
	}
	// Swapping with a temporary frees the list's memory, which clear() would keep. The empty list
	// is also what marks the field as no longer borrowed.
	std::vector<const uint8*>().swap(borrowed);
}

// Gives the field's position in fFields, or -1. The name must not be null; callers check that
// before they get here. The position holds just until a field is removed.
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

// Common lookup behind the Find, Has, Remove and Replace calls. The checks run from name to type
// to index, so a wrong type is reported even if the index is out of range too. The status is set
// on every path, and the pointer returned is into fFields, valid until that vector changes.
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
	// Valid indices run from 0 to Count() - 1; a field with 3 values accepts 0, 1 and 2.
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

// Later fields move down by one place, so both the index and any position or Field pointer a
// caller still holds are affected.
void BMessage::_RemoveField(int32 index)
{
	// The size is the one before removal. Above the threshold, enough fields remain for the index
	// to be kept and patched; at exactly the threshold, one too few would remain, so that case
	// goes through _RebuildNameIndex, which drops the index.
	if (fNameIndex && fFields.size() > BPrivate::kNameIndexThreshold) {
		// The entry is erased while the field still exists, as its name is the key.
		fNameIndex->map.erase(fFields[index].name);
		for (auto& entry : fNameIndex->map) {
			// Removing position 1 of fields at 0, 1, 2 and 3 turns the entries 2 and 3 into 1 and
			// 2, and leaves 0 alone.
			if (entry.second > index)
				entry.second--;
		}
		fFields.erase(fFields.begin() + index);
		return;
	}
	fFields.erase(fFields.begin() + index);
	_RebuildNameIndex();
}

// Brings the index in line with fFields from scratch, for changes too broad to patch. It also
// decides whether there is an index at all, so callers need not look at the number of fields.
void BMessage::_RebuildNameIndex()
{
	if (fFields.size() < BPrivate::kNameIndexThreshold) {
		fNameIndex.reset();
		return;
	}
	if (!fNameIndex)
		fNameIndex = std::make_unique<NameIndex>();
	// The map object is reused; stale names and positions have to go first, because emplace does
	// not overwrite an entry that is already there.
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
	if (!BPrivate::valid_field_name(name))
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

// Called after changes that may have taken specifiers away. With three specifiers and the last one
// (2) current, removing one leaves a count of 2 and makes 1 current. If the field is gone or no
// longer holds messages, the count is 0 and the result is -1, meaning none.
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
	// The index counts just the fields of the requested type, not positions in the message. In a
	// message with an int32, a string and another int32 field, asking for B_INT32_TYPE with index
	// 1 finds the third field.
	if (index < 0)
		return B_BAD_INDEX;
	int32 matching = 0;
	for (const Field& field : fFields) {
		if (typeRequested != B_ANY_TYPE && field.type != typeRequested)
			continue;
		if (matching++ == index) {
			// The name handed out is the field's own storage, not a copy: it must not be written
			// to, and it goes stale when the field is renamed or removed. The out parameters may
			// each be null.
			if (nameFound != nullptr)
				*nameFound = const_cast<char*>(field.name.c_str());
			if (typeFound != nullptr)
				*typeFound = field.type;
			if (countFound != nullptr)
				*countFound = field.Count();
			return B_OK;
		}
	}
	// Tells "no field of this type" apart from "fewer than asked for". Walking the index upwards
	// therefore ends with B_BAD_INDEX if something matched. An empty message gives B_BAD_TYPE,
	// even for B_ANY_TYPE.
	return matching == 0 ? B_BAD_TYPE : B_BAD_INDEX;
}

// Looks the field up through its first value, whatever its type. Out parameters may be null and
// are left untouched on failure.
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

// Counts fields, not values: one int32 field with five values counts once.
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

// Looks at the fields alone; a message with just a what code is empty.
bool BMessage::IsEmpty() const
{
	return fFields.empty();
}

// Compares what and the fields, and leaves flags, return address and current specifier out. Fields
// are matched by position, so the same fields added in another order do not compare as equal.
bool BMessage::HasSameData(const BMessage& other) const
{
	if (what != other.what || fFields.size() != other.fFields.size())
		return false;
	for (size_t i = 0; i < fFields.size(); i++) {
		const Field& a = fFields[i];
		const Field& b = other.fFields[i];
		if (a == b)
			continue;
		// Fields that differ get a second chance only if they are message fields alike in name,
		// type, fixed size flag and count. For other types, differing bytes settle it.
		if (a.name != b.name || a.type != b.type || a.fixedSize != b.fixedSize
			|| a.Count() != b.Count() || a.type != B_MESSAGE_TYPE)
			return false;
		// Nested messages with the same data may still differ in their
		// delivery state; compare what they hold.
		for (int32 j = 0; j < a.Count(); j++) {
			// Equal bytes mean equal messages, which saves unflattening both.
			if (a.Size(j) == b.Size(j) && memcmp(a.Value(j), b.Value(j), a.Size(j)) == 0)
				continue;
			// Both values are rebuilt and compared by this same method, so messages nested deeper
			// are treated alike. A value that cannot be unflattened counts as different.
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
	if (!BPrivate::valid_field_name(oldName) || !BPrivate::valid_field_name(newName))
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

