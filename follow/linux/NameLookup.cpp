/*
 * Runs getaddrinfo on a detached thread that shares ownership of the result with the object. The
 * thread stores its outcome under the lock, then writes to an eventfd, which wakes the loop
 * watching Fd. Result copies the outcome out.
 */
#include "NameLookup.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <private/support/UniqueFd.h>
#include <unistd.h>

namespace follow {

struct NameLookup::Shared {
	BPrivate::UniqueFd fd;
	std::mutex lock;
	bool done = false;
	std::vector<Address> addresses;
	std::string why;
};

NameLookup::NameLookup(const std::string& host, unsigned port)
	: fShared(std::make_shared<Shared>())
{
	fShared->fd.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
	if (!fShared->fd.IsValid())
		return;
	// Everything is captured by value, as the thread may outlive both the constructor's arguments
	// and the object.
	auto lookUp = [shared = fShared, host, service = std::to_string(port)] {
		addrinfo hints{};
		hints.ai_family = AF_UNSPEC;
		// Without a socket type, getaddrinfo could list the same address once for each type.
		hints.ai_socktype = SOCK_STREAM;
		hints.ai_flags = AI_ADDRCONFIG;
		addrinfo* found = nullptr;
		int result = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
		std::vector<Address> addresses;
		for (addrinfo* entry = found; result == 0 && entry != nullptr; entry = entry->ai_next) {
			Address address{};
			if (entry->ai_addrlen > sizeof(address.address))
				continue;
			memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
			address.size = entry->ai_addrlen;
			addresses.push_back(address);
		}
		if (found != nullptr)
			freeaddrinfo(found);
		std::lock_guard<std::mutex> hold(shared->lock);
		shared->addresses = std::move(addresses);
		// Set on success too, but it only means something when the address list is empty.
		shared->why = result == 0 ? "the name has no address" : gai_strerror(result);
		shared->done = true;
		uint64_t one = 1;
		// Written after done is set; Result never drains the counter, so the descriptor stays
		// readable.
		while (write(shared->fd.Get(), &one, sizeof(one)) < 0 && errno == EINTR) {
		}
	};
	try {
		std::thread(lookUp).detach();
	} catch (const std::system_error&) {
		// With no thread to signal it, the descriptor is dropped so that Fd returns -1.
		fShared->fd.Reset();
	}
}

NameLookup::~NameLookup() = default;

int NameLookup::Fd() const
{
	return fShared->fd.Get();
}

std::vector<NameLookup::Address> NameLookup::Result(std::string* why) const
{
	std::lock_guard<std::mutex> hold(fShared->lock);
	if (!fShared->done) {
		*why = "the lookup did not end";
		return {};
	}
	*why = fShared->why;
	return fShared->addresses;
}

} // namespace follow
