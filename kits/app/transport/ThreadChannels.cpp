// The thread channels of the transport (rules 7 to 10 of
// private/app/Transport.h): each thread's own channels to the ports it waits
// on for replies, the channels other teams open to our loopers' ports, and
// replies written back on the channel their request came over.

#include "TransportImpl.h"

#include "Channel.h"

#include <kernel/OS.h>
#include <private/app/Port.h>
#include <private/app/Team.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace BPrivate {

namespace {

// How long a thread takes the ordinary path to a port after its channel
// there was refused or could not be made.
constexpr bigtime_t kChannelRetryDelay = 1000 * 1000;

} // namespace

// The calling thread's channels (Transport.h rule 7). Thread rule: one
// thread's own; after fork the child sets aside what it inherited unused.
class ThreadChannels {
public:
	static ThreadChannels& Current()
	{
		thread_local ThreadChannels sChannels;
		if (sChannels.fGeneration != fork_generation())
			sChannels._SetAsideInherited();
		return sChannels;
	}

	~ThreadChannels()
	{
		if (fGeneration != fork_generation()) {
			_SetAsideInherited();
			return;
		}
		for (Entry& entry : fEntries) {
			if (entry.channel != nullptr)
				entry.channel->Close();
		}
	}

	// The open channel to `target`'s port; null with *refused set while a
	// refusal is remembered.
	std::shared_ptr<Channel> Find(const messenger_address& target, bigtime_t now, bool* refused)
	{
		*refused = false;
		for (auto it = fEntries.begin(); it != fEntries.end(); ++it) {
			if (!_Same(it->target, target))
				continue;
			if (it->channel == nullptr ? now < it->retryAt : it->channel->IsOpen()) {
				it->lastUse = ++fClock;
				*refused = it->channel == nullptr;
				return it->channel;
			}
			fEntries.erase(it);
			break;
		}
		return nullptr;
	}

	// Keeps `channel` (or, when null, a refusal until `retryAt`).
	void Add(const messenger_address& target, std::shared_ptr<Channel> channel, bigtime_t retryAt)
	{
		if (fEntries.size() >= kChannelsPerThread) {
			auto oldest = std::min_element(fEntries.begin(), fEntries.end(),
				[](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
			if (oldest->channel != nullptr)
				oldest->channel->Close();
			fEntries.erase(oldest);
		}
		fEntries.push_back({target, std::move(channel), retryAt, ++fClock});
	}

	void Remove(const messenger_address& target)
	{
		std::erase_if(fEntries, [&](const Entry& entry) { return _Same(entry.target, target); });
	}

private:
	struct Entry {
		messenger_address target;
		std::shared_ptr<Channel> channel;
		bigtime_t retryAt;
		uint64 lastUse;
	};

	static bool _Same(const messenger_address& a, const messenger_address& b)
	{
		return a.team == b.team && a.port == b.port && a.incarnation == b.incarnation;
	}

	// Rule 12: a channel inherited from the parent must not be destroyed in
	// the child, as its destructor takes a lock that a parent's thread may
	// have held at fork. Only the forking thread's channels are inherited,
	// so one thread at a time comes here; they stay reachable, never freed.
	void _SetAsideInherited()
	{
		static std::vector<Entry>* sSetAside = nullptr;
		if (sSetAside == nullptr)
			sSetAside = new std::vector<Entry>;
		std::move(fEntries.begin(), fEntries.end(), std::back_inserter(*sSetAside));
		fEntries.clear();
		fGeneration = fork_generation();
	}

	std::vector<Entry> fEntries;
	uint64 fClock = 0;
	uint32 fGeneration = fork_generation();
};

status_t TransportImpl::SendForReply(const messenger_address& target, span_list payload,
	bigtime_t timeout, Port& replyPort)
{
	if (target.team <= 0 || target.port < 0 || target.team == current_team())
		return kNoDirectChannel;
	if (fShutDownSeen.load(std::memory_order_acquire) || IsInherited())
		return kNoDirectChannel;
	ThreadChannels& channels = ThreadChannels::Current();
	std::shared_ptr<Channel> channel;
	if (_ThreadChannel(channels, target, timeout, &channel) != B_OK)
		return kNoDirectChannel;

	status_t status = channel->WriteMessage(target, payload, timeout, write_deadline(timeout),
		B_INFINITE_TIMEOUT);
	if (status != B_OK) {
		channels.Remove(target);
		return status == Channel::kNotSent ? kNoDirectChannel : status;
	}
	// The reply port is this thread's own and has no other channel.
	replyPort.AttachChannel(std::move(channel), 1);
	return B_OK;
}

status_t TransportImpl::_ThreadChannel(ThreadChannels& channels, const messenger_address& target,
	bigtime_t timeout, std::shared_ptr<Channel>* _channel, bool* opened)
{
	bigtime_t now = system_time();
	bool refused;
	std::shared_ptr<Channel> channel = channels.Find(target, now, &refused);
	if (refused)
		return B_BUSY;
	if (channel != nullptr) {
		*_channel = std::move(channel);
		return B_OK;
	}
	std::string path;
	status_t status = socket_path_of(target.team, &path);
	if (status != B_OK)
		return status;
	frame_header hello = OwnHello();
	hello.target.port = target.port;
	bigtime_t deadline = min_c(write_deadline(timeout), deadline_after(kHandshakeTimeout));
	status =
		Channel::Open(path, target.team, hello, deadline, fPartialFrameTimeout.load(), &channel);
	if (status == B_OK && channel->PeerIncarnation() != target.incarnation) {
		// That process id belongs to another process now.
		channel->Close();
		status = B_BAD_PORT_ID;
	}
	if (status != B_OK) {
		channels.Add(target, nullptr, now + kChannelRetryDelay);
		return status;
	}
	channels.Add(target, channel, 0);
	if (opened != nullptr)
		*opened = true;
	if (!IsListening()) {
		// Rule 1: a team that does not listen is reached back only over a
		// connection it opened, as before it used channels.
		std::shared_ptr<Connection> connection;
		_ConnectionTo(target, deadline, &connection);
	}
	*_channel = std::move(channel);
	return B_OK;
}

status_t TransportImpl::ReachByChannel(const messenger_address& target, bigtime_t timeout,
	bool* opened)
{
	*opened = false;
	if (target.team <= 0 || target.port < 0 || target.team == current_team())
		return kNoDirectChannel;
	if (fShutDownSeen.load(std::memory_order_acquire) || IsInherited())
		return kNoDirectChannel;
	ThreadChannels& channels = ThreadChannels::Current();
	for (int attempt = 0; attempt < 2; attempt++) {
		std::shared_ptr<Channel> channel;
		if (_ThreadChannel(channels, target, timeout, &channel, opened) != B_OK) {
			// Refused (a reply port, a full port, a team that does not
			// listen) or unreachable: the question goes the usual way.
			return kNoDirectChannel;
		}
		// A peer accepts a channel only to a looper port that exists, and
		// closes it when that port goes; its looper is a handler as long as
		// the port exists. Other handlers of the port need the question.
		if (!channel->PeerHasClosed()) {
			bool asksForTheLooper = target.token == B_PREFERRED_TOKEN
				|| target.token == B_NULL_TOKEN || target.token == channel->PeerLooperToken();
			return asksForTheLooper ? B_OK : kNoDirectChannel;
		}
		channel->Close();
		channels.Remove(target);
	}
	return kNoDirectChannel;
}

void TransportImpl::ChannelOffered(UniqueFd fd, FrameReader reader, const frame_header& hello)
{
	std::shared_ptr<Channel> channel =
		Channel::Accepted(std::move(fd), std::move(reader), hello, fPartialFrameTimeout.load());
	status_t status = B_SHUTTING_DOWN;
	std::shared_ptr<Port> port;
	if (!fShutDownSeen.load(std::memory_order_acquire)) {
		// Only a looper's port takes channels: a reply port is read by one
		// waiter for one answer that it expects another way.
		port = find_port(hello.target.port);
		status = port != nullptr && port->IsLooperPort()
			? port->AttachChannel(channel, kChannelsPerPort)
			: B_BAD_PORT_ID;
	}
	if (status != B_OK) {
		frame_header refusal;
		refusal.kind = frame_kind::refuse;
		refusal.status = status;
		channel->Answer(refusal);
		return;
	}
	// Attached first, so the limit holds; the peer writes nothing before
	// this answer, and a failed answer closes the channel. The answer names
	// the port's looper (rule 10).
	frame_header answer = OwnHello();
	answer.target.token = port->LooperToken();
	channel->Answer(answer);
}

status_t TransportImpl::ReplyByRoute(const messenger_address& target, span_list payload,
	bigtime_t timeout)
{
	std::shared_ptr<Channel> channel = take_reply_route(target);
	if (channel == nullptr)
		return kNoDirectChannel;
	status_t status = channel->WriteMessage(target, payload, timeout, write_deadline(timeout),
		kChannelStallTimeout);
	return status == Channel::kNotSent ? kNoDirectChannel : status;
}

} // namespace BPrivate
