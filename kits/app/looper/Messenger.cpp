// BMessenger, and messengers as message values (B_MESSENGER_TYPE).

#include <app/Messenger.h>

#include <app/Handler.h>
#include <app/Looper.h>
#include <private/app/Delivery.h>
#include <private/app/LooperList.h>
#include <private/app/MessagePrivate.h>
#include <private/app/Port.h>
#include <private/app/MessengerPrivate.h>
#include <private/app/Team.h>
#include <private/app/TokenTable.h>

#include <tuple>

using BPrivate::messenger_address;
using BPrivate::MessengerPrivate;

namespace {

// A messenger is a plain address of team, port, token and incarnation, and holds no pointer to its
// target. The constructors fill the address from a handler, a looper or an application lookup;
// sending passes it to send_message or send_message_and_wait. Questions about the target are
// looked up afresh on each call, so the answer can change between calls. Inside a message the
// address travels as a fixed little-endian layout, written by FlattenAddress and read by
// UnflattenAddress.
messenger_address local_address(port_id port, int32 token)
{
	messenger_address address;
	address.team = BPrivate::current_team();
	address.port = port;
	address.token = token;
	address.incarnation = BPrivate::current_incarnation();
	return address;
}

// Lowest byte first, whatever the machine's own order: 0x01020304 in 4 bytes becomes 04 03 02 01.
void put_le(uint8* out, uint64 value, int bytes)
{
	for (int i = 0; i < bytes; i++)
		out[i] = static_cast<uint8>(value >> (8 * i));
}

uint64 get_le(const uint8* in, int bytes)
{
	uint64 value = 0;
	// Widened before shifting, because a uint8 would be promoted to int, and shifting that by 32
	// or more is undefined.
	for (int i = 0; i < bytes; i++)
		value |= static_cast<uint64>(in[i]) << (8 * i);
	return value;
}

} // namespace

void MessengerPrivate::FlattenAddress(const messenger_address& address,
	uint8 out[BPrivate::kFlatMessengerAddressSize])
{
	// Ids pass through uint32 so that negative ones survive: -1 is written as FF FF FF FF and
	// UnflattenAddress turns it back into -1.
	put_le(out, static_cast<uint32>(address.team), 4);
	put_le(out + 4, static_cast<uint32>(address.port), 4);
	put_le(out + 8, static_cast<uint32>(address.token), 4);
	// Fills bytes 12 to 15, which places the incarnation at offset 16 and leaves no byte of the
	// buffer unset. UnflattenAddress skips them.
	put_le(out + 12, 0, 4);
	put_le(out + 16, address.incarnation, 8);
}

messenger_address MessengerPrivate::UnflattenAddress(
	const uint8 in[BPrivate::kFlatMessengerAddressSize])
{
	messenger_address address;
	address.team = static_cast<team_id>(static_cast<uint32>(get_le(in, 4)));
	address.port = static_cast<port_id>(static_cast<uint32>(get_le(in + 4, 4)));
	address.token = static_cast<int32>(static_cast<uint32>(get_le(in + 8, 4)));
	address.incarnation = get_le(in + 16, 8);
	return address;
}

BMessenger::BMessenger() = default;

// A handler must be attached to a looper, and to the given one if both are passed. With only a
// looper the address gets B_PREFERRED_TOKEN instead of a handler's token. On an error fAddress
// keeps its default value, and only the result tells why.
BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
{
	status_t status = B_OK;
	if (handler != nullptr) {
		BLooper* owner = handler->Looper();
		if (owner == nullptr)
			status = B_BAD_HANDLER;
		else if (looper != nullptr && looper != owner)
			status = B_MISMATCHED_VALUES;
		else
			fAddress = local_address(owner->fPort->ID(), BPrivate::handler_token(handler));
	} else if (looper != nullptr)
		fAddress = local_address(looper->fPort->ID(), B_PREFERRED_TOKEN);
	else
		status = B_BAD_VALUE;
	if (result != nullptr)
		*result = status;
}

BMessenger::BMessenger(const char* signature, team_id team, status_t* result)
{
	status_t status = B_BAD_VALUE;
	BPrivate::TeamServices* services = BPrivate::team_services();
	// Needs a signature or a team id of 0 or more; with neither, or with no team services
	// installed, the result is B_BAD_VALUE.
	if (services != nullptr && (signature != nullptr || team >= 0)) {
		// Looked up into a local, so a failed search cannot leave a partly filled address in the
		// messenger.
		messenger_address address;
		status = services->FindApplication(signature, team, &address);
		if (status == B_OK)
			fAddress = address;
	}
	if (result != nullptr)
		*result = status;
}

bool BMessenger::operator==(const BMessenger& other) const
{
	return fAddress == other.fAddress;
}

bool BMessenger::operator<(const BMessenger& other) const
{
	// Compares field by field in this order: team 5, port 9 sorts before team 6, port 1. It serves
	// sorted containers and says nothing about the targets.
	return std::tie(fAddress.team, fAddress.port, fAddress.token, fAddress.incarnation)
		< std::tie(other.fAddress.team, other.fAddress.port, other.fAddress.token,
			other.fAddress.incarnation);
}

bool BMessenger::IsValid() const
{
	return BPrivate::target_exists(fAddress);
}

bool BMessenger::IsTargetLocal() const
{
	return !fAddress.IsNull() && BPrivate::is_local(fAddress);
}

// For a preferred target the looper is set but the handler stays null. A remote target gives null
// for both. Nothing is locked here, so the pointers are good only while the caller otherwise knows
// that the target lives; LockTarget holds it.
BHandler* BMessenger::Target(BLooper** looper) const
{
	BLooper* targetLooper = nullptr;
	BHandler* handler = nullptr;
	if (IsTargetLocal()) {
		targetLooper = BPrivate::LooperList::LooperForPort(fAddress.port);
		if (targetLooper != nullptr && fAddress.token != B_PREFERRED_TOKEN)
			handler = BPrivate::TokenTable::HandlerFor(fAddress.token, fAddress.port);
	}
	if (looper != nullptr)
		*looper = targetLooper;
	return handler;
}

bool BMessenger::LockTarget() const
{
	return LockTargetWithTimeout(B_INFINITE_TIMEOUT) == B_OK;
}

status_t BMessenger::LockTargetWithTimeout(bigtime_t timeout) const
{
	if (!IsTargetLocal())
		return B_BAD_VALUE;
	BLooper* looper = nullptr;
	status_t status = BPrivate::LooperList::LockLooperOfPort(fAddress.port, timeout, &looper);
	if (status != B_OK)
		return status;
	// The handler may have left the looper by the time the lock is ours, so its token is checked
	// under the lock. B_PREFERRED_TOKEN names no handler and needs no check.
	if (fAddress.token != B_PREFERRED_TOKEN
		&& !BPrivate::TokenTable::Exists(fAddress.token, fAddress.port)) {
		looper->Unlock();
		return B_BAD_HANDLER;
	}
	// The looper stays locked, and the caller has to unlock it.
	return B_OK;
}

status_t BMessenger::SendMessage(uint32 command, BHandler* replyTo) const
{
	BMessage message(command);
	return SendMessage(&message, replyTo);
}

status_t BMessenger::SendMessage(BMessage* message, BHandler* replyTo, bigtime_t timeout) const
{
	// Without a reply handler the address stays unset, and send_message picks one: the original
	// sender's when a message still owing a reply is forwarded, else the application's.
	BMessenger replyMessenger;
	if (replyTo != nullptr)
		replyMessenger = BMessenger(replyTo);
	return SendMessage(message, replyMessenger, timeout);
}

status_t BMessenger::SendMessage(BMessage* message, BMessenger replyTo, bigtime_t timeout) const
{
	return BPrivate::send_message(fAddress, message, replyTo.fAddress, 0, timeout);
}

status_t BMessenger::SendMessage(uint32 command, BMessage* reply) const
{
	BMessage message(command);
	return SendMessage(&message, reply);
}

// Blocks until the answer arrives or a timeout ends the wait. A local target whose looper runs on
// the calling thread is refused with B_MESSAGE_TO_SELF, as it could never answer.
status_t BMessenger::SendMessage(BMessage* message, BMessage* reply, bigtime_t deliveryTimeout,
	bigtime_t replyTimeout) const
{
	return BPrivate::send_message_and_wait(fAddress, message, reply, 0, deliveryTimeout,
		replyTimeout);
}

// Messengers inside messages.

status_t BMessage::AddMessenger(const char* name, const BMessenger& messenger)
{
	uint8 flat[BPrivate::kFlatMessengerAddressSize];
	MessengerPrivate::FlattenAddress(MessengerPrivate::Address(messenger), flat);
	// The flat bytes live on the stack, so the field has to hold its own copy of them.
	return AddData(name, B_MESSENGER_TYPE, flat, sizeof(flat), true);
}

status_t BMessage::FindMessenger(const char* name, BMessenger* messenger) const
{
	return FindMessenger(name, 0, messenger);
}

status_t BMessage::FindMessenger(const char* name, int32 index, BMessenger* messenger) const
{
	const void* data;
	ssize_t size;
	status_t status =
		BPrivate::find_field_data(*this, name, B_MESSENGER_TYPE, index, messenger, &data, &size);
	if (status != B_OK)
		return status;
	// UnflattenAddress reads at fixed offsets up to byte 23 and checks no length, so a field of
	// another size must be turned away first.
	if (size != static_cast<ssize_t>(BPrivate::kFlatMessengerAddressSize))
		return B_BAD_DATA;
	*messenger = MessengerPrivate::FromAddress(
		MessengerPrivate::UnflattenAddress(static_cast<const uint8*>(data)));
	return B_OK;
}

status_t BMessage::ReplaceMessenger(const char* name, const BMessenger& messenger)
{
	uint8 flat[BPrivate::kFlatMessengerAddressSize];
	MessengerPrivate::FlattenAddress(MessengerPrivate::Address(messenger), flat);
	return ReplaceData(name, B_MESSENGER_TYPE, flat, sizeof(flat));
}

bool BMessage::HasMessenger(const char* name, int32 index) const
{
	return HasData(name, B_MESSENGER_TYPE, index);
}
