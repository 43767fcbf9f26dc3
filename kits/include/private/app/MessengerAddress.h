#pragma once

// Where a messenger points: the plain data that a BMessenger carries and that
// a message keeps as its return address. Flattened it is 24 bytes,
// little-endian, in field order.

#include <support/SupportDefs.h>

namespace BPrivate {

struct messenger_address {
	team_id team = -1; // process id of the target team, -1 for none
	port_id port = -1; // the target looper's port within that team
	int32 token = B_NULL_TOKEN; // the target handler, or B_PREFERRED_TOKEN
	uint64 incarnation = 0; // tells a team apart from a later one with the same id

	bool IsNull() const { return team < 0 || port < 0; }
	bool operator==(const messenger_address&) const = default;
};

constexpr size_t kFlatMessengerAddressSize = 24;

} // namespace BPrivate
