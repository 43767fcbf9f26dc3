// The flattened form of a message (docs/message-format.md): writing it, and
// reading it back from bytes that may come from anywhere.

#include "MessageInternal.h"
#include <private/app/StoredMessage.h>
#include <private/support/LittleEndian.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace BPrivate {

namespace {

// Turns a BMessage into one run of bytes and back: a fixed header, then each field as a head
// (type, flags, name, count, sizes) with its values behind it. On the way out the sizes are summed
// first, then the bytes are either copied into one buffer or listed as spans that point at the
// values. On the way in, Parse takes field after field through a bounds-checked reader, tests
// frame, name and values, and hands each to Builder. Nested messages go through Parse again, one
// level deeper. Rebuild and StoredMessageReader reread only the structure and skip the value
// checks.
constexpr uint8 kMagic[4] = {'O', 'H', 'M', 'S'};
constexpr uint16 kVersion = 1;
// Offsets: magic 0, version 4, a zero 6, total size 8, what 12, flags 16, specifier 20, team 24,
// port 28, token 32, a zero 36, incarnation 40, field count 48. read_header and _WriteHeader spell
// them out as literals, so a change must be made in both and here.
constexpr size_t kHeaderSize = 52;
constexpr uint8 kFieldFixedSize = 0x01;
// type, flags, name length, one name byte, count, and at least four bytes of
// values (an item size or a length).
constexpr size_t kMinFieldSize = 4 + 1 + 2 + 1 + 4 + 4;
// Pairwise comparison of this many names costs at most 120 comparisons (16 * 15 / 2); the
// seventeenth name makes NameSet switch to sorting.
constexpr size_t kSmallFieldCount = 16;

// Reads forward through a byte range; every read checks what is left.
class Reader {
public:
	Reader(const uint8* data, size_t size)
		: fData(data),
		  fLeft(size)
	{
	}

	size_t Left() const { return fLeft; }

	// Compares the count with what is left before moving the pointer, so a huge count cannot push
	// it out of the range. On failure neither the position nor *bytes changes.
	bool Take(size_t count, const uint8** bytes)
	{
		if (count > fLeft)
			return false;
		*bytes = fData;
		fData += count;
		fLeft -= count;
		return true;
	}

	bool Read8(uint8* value)
	{
		const uint8* bytes;
		if (!Take(1, &bytes))
			return false;
		*value = bytes[0];
		return true;
	}

	bool Read16(uint16* value)
	{
		const uint8* bytes;
		if (!Take(2, &bytes))
			return false;
		*value = get16(bytes);
		return true;
	}

	bool Read32(uint32* value)
	{
		const uint8* bytes;
		if (!Take(4, &bytes))
			return false;
		*value = get32(bytes);
		return true;
	}

private:
	const uint8* fData;
	size_t fLeft;
};

struct flat_header {
	uint32 what;
	uint32 flags;
	int32 currentSpecifier;
	messenger_address returnAddress;
	uint32 fieldCount;
};

// One field as it lies in the flattened bytes, its structure checked.
struct flat_field {
	type_code type;
	bool fixedSize;
	// A view into the flattened bytes with no NUL behind it, good only as long as those bytes are.
	std::string_view name;
	uint32 count;
	uint32 itemSize; // fixed-size fields only
	const uint8* lengths; // variable-size fields only: count lengths
	const uint8* values;
	size_t valuesSize;

	size_t ValueSize(uint32 index) const
	{
		// The table follows a name of any length and may be unaligned, so it is read through get32
		// and not as a uint32 array.
		return fixedSize ? itemSize : get32(lengths + 4 * static_cast<size_t>(index));
	}
};

// The size must equal the one stored at offset 8, so both cut-off and padded input fail. The upper
// bound of currentSpecifier depends on the fields and is left to the end of Parse.
status_t read_header(const uint8* data, size_t size, flat_header* header)
{
	if (data == nullptr)
		return B_BAD_VALUE;
	if (size < kHeaderSize || size > BMessage::kMaxFlattenedSize)
		return B_BAD_DATA;
	if (get32(data) != get32(kMagic) || get16(data + 4) != kVersion || get16(data + 6) != 0
		|| get32(data + 8) != size)
		return B_BAD_DATA;
	header->what = get32(data + 12);
	header->flags = get32(data + 16);
	header->currentSpecifier = static_cast<int32>(get32(data + 20));
	header->returnAddress.team = static_cast<team_id>(get32(data + 24));
	header->returnAddress.port = static_cast<port_id>(get32(data + 28));
	header->returnAddress.token = static_cast<int32>(get32(data + 32));
	uint32 reserved = get32(data + 36);
	header->returnAddress.incarnation = get64(data + 40);
	header->fieldCount = get32(data + 48);
	// Bounding the field count by the bytes present keeps the reserve calls in Parse and Rebuild
	// in proportion to the input: 84 bytes leave 32 after the header, so at most two fields of 16
	// bytes can be claimed.
	if ((header->flags & ~kKnownMessageFlags) != 0 || reserved != 0 || header->currentSpecifier < -1
		|| header->fieldCount > (size - kHeaderSize) / kMinFieldSize)
		return B_BAD_DATA;
	return B_OK;
}

// Field names are short: a plain loop beats a call to memchr.
bool has_nul(const uint8* bytes, size_t size)
{
	for (size_t i = 0; i < size; i++) {
		if (bytes[i] == 0)
			return true;
	}
	return false;
}

// Reads the next field's frame: type, name, count and where its values lie.
// The values themselves are checked by check_values; names are looked at
// only with checkName (a message's own values were checked when stored).
bool read_field(Reader& reader, flat_field* field, bool checkName = true)
{
	uint8 flags;
	uint16 nameLength;
	const uint8* name;
	// Each read comes before the test that uses its result, and the chain stops at the first
	// failure. The count is held to INT32_MAX because Field::Count and StoredField carry it as an
	// int32.
	if (!reader.Read32(&field->type) || !reader.Read8(&flags) || (flags & ~kFieldFixedSize) != 0
		|| !reader.Read16(&nameLength) || nameLength == 0 || !reader.Take(nameLength, &name)
		|| (checkName && has_nul(name, nameLength)) || !reader.Read32(&field->count)
		|| field->count == 0 || field->count > static_cast<uint32>(INT32_MAX)
		|| field->type == B_ANY_TYPE)
		return false;
	field->fixedSize = (flags & kFieldFixedSize) != 0;
	field->name = std::string_view(reinterpret_cast<const char*>(name), nameLength);

	uint64 total;
	if (field->fixedSize) {
		if (!reader.Read32(&field->itemSize) || field->itemSize == 0)
			return false;
		// Multiplied in 64 bits: an item size of 0x10000 times a count of 0x10000 would be 0 in 32
		// bits and pass the check against the bytes left.
		total = static_cast<uint64>(field->itemSize) * field->count;
		field->lengths = nullptr;
	} else {
		// Counted against the bytes left before anything is summed.
		if (static_cast<uint64>(field->count) * 4 > reader.Left()
			|| !reader.Take(static_cast<size_t>(field->count) * 4, &field->lengths))
			return false;
		total = 0;
		// Lengths of 3, 0 and 5 add up to 8. A zero length is fine here; check_values refuses it
		// where the type does not allow it.
		for (uint32 i = 0; i < field->count; i++)
			total += get32(field->lengths + 4 * static_cast<size_t>(i));
		field->itemSize = 0;
	}
	// Past this check the total is below the 32-bit message size, so the end offsets that AddField
	// computes in uint32 cannot wrap.
	if (total > reader.Left())
		return false;
	field->valuesSize = static_cast<size_t>(total);
	return reader.Take(field->valuesSize, &field->values);
}

// Checks every value of a field against what its type requires.
bool check_values(const flat_field& field, int32 depth)
{
	// Type and size flag are independent: an int32 field may also come with a length table, as
	// long as each length is 4.
	size_t known = known_type_size(field.type);
	bool isString = field.type == B_STRING_TYPE;
	bool isMessage = field.type == B_MESSAGE_TYPE;
	// Types without a rule here pass with whatever bytes they hold; read_field has already bounded
	// their sizes.
	if (known == 0 && !isString && !isMessage)
		return true;
	// Parse and this function call each other, so this limit bounds the stack that nested input
	// can use. A message at the deepest level may still hold other fields, but no messages.
	if (depth >= BMessage::kMaxNestingDepth && isMessage)
		return false;
	const uint8* value = field.values;
	for (uint32 i = 0; i < field.count; i++) {
		size_t size = field.ValueSize(i);
		if (known != 0 && size != known)
			return false;
		// Zero is tested first, since value[size - 1] would otherwise read outside the value.
		// FindString later hands out the bare pointer and relies on this NUL.
		if (isString && (size == 0 || value[size - 1] != '\0'))
			return false;
		// The null target makes the nested Parse check without building anything; the value stays
		// in its flattened form.
		if (isMessage && MessageCodec::Parse(value, size, depth + 1, nullptr) != B_OK)
			return false;
		// One item size covers all values, so the first settles the matter and a long array is not
		// walked.
		if (known != 0 && field.fixedSize)
			return true;
		value += size;
	}
	return true;
}

// Field names of one message must differ. Few fields (the usual case) are
// compared directly, many are sorted.
class NameSet {
public:
	// True means only that no duplicate was noticed: from the seventeenth name on nothing is
	// compared here, and AllDifferent gives the answer. The set keeps views, so the bytes under
	// the names must outlive it.
	bool Add(std::string_view name)
	{
		if (fCount < kSmallFieldCount) {
			for (size_t i = 0; i < fCount; i++) {
				if (same_name(fSmall[i].View(), name))
					return false;
			}
			fSmall[fCount++] = {name.data(), name.size()};
			return true;
		}
		// fCount is 16 here, so every slot of fSmall has been written and may be read. The early
		// names must come along, or a later duplicate of one of them would be missed.
		if (fMany.empty()) {
			for (const Name& small : fSmall)
				fMany.push_back(small.View());
		}
		fMany.push_back(name);
		fCount++;
		return true;
	}

	bool AllDifferent()
	{
		if (fMany.empty())
			return true;
		// Sorting puts equal names side by side, so one pass over neighbours finds them.
		std::sort(fMany.begin(), fMany.end());
		return std::adjacent_find(fMany.begin(), fMany.end()) == fMany.end();
	}

private:
	// Left uninitialised: every message's check makes a set, most of a few
	// names, and clearing room for sixteen cost more than comparing them.
	struct Name {
		const char* data;
		size_t size;
		std::string_view View() const { return std::string_view(data, size); }
	};
	Name fSmall[kSmallFieldCount];
	std::vector<std::string_view> fMany;
	size_t fCount = 0;
};

} // namespace

struct MessageCodec::Builder {
	// Adds a field read by read_field to the message being built: its values
	// shared when the message keeps the buffer they lie in, else copied.
	static void AddField(const flat_field& field, bool share, BMessage* target)
	{
		// Built where it stays: a field moved into place would be built twice.
		BMessage::Field& built = target->fFields.emplace_back();
		built.name.assign(field.name);
		built.type = field.type;
		built.fixedSize = field.fixedSize;
		// Sharing makes no copy, so the owner of the buffer must already be in fSharedBytes; Parse
		// and Rebuild put it there before their loops.
		if (share && field.valuesSize > 0)
			built.data.Share(field.values, field.valuesSize);
		else
			built.data.assign(field.values, field.values + field.valuesSize);
		// The ends are running totals, not sizes: three items of 4 bytes give 4, 8, 12, and
		// lengths 3, 0, 5 give 3, 3, 8, where the repeated 3 marks an empty value.
		built.ends.resize(field.count);
		if (field.fixedSize) {
			for (uint32 j = 0; j < field.count; j++)
				built.ends[j] = (j + 1) * field.itemSize;
		} else {
			uint32 end = 0;
			for (uint32 j = 0; j < field.count; j++) {
				end += get32(field.lengths + 4 * static_cast<size_t>(j));
				built.ends[j] = end;
			}
		}
	}

	// Called after the last field is added, so that the name index is rebuilt over the full list.
	static void Finish(const flat_header& header, BMessage* target)
	{
		target->what = header.what;
		target->fFlags = header.flags;
		target->fCurrentSpecifier = header.currentSpecifier;
		target->fReturnAddress = header.returnAddress;
		target->_RebuildNameIndex();
	}
};

status_t MessageCodec::Unflatten(BMessage* message, const uint8* data, size_t size,
	const std::shared_ptr<const uint8>* backing)
{
	// Stays B_BAD_VALUE when data is null, since Parse is then never called; the message is
	// emptied all the same.
	status_t status = B_BAD_VALUE;
	if (data != nullptr && message->fFields.empty() && message->fSharedBytes.empty()) {
		// A message without fields holds no bytes that data could lie in
		// (a fresh one, as every message read from a channel is): it is
		// built where it stays, and emptied again if the bytes fail.
		message->_SendNoReplyIfNeeded();
		message->_Clear();
		try {
			status = Parse(data, size, 1, message, backing);
		} catch (const std::bad_alloc&) {
			status = B_NO_MEMORY;
		}
		if (status == B_OK)
			return B_OK;
		message->_Clear();
		return status == B_BAD_VALUE || status == B_NO_MEMORY ? status : B_BAD_DATA;
	}
	// Built apart first: data may lie inside this message, and a failure
	// must leave nothing half read.
	BMessage parsed;
	if (data != nullptr) {
		try {
			status = Parse(data, size, 1, &parsed, backing);
		} catch (const std::bad_alloc&) {
			status = B_NO_MEMORY;
		}
	}
	// Only now, with the new contents complete in parsed, may the bytes under data go away. The
	// old contents are given up even when parsing failed.
	message->_SendNoReplyIfNeeded();
	message->_Clear();
	if (status != B_OK)
		return status == B_BAD_VALUE || status == B_NO_MEMORY ? status : B_BAD_DATA;
	message->_TakeFrom(parsed);
	return B_OK;
}

// Has to match _WriteFieldHead byte for byte, because buffers are sized by it. A fixed-size field
// with a 5-byte name takes 4 + 1 + 2 + 5 + 4 + 4 = 20 bytes; three strings under that name take
// 28, as their table needs 12.
size_t MessageCodec::_FieldHeadSize(const BMessage::Field& field)
{
	return 4 + 1 + 2 + field.name.size() + 4 + (field.fixedSize ? 4 : 4 * field.ends.size());
}

size_t MessageCodec::FlattenedSize(const BMessage& message)
{
	size_t size = kHeaderSize;
	for (const BMessage::Field& field : message.fFields)
		size += _FieldHeadSize(field) + field.ValuesSize();
	return size;
}

void MessageCodec::_WriteHeader(const BMessage& message, uint32 flagMask, size_t size, uint8* out)
{
	memcpy(out, kMagic, 4);
	put16(out + 4, kVersion);
	put16(out + 6, 0);
	put32(out + 8, static_cast<uint32>(size));
	put32(out + 12, message.what);
	put32(out + 16, message.fFlags & flagMask);
	put32(out + 20, static_cast<uint32>(message.fCurrentSpecifier));
	put32(out + 24, static_cast<uint32>(message.fReturnAddress.team));
	put32(out + 28, static_cast<uint32>(message.fReturnAddress.port));
	put32(out + 32, static_cast<uint32>(message.fReturnAddress.token));
	put32(out + 36, 0);
	put64(out + 40, message.fReturnAddress.incarnation);
	put32(out + 48, static_cast<uint32>(message.fFields.size()));
}

uint8* MessageCodec::_WriteFieldHead(const BMessage::Field& field, uint8* position)
{
	put32(position, field.type);
	position[4] = field.fixedSize ? kFieldFixedSize : 0;
	// The cast keeps 16 bits, and kMaxNameLength is the largest length they hold.
	put16(position + 5, static_cast<uint16>(field.name.size()));
	position += 7;
	memcpy(position, field.name.data(), field.name.size());
	position += field.name.size();
	put32(position, static_cast<uint32>(field.Count()));
	position += 4;
	if (field.fixedSize) {
		// Takes the size of value 0 for all of them, so the field must hold at least one value.
		put32(position, field.Size(0));
		return position + 4;
	}
	for (int32 i = 0; i < field.Count(); i++, position += 4)
		put32(position, field.Size(i));
	return position;
}

void MessageCodec::Flatten(const BMessage& message, uint32 flagMask, uint8* out)
{
	_WriteHeader(message, flagMask, FlattenedSize(message), out);
	uint8* position = out + kHeaderSize;
	for (const BMessage::Field& field : message.fFields) {
		position = _WriteFieldHead(field, position);
		// Borrowed values lie apart, each where its owner keeps it, and are collected one by one;
		// own bytes are already back to back and go in one copy.
		if (field.IsBorrowed()) {
			for (int32 i = 0; i < field.Count(); i++) {
				memcpy(position, field.Value(i), field.Size(i));
				position += field.Size(i);
			}
		} else if (!field.data.empty()) {
			memcpy(position, field.data.data(), field.data.size());
			position += field.data.size();
		}
	}
}

status_t MessageCodec::Gather(const BMessage& message, uint32 flagMask, GatheredMessage* out)
{
	size_t scratchSize = kHeaderSize;
	size_t spanCount = 1;
	size_t size = kHeaderSize;
	for (const BMessage::Field& field : message.fFields) {
		// Only the heads go to scratch, while size also counts the values that stay where they
		// are.
		scratchSize += _FieldHeadSize(field);
		size += _FieldHeadSize(field) + field.ValuesSize();
		// An upper bound, which merged and empty spans only lower. Staying within the reserved
		// room means push_back cannot allocate, so nothing after the try block throws.
		spanCount += 1 + (field.IsBorrowed() ? field.borrowed.size() : 1);
	}
	if (size > BMessage::kMaxFlattenedSize)
		return B_NO_MEMORY;
	std::vector<uint8>& scratch = out->fScratch;
	std::vector<byte_span>& spans = out->fSpans;
	spans.clear();
	// Stays 0 until every span is in place, so a failed allocation leaves an empty result.
	out->fSize = 0;
	try {
		// Sized once, so the spans into it stay where they are.
		scratch.resize(scratchSize);
		spans.reserve(spanCount);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	// Neighbouring spans that meet (the heads, between fields of no
	// values) are one.
	auto add = [&spans](const uint8* data, size_t length) {
		if (length == 0)
			return;
		// The header (52 bytes) and the first head (say 20) lie side by side in scratch and become
		// one span of 72, followed by the span of the values.
		if (!spans.empty() && spans.back().data + spans.back().size == data)
			spans.back().size += length;
		else
			spans.push_back({data, length});
	};
	uint8* position = scratch.data();
	_WriteHeader(message, flagMask, size, position);
	add(position, kHeaderSize);
	position += kHeaderSize;
	// The value spans point into the message or at the owners of borrowed values, so these must
	// stay unchanged while the spans are in use.
	for (const BMessage::Field& field : message.fFields) {
		uint8* head = position;
		position = _WriteFieldHead(field, position);
		add(head, static_cast<size_t>(position - head));
		if (field.IsBorrowed()) {
			for (int32 i = 0; i < field.Count(); i++)
				add(field.Value(i), field.Size(i));
		} else
			add(field.data.data(), field.data.size());
	}
	out->fSize = size;
	return B_OK;
}

// A failure or a thrown std::bad_alloc can leave target partly filled; Unflatten clears or drops
// it.
status_t MessageCodec::Parse(const uint8* data, size_t size, int32 depth, BMessage* target,
	const std::shared_ptr<const uint8>* backing)
{
	flat_header header;
	status_t status = read_header(data, size, &header);
	if (status != B_OK)
		return status;

	Reader reader(data + kHeaderSize, size - kHeaderSize);
	NameSet names;
	int32 specifierCount = 0;
	bool share = target != nullptr && backing != nullptr;
	if (target != nullptr) {
		target->fFields.reserve(header.fieldCount);
		if (share)
			target->fSharedBytes.push_back(*backing);
	}
	for (uint32 i = 0; i < header.fieldCount; i++) {
		flat_field field;
		if (!read_field(reader, &field) || !names.Add(field.name) || !check_values(field, depth))
			return B_BAD_DATA;
		// Only a field of message type counts. Without one the count stays 0, and a current
		// specifier of -1 is all that passes below.
		if (field.type == B_MESSAGE_TYPE && field.name == kSpecifiersField)
			specifierCount = static_cast<int32>(field.count);
		if (target != nullptr)
			Builder::AddField(field, share, target);
	}
	// Bytes left over after the last field are an error too. With two specifiers a current
	// specifier of -1, 0 or 1 passes and 2 fails.
	if (reader.Left() != 0 || !names.AllDifferent() || header.currentSpecifier >= specifierCount)
		return B_BAD_DATA;

	if (target != nullptr)
		Builder::Finish(header, target);
	return B_OK;
}

status_t MessageCodec::Rebuild(const uint8* data, size_t size, BMessage* target,
	const std::vector<std::shared_ptr<const uint8>>* backings)
{
	flat_header header;
	status_t status = read_header(data, size, &header);
	if (status != B_OK)
		return status;
	Reader reader(data + kHeaderSize, size - kHeaderSize);
	target->fFields.reserve(header.fieldCount);
	// Which of the buffers data lies in is not known here, so the target keeps them all alive.
	if (backings != nullptr)
		target->fSharedBytes = *backings;
	for (uint32 i = 0; i < header.fieldCount; i++) {
		flat_field field;
		if (!read_field(reader, &field, false))
			return B_BAD_DATA;
		Builder::AddField(field, backings != nullptr, target);
	}
	Builder::Finish(header, target);
	return B_OK;
}

// The first field called "property" decides, whatever its type, and later fields are not read. The
// outputs are written only on B_OK.
status_t MessageCodec::ReadSpecifier(const uint8* data, size_t size, uint32* what,
	const char** property)
{
	flat_header header;
	if (read_header(data, size, &header) != B_OK)
		return B_BAD_DATA;
	Reader reader(data + kHeaderSize, size - kHeaderSize);
	for (uint32 i = 0; i < header.fieldCount; i++) {
		flat_field field;
		if (!read_field(reader, &field))
			return B_BAD_DATA;
		if (field.name == "property") {
			if (field.type != B_STRING_TYPE)
				return B_BAD_TYPE;
			*what = header.what;
			*property = reinterpret_cast<const char*>(field.values);
			return B_OK;
		}
	}
	return B_NAME_NOT_FOUND;
}

// Keeps pointers into data, which must stay in place while Next is used. A bad header is
// remembered, and Next returns that error until a later SetTo succeeds.
status_t StoredMessageReader::SetTo(const void* data, size_t size)
{
	flat_header header;
	fStatus = read_header(static_cast<const uint8*>(data), size, &header);
	if (fStatus != B_OK) {
		fFieldsLeft = 0;
		return fStatus;
	}
	fNext = static_cast<const uint8*>(data) + kHeaderSize;
	fLeft = size - kHeaderSize;
	fFieldsLeft = header.fieldCount;
	return B_OK;
}

// A broken field ends the walk for good, as the error sticks; the end of the fields is simply
// reported again on each call. The caller's field is written only on B_OK.
status_t StoredMessageReader::Next(StoredField* field)
{
	if (fStatus != B_OK)
		return fStatus;
	if (fFieldsLeft == 0)
		return B_ENTRY_NOT_FOUND;
	Reader reader(fNext, fLeft);
	flat_field read;
	if (!read_field(reader, &read, false)) {
		fStatus = B_BAD_DATA;
		return fStatus;
	}
	fFieldsLeft--;
	fNext = read.values + read.valuesSize;
	fLeft = reader.Left();
	field->name = read.name;
	field->type = read.type;
	field->count = static_cast<int32>(read.count);
	field->first = read.values;
	field->firstSize = read.ValueSize(0);
	return B_OK;
}

} // namespace BPrivate

using BPrivate::MessageCodec;

ssize_t BMessage::FlattenedSize() const
{
	return static_cast<ssize_t>(MessageCodec::FlattenedSize(*this));
}

status_t BMessage::Flatten(char* buffer, ssize_t size) const
{
	// The sign is tested before the cast below, where -1 would become the largest size_t and pass
	// as room enough.
	if (buffer == nullptr || size < 0)
		return B_BAD_VALUE;
	size_t needed = MessageCodec::FlattenedSize(*this);
	if (needed > kMaxFlattenedSize)
		return B_NO_MEMORY;
	if (static_cast<size_t>(size) < needed)
		return B_BAD_VALUE;
	MessageCodec::Flatten(*this, ~0u, reinterpret_cast<uint8*>(buffer));
	return B_OK;
}

status_t BMessage::Flatten(std::string* out) const
{
	if (out == nullptr)
		return B_BAD_VALUE;
	size_t needed = MessageCodec::FlattenedSize(*this);
	if (needed > kMaxFlattenedSize)
		return B_NO_MEMORY;
	try {
		out->resize(needed);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	MessageCodec::Flatten(*this, ~0u, reinterpret_cast<uint8*>(out->data()));
	return B_OK;
}

status_t BMessage::Unflatten(const char* flatBuffer)
{
	if (flatBuffer == nullptr)
		return Unflatten(nullptr, 0);
	const uint8* bytes = reinterpret_cast<const uint8*>(flatBuffer);
	// No length comes with the buffer, so it is taken from offset 8, and the caller must supply
	// all the bytes stated there. The magic is compared first, so that other data is not read as a
	// size.
	if (memcmp(bytes, BPrivate::kMagic, 4) != 0) {
		_SendNoReplyIfNeeded();
		_Clear();
		return B_BAD_DATA;
	}
	return Unflatten(flatBuffer, BPrivate::get32(bytes + 8));
}

status_t BMessage::Unflatten(const void* data, size_t size)
{
	return MessageCodec::Unflatten(this, static_cast<const uint8*>(data), size, nullptr);
}

// The message takes a share in the buffer, so its fields can outlive the caller's pointer. An
// empty pointer goes on as null data without backing and gives B_BAD_VALUE.
status_t BPrivate::MessagePrivate::UnflattenShared(const std::shared_ptr<const uint8>& bytes,
	size_t size)
{
	return MessageCodec::Unflatten(fMessage, bytes.get(), size,
		bytes != nullptr ? &bytes : nullptr);
}

// #pragma mark - GatheredMessage

namespace BPrivate {

status_t GatheredMessage::SetTo(const BMessage& message, uint32 flagMask)
{
	return MessageCodec::Gather(message, flagMask, this);
}

void GatheredMessage::Clear(size_t keepBytes)
{
	fSpans.clear();
	fSize = 0;
	// clear() keeps a vector's capacity, so memory is given back by swapping with an empty one. Up
	// to keepBytes together, both buffers stay for the next SetTo.
	if (fScratch.capacity() + fSpans.capacity() * sizeof(byte_span) > keepBytes) {
		std::vector<uint8>().swap(fScratch);
		std::vector<byte_span>().swap(fSpans);
	}
}

} // namespace BPrivate
