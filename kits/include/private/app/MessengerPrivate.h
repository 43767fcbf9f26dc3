#pragma once

// Access to a messenger's address, for the transport (which flattens and
// rebuilds messengers) and the kit's internals. Thread rule: as a messenger.

#include <app/Messenger.h>
#include <private/app/MessengerAddress.h>

namespace BPrivate {

class MessengerPrivate {
public:
	static const messenger_address& Address(const BMessenger& messenger)
	{
		return messenger.fAddress;
	}
	static BMessenger FromAddress(const messenger_address& address)
	{
		BMessenger messenger;
		messenger.fAddress = address;
		return messenger;
	}

	// The 24-byte little-endian form of an address, as B_MESSENGER_TYPE
	// values and frames carry it: int32 team, int32 port, int32 token, four
	// zero bytes, uint64 incarnation.
	static void FlattenAddress(const messenger_address& address,
		uint8 out[kFlatMessengerAddressSize]);
	static messenger_address UnflattenAddress(const uint8 in[kFlatMessengerAddressSize]);
};

} // namespace BPrivate
