#pragma once

// Inside a BMessage: how fields keep their values, and the codec of the
// flattened form (docs/message-format.md). Private to the message's own
// source files.
//
// Thread rule: as for the message itself.

#include "FieldBytes.h"
#include "InlineVector.h"

#include <app/Message.h>
#include <private/app/GatheredMessage.h>
#include <private/app/MessagePrivate.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One named field: all its values back to back in one buffer, with the end
// offset of each value, so adding, finding and flattening many values stays
// linear and costs no allocation per value. The buffer may be shared with
// the bytes the message was read from (FieldBytes).
//
// A borrowed field (MessagePrivate::AddBorrowedMessages) keeps no bytes of
// its own: `borrowed` points at each value where its owner keeps it, and
// `ends` counts as if they lay back to back. Anything that changes the
// field or copies it first makes the bytes its own (Own), so only the
// message the values were lent to ever points at them.
struct BMessage::Field {
	// Provided, not defaulted: a field made in place (emplace_back) would
	// otherwise have all its bytes cleared before its members are built.
	Field() {}

	std::string name;
	type_code type = 0;
	bool fixedSize = false;
	BPrivate::FieldBytes data;
	// Most fields hold one value: its end needs no allocation of its own.
	BPrivate::InlineVector<uint32, 1> ends;
	std::vector<const uint8*> borrowed;

	int32 Count() const { return static_cast<int32>(ends.size()); }
	uint32 Start(int32 index) const { return index == 0 ? 0 : ends[index - 1]; }
	uint32 Size(int32 index) const { return ends[index] - Start(index); }
	const uint8* Value(int32 index) const
	{
		return borrowed.empty() ? data.data() + Start(index) : borrowed[index];
	}
	// The bytes of all values together.
	size_t ValuesSize() const { return ends.empty() ? 0 : ends[ends.size() - 1]; }
	bool IsBorrowed() const { return !borrowed.empty(); }
	// Copies borrowed values into `data`; throws std::bad_alloc.
	void Own();

	bool operator==(const Field& other) const = default;
};

// Name lookup for messages with many fields; small messages search their
// few fields in order.
struct BMessage::NameIndex {
	struct Hash {
		using is_transparent = void;
		size_t operator()(std::string_view name) const noexcept
		{
			return std::hash<std::string_view>{}(name);
		}
	};
	std::unordered_map<std::string, int32, Hash, std::equal_to<>> map;
};

namespace BPrivate {

// What every field name must be: not empty, and short enough to flatten.
bool valid_field_name(const char* name);
// Checks one value before it is stored, so that every stored value of a
// known type is readable as that type.
status_t check_field_value(type_code type, const void* data, ssize_t numBytes);

// Which delivery flags exist; the flattened form rejects any other bit.
inline constexpr uint32 kKnownMessageFlags = MessagePrivate::kWasDelivered
	| MessagePrivate::kSourceWaiting | MessagePrivate::kReplyRequired | MessagePrivate::kIsReply
	| MessagePrivate::kSourceRemote;

inline constexpr const char* kSpecifiersField = "specifiers";

// Room for this many fields is made when a message gets its first.
inline constexpr size_t kFirstFields = 4;

// Messages with at least this many fields keep a NameIndex.
inline constexpr size_t kNameIndexThreshold = 12;

// Longest field name (its length is a 16-bit number in the flattened form).
inline constexpr size_t kMaxNameLength = 0xffff;

// Whether two field names are the same. Most names of one message differ
// in their length or their first bytes, so those are looked at first.
inline bool same_name(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	// Names are short: comparing them here costs less than a call to
	// memcmp.
	for (size_t i = 0; i < a.size(); i++) {
		if (a[i] != b[i])
			return false;
	}
	return true;
}

// The size every value of a type must have, or 0 for a type of no fixed
// size (strings, raw data, messages, refs and types this kit does not know).
// Inline: every field of every message read is checked against it.
inline size_t known_type_size(type_code type)
{
	switch (type) {
		case B_BOOL_TYPE:
		case B_CHAR_TYPE:
		case B_INT8_TYPE:
		case B_UINT8_TYPE:
			return 1;
		case B_INT16_TYPE:
		case B_UINT16_TYPE:
			return 2;
		case B_INT32_TYPE:
		case B_UINT32_TYPE:
		case B_FLOAT_TYPE:
		case B_RGB_COLOR_TYPE:
			return 4;
		case B_INT64_TYPE:
		case B_UINT64_TYPE:
		case B_DOUBLE_TYPE:
		case B_OFF_T_TYPE:
		case B_POINT_TYPE:
			return 8;
		case B_RECT_TYPE:
			return 16;
		case B_POINTER_TYPE:
			return sizeof(void*);
		case B_SIZE_T_TYPE:
		case B_SSIZE_T_TYPE:
			return sizeof(size_t);
		case B_MESSENGER_TYPE:
			return kFlatMessengerAddressSize;
		default:
			return 0;
	}
}

struct MessageCodec {
	static size_t FlattenedSize(const BMessage& message);
	// Writes exactly FlattenedSize(message) bytes; flagMask selects the
	// delivery flags that are written.
	static void Flatten(const BMessage& message, uint32 flagMask, uint8* out);
	// The same bytes as spans, the values where the message keeps them
	// (B_NO_MEMORY when they would exceed BMessage::kMaxFlattenedSize).
	static status_t Gather(const BMessage& message, uint32 flagMask, GatheredMessage* out);

	// Checks a flattened message; with target non-null it also builds it
	// there (target must be empty). depth is the level of this message, 1
	// for the outermost one. With backing non-null, data lies in the buffer
	// it keeps alive, and the fields share that buffer instead of copying
	// their values.
	static status_t Parse(const uint8* data, size_t size, int32 depth, BMessage* target,
		const std::shared_ptr<const uint8>* backing = nullptr);

	// Builds target (which must be empty) from a message value that a
	// message holds: those were checked when they were stored, so only the
	// structure is read again. With backings non-null, data lies in one of
	// the buffers they keep, and the fields share it as Parse's do.
	static status_t Rebuild(const uint8* data, size_t size, BMessage* target,
		const std::vector<std::shared_ptr<const uint8>>* backings);

	// Replaces message with the one data holds (BMessage::Unflatten), its
	// fields sharing backing as Parse's do when it is non-null.
	static status_t Unflatten(BMessage* message, const uint8* data, size_t size,
		const std::shared_ptr<const uint8>* backing);

	// Reads the what code and the first "property" string of a flattened
	// message that Parse has accepted. property points into data.
	static status_t ReadSpecifier(const uint8* data, size_t size, uint32* what,
		const char** property);

private:
	// What Parse and Rebuild share to build a message (MessageFormat.cpp).
	struct Builder;

	// The bytes before a field's values: type, flags, name, count and the
	// item size or the size table.
	static size_t _FieldHeadSize(const BMessage::Field& field);
	static void _WriteHeader(const BMessage& message, uint32 flagMask, size_t size, uint8* out);
	// Returns where the field's values go.
	static uint8* _WriteFieldHead(const BMessage::Field& field, uint8* position);
};

} // namespace BPrivate
