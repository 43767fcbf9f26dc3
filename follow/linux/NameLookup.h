#pragma once

// NameLookup: looks a host name up (getaddrinfo) on a thread of its own and
// says it is done through a descriptor an event loop can watch, so a slow
// name server holds up no loop. A lookup dropped before it ends lets its
// thread finish alone; nothing it touches goes with the object.
//
// Thread rule: one thread uses the object; its own thread only fills the
// shared result.

#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace follow {

class NameLookup {
public:
	struct Address {
		sockaddr_storage address;
		socklen_t size;
	};

	// Begins looking `host` up for stream connections to `port`.
	NameLookup(const std::string& host, unsigned port);
	~NameLookup();
	NameLookup(const NameLookup&) = delete;
	NameLookup& operator=(const NameLookup&) = delete;

	// Readable once the lookup ended; -1 when it could not begin.
	int Fd() const;
	// Once ended: the addresses, or none and why in `why`.
	std::vector<Address> Result(std::string* why) const;

private:
	struct Shared;
	std::shared_ptr<Shared> fShared;
};

} // namespace follow
