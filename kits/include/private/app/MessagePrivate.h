#pragma once

// The application kit's access to a message's delivery state (flags and the
// return address), and the start that the kit's typed Find functions share.
// Thread rule: as for the message itself.

#include <app/Message.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace BPrivate {

class MessagePrivate {
public:
	enum : uint32 {
		kWasDelivered = 1u << 0, // came through a messenger or a post
		kSourceWaiting = 1u << 1, // the sender blocks until it gets a reply
		kReplyRequired = 1u << 2, // no reply has been sent yet
		kIsReply = 1u << 3, // this message answers another one
		kSourceRemote = 1u << 4, // the sender lives in another team
	};

	explicit MessagePrivate(BMessage* message)
		: fMessage(message)
	{
	}

	uint32 Flags() const { return fMessage->fFlags; }
	void SetFlags(uint32 flags) { fMessage->fFlags = flags; }
	void AddFlags(uint32 flags) { fMessage->fFlags |= flags; }
	void ClearFlags(uint32 flags) { fMessage->fFlags &= ~flags; }

	const messenger_address& ReturnAddress() const { return fMessage->fReturnAddress; }
	void SetReturnAddress(const messenger_address& address) { fMessage->fReturnAddress = address; }

	// Unflatten(bytes.get(), size), but the message shares bytes (which
	// must not change while any holder keeps them) instead of copying its
	// values out of them.
	status_t UnflattenShared(const std::shared_ptr<const uint8>& bytes, size_t size);

	// Appends every value of `values` (strings holding messages this team
	// flattened itself, so they are not parsed again) to the message field
	// `name`, as AddMessage would add those messages: the field grows once
	// to its final size. B_NO_MEMORY when they would not fit in a message.
	template <typename Range> status_t AddFlattenedMessages(const char* name, const Range& values)
	{
		size_t count;
		size_t bytes;
		_Measure(values, &count, &bytes);
		BMessage::Field* field;
		status_t status = _PrepareFlattened(name, count, bytes, &field);
		if (status != B_OK)
			return status;
		for (const auto& value : values)
			_AppendFlattened(field, value.data(), value.size());
		return B_OK;
	}

	// AddFlattenedMessages without the copy: a new field `name` points at
	// each value where the caller keeps it. The caller keeps those bytes
	// alive and unchanged for as long as this message holds them; a copy of
	// the message, and a change of the field, takes bytes of its own, so
	// only this message may point at them, and it must never itself be
	// posted or moved into anything that outlives them (send_message
	// delivers a copy to a looper of this team). An existing field `name`
	// gets copies of the values, as AddFlattenedMessages gives.
	template <typename Range> status_t AddBorrowedMessages(const char* name, const Range& values)
	{
		size_t count;
		size_t bytes;
		_Measure(values, &count, &bytes);
		BMessage::Field* field;
		bool borrow;
		status_t status = _PrepareBorrowed(name, count, bytes, &field, &borrow);
		if (status != B_OK || count == 0)
			return status;
		for (const auto& value : values) {
			if (borrow)
				_AppendBorrowed(field, value.data(), value.size());
			else
				_AppendFlattened(field, value.data(), value.size());
		}
		return B_OK;
	}

	// Adds to the field `name` the one string that `parts` make one after
	// another, up to the first NUL in them, as AddString would add it
	// joined: written once into a value of its final size. A new field's
	// value is a buffer that copies of the message share.
	template <typename Range> status_t AddJoinedString(const char* name, const Range& parts)
	{
		size_t length = 0;
		for (std::string_view part : parts) {
			size_t end = part.find('\0');
			length += end == std::string_view::npos ? part.size() : end;
			if (end != std::string_view::npos)
				break;
		}
		char* out;
		status_t status = _PrepareString(name, length, &out);
		if (status != B_OK)
			return status;
		for (std::string_view part : parts) {
			size_t take = min_c(part.size(), length);
			std::memcpy(out, part.data(), take);
			out += take;
			length -= take;
		}
		return B_OK;
	}

private:
	// How many values `values` holds, and their bytes together.
	template <typename Range>
	static void _Measure(const Range& values, size_t* count, size_t* bytes)
	{
		*count = 0;
		*bytes = 0;
		for (const auto& value : values) {
			(*count)++;
			*bytes += value.size();
		}
	}

	status_t _PrepareString(const char* name, size_t length, char** out);
	status_t _PrepareFlattened(const char* name, size_t count, size_t bytes,
		BMessage::Field** field);
	static void _AppendFlattened(BMessage::Field* field, const char* data, size_t size);
	status_t _PrepareBorrowed(const char* name, size_t count, size_t bytes, BMessage::Field** field,
		bool* borrow);
	static void _AppendBorrowed(BMessage::Field* field, const char* data, size_t size);

	BMessage* fMessage;
};

// The common start of a typed Find: B_BAD_VALUE when `out` (where the
// caller puts the value) is null, else FindData's answer, with the field's
// bytes in `data` and `size`.
inline status_t find_field_data(const BMessage& message, const char* name, type_code type,
	int32 index, const void* out, const void** data, ssize_t* size)
{
	if (out == nullptr)
		return B_BAD_VALUE;
	return message.FindData(name, type, index, data, size);
}

} // namespace BPrivate
