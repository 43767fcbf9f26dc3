#pragma once

// The application kit's access to a message's delivery state (flags and the
// return address), and the start that the kit's typed Find functions share.
// Thread rule: as for the message itself.

#include <app/Message.h>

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

private:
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
