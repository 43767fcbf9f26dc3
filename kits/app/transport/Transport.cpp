// The team's transport: connections by peer team, message and query frames,
// acknowledgements and the retries of rule 3 (private/app/Transport.h).

#include <private/app/Transport.h>

#include "Channel.h"
#include "Connection.h"
#include "linux/Listener.h"
#include "looper/linux/PortWait.h"

#include <kernel/OS.h>
#include <private/app/Delivery.h>
#include <private/app/MachineDirectory.h>
#include <private/app/MessagePrivate.h>
#include <private/app/Port.h>
#include <private/app/Team.h>
#include <private/app/TokenTable.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace BPrivate {

namespace {

// Longest a connection handshake may take, whatever the delivery time-out.
constexpr bigtime_t kHandshakeTimeout = 5 * 1000 * 1000;
constexpr bigtime_t kFirstRetryDelay = 100;
constexpr bigtime_t kLongestRetryDelay = 5000;
// Connections to one team that may turn out closed during one send.
constexpr int kMaximumStaleConnections = 4;
// How long a thread takes the ordinary path to a port after its channel
// there was refused or could not be made.
constexpr bigtime_t kChannelRetryDelay = 1000 * 1000;

std::string socket_name(team_id team)
{
	return std::to_string(team) + ".sock";
}

// Where `team` listens (rule 1).
status_t socket_path_of(team_id team, std::string* path)
{
	std::string directory;
	status_t status = machine_subdirectory(kTeamsDirectory, &directory);
	if (status != B_OK)
		return status;
	*path = directory + "/" + socket_name(team);
	return B_OK;
}

void shut_down_at_exit();

// The deadline of a write that may take at least kMinimumRoundTrip.
bigtime_t write_deadline(bigtime_t timeout)
{
	return deadline_after(max_c(timeout, kMinimumRoundTrip));
}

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

} // namespace

class TransportImpl final : public ConnectionOwner {
public:
	status_t Listen();
	bool IsListening();
	void StopListening();
	// `awaitAck` false: a message written whole counts as sent (rule 15).
	status_t Send(frame_kind kind, const messenger_address& target, const void* payload,
		size_t size, bigtime_t timeout, bool awaitAck = true);
	status_t ReachByChannel(const messenger_address& target, bigtime_t timeout);
	status_t SendForReply(const messenger_address& target, const void* payload, size_t size,
		bigtime_t timeout, Port& replyPort);
	void SetPartialFrameTimeout(bigtime_t timeout) { fPartialFrameTimeout = timeout; }
	void Shutdown();
	// Rule 12: checked before any lock is taken.
	bool IsInherited() const { return fForkGeneration != fork_generation(); }

	// ConnectionOwner
	status_t Admit(const peer_credentials& credentials, const frame_header& hello) override;
	frame_header OwnHello() override;
	void ConnectionReady(const std::shared_ptr<Connection>& connection) override;
	void FrameArrived(Connection& connection, const frame_header& header,
		const uint8* payload) override;
	void ConnectionClosed(const std::shared_ptr<Connection>& connection) override;
	void ChannelOffered(UniqueFd fd, FrameReader reader, const frame_header& hello) override;

private:
	// The calling thread's channel to target's port, opened when there is
	// none: B_OK, B_BUSY while a refusal is remembered, or why it failed.
	status_t _ThreadChannel(ThreadChannels& channels, const messenger_address& target,
		bigtime_t timeout, std::shared_ptr<Channel>* channel);
	void _Accepted(UniqueFd fd);
	// Open connections served by `team`'s process, greeted or not. Called
	// with fLock held.
	size_t _ConnectionsFrom(team_id team) const;
	status_t _ConnectionTo(const messenger_address& target, bigtime_t deadline,
		std::shared_ptr<Connection>* connection);
	status_t _Post(const frame_header& header, const uint8* payload);
	status_t _Check(const messenger_address& target);
	void _ReapFinished(std::unique_lock<std::mutex>& lock);
	void _InstallExitHandler()
	{
		std::call_once(fExitHandler, [] { atexit(shut_down_at_exit); });
	}

	// fListenerLock is never taken while holding fLock: the accept thread
	// takes fLock, and stopping the listener waits for that thread.
	std::mutex fListenerLock;
	std::mutex fLock;
	std::multimap<team_id, std::shared_ptr<Connection>> fConnections;
	std::vector<std::shared_ptr<Connection>> fFinished;
	Listener fListener;
	std::atomic<bigtime_t> fPartialFrameTimeout{10 * 1000 * 1000};
	bool fShutDown = false;
	// fShutDown for readers that do not take fLock.
	std::atomic<bool> fShutDownSeen{false};
	std::once_flag fExitHandler;
	// Rule 12: in a child forked without exec, everything above is the
	// parent's.
	const uint32 fForkGeneration = fork_generation();
};

namespace {

void shut_down_at_exit()
{
	Transport::Default().Shutdown();
}

} // namespace

// #pragma mark - Transport

Transport::Transport()
	:
	fImpl(new TransportImpl)
{
}

Transport& Transport::Default()
{
	// Never destroyed: reader threads and late senders may still reach it
	// while static objects are being torn down. Shutdown ends its threads.
	static Transport* sTransport = new Transport;
	return *sTransport;
}

bool Transport::IsInherited() const
{
	return fImpl->IsInherited();
}

status_t Transport::Listen()
{
	return fImpl->Listen();
}

bool Transport::IsListening() const
{
	return fImpl->IsListening();
}

void Transport::StopListening()
{
	fImpl->StopListening();
}

namespace {

// Flattens a message into the calling thread's buffer and sends it with
// `send`.
template <typename Send>
status_t flatten_and_send(const BMessage& message, Send send)
{
	ssize_t size = message.FlattenedSize();
	if (size <= 0)
		return B_BAD_VALUE;
	if (static_cast<size_t>(size) > kMaxMessageSize)
		return B_NO_MEMORY;
	thread_local std::vector<char> sBuffer;
	if (sBuffer.size() < static_cast<size_t>(size))
		sBuffer.resize(static_cast<size_t>(size));
	status_t status = message.Flatten(sBuffer.data(), size);
	if (status != B_OK)
		return status;
	status = send(sBuffer.data(), static_cast<size_t>(size));
	if (sBuffer.size() > 1024 * 1024) {
		sBuffer.clear();
		sBuffer.shrink_to_fit();
	}
	return status;
}

} // namespace

status_t Transport::Deliver(const messenger_address& target, BMessage&& message, bigtime_t timeout)
{
	if (IsInherited())
		return B_NOT_ALLOWED;
	// Rule 15: nobody waits for the ack of a reply.
	bool awaitAck = (MessagePrivate(&message).Flags() & MessagePrivate::kIsReply) == 0;
	status_t status = flatten_and_send(message, [&](const void* flat, size_t size) {
		// Rule 9: the answer to a request that came over a channel.
		if (std::shared_ptr<Channel> channel = take_reply_route(target)) {
			status_t status = channel->WriteMessage(target, flat, size, timeout,
				write_deadline(timeout), kChannelStallTimeout);
			if (status != Channel::kNotSent)
				return status;
		}
		return fImpl->Send(frame_kind::message, target, flat, size, timeout, awaitAck);
	});
	if (status == B_OK) {
		// Delivered: the receiver's copy owes the reply now (rule 6).
		BMessage sent(std::move(message));
		MessagePrivate(&sent).SetFlags(0);
	}
	return status;
}

status_t Transport::DeliverForReply(const messenger_address& target, const BMessage& message,
	bigtime_t timeout, Port& replyPort)
{
	if (IsInherited())
		return B_NOT_ALLOWED;
	return flatten_and_send(message, [&](const void* flat, size_t size) {
		return fImpl->SendForReply(target, flat, size, timeout, replyPort);
	});
}

status_t Transport::DeliverFlattened(const messenger_address& target, const void* flat, size_t size,
	bigtime_t timeout)
{
	if (flat == nullptr || size == 0)
		return B_BAD_VALUE;
	if (size > kMaxMessageSize)
		return B_NO_MEMORY;
	return fImpl->Send(frame_kind::message, target, flat, size, timeout);
}

status_t Transport::Query(const messenger_address& target, bigtime_t timeout)
{
	if (target.team <= 0 || target.port < 0)
		return B_BAD_PORT_ID;
	if (IsInherited())
		return B_NOT_ALLOWED;
	// A process that is gone, or whose id now belongs to another process,
	// needs no question.
	if (incarnation_of(target.team) != target.incarnation)
		return B_BAD_PORT_ID;
	// Rule 10: a looper's port answers through a channel, the one the next
	// synchronous send of this thread takes anyway.
	status_t status = fImpl->ReachByChannel(target, timeout);
	if (status != kNoDirectChannel)
		return status;
	return fImpl->Send(frame_kind::query, target, nullptr, 0, timeout);
}

void Transport::SetPartialFrameTimeout(bigtime_t timeout)
{
	fImpl->SetPartialFrameTimeout(timeout);
}

void Transport::Shutdown()
{
	fImpl->Shutdown();
}

// #pragma mark - TransportImpl

status_t TransportImpl::Listen()
{
	if (IsInherited())
		return B_NOT_ALLOWED;
	std::lock_guard<std::mutex> listenerGuard(fListenerLock);
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fShutDown)
			return B_SHUTTING_DOWN;
	}
	if (fListener.IsRunning())
		return B_OK;
	std::string directory;
	status_t status = machine_subdirectory(kTeamsDirectory, &directory);
	if (status != B_OK)
		return status;
	status = fListener.Start(directory, socket_name(current_team()),
		[this](UniqueFd fd) { _Accepted(std::move(fd)); });
	if (status == B_OK)
		_InstallExitHandler();
	return status;
}

void TransportImpl::_Accepted(UniqueFd fd)
{
	peer_credentials credentials;
	if (unix_peer_credentials(fd.Get(), &credentials) != B_OK)
		return;
	{
		std::unique_lock<std::mutex> lock(fLock);
		_ReapFinished(lock);
		if (_ConnectionsFrom(credentials.pid) >= kConnectionsPerTeam) {
			// Rule 13: each of them would hold a thread.
			lock.unlock();
			refuse_now(fd.Get(), B_BUSY);
			return;
		}
	}
	std::shared_ptr<Connection> connection
		= Connection::Adopt(std::move(fd), credentials.pid, this, fPartialFrameTimeout.load());
	// Usually the peer's hello is there already: greet it here, without a
	// thread (rule 4 of Connection.h).
	bool greeted = connection->GreetIfReady();
	std::unique_lock<std::mutex> lock(fLock);
	if (fShutDown) {
		connection->Close();
		return;
	}
	if (greeted && !connection->IsOpen())
		return;
	// A connection still greeting is held in the finished list until its
	// handshake makes it a peer.
	if (greeted)
		fConnections.emplace(connection->PeerTeam(), connection);
	else
		fFinished.push_back(connection);
	if (connection->Start() != B_OK) {
		// No thread to be had: this peer is refused, the team lives on
		// (rule 13). Its entry goes with the next reaping.
		if (greeted) {
			auto range = fConnections.equal_range(connection->PeerTeam());
			for (auto it = range.first; it != range.second; ++it) {
				if (it->second == connection) {
					fConnections.erase(it);
					break;
				}
			}
		}
	}
}

size_t TransportImpl::_ConnectionsFrom(team_id team) const
{
	size_t count = 0;
	for (const auto& [peer, connection] : fConnections) {
		if (connection->SocketPeerTeam() == team && connection->IsOpen())
			count++;
	}
	for (const auto& connection : fFinished) {
		if (connection->SocketPeerTeam() == team && connection->IsOpen())
			count++;
	}
	return count;
}

void TransportImpl::ChannelOffered(UniqueFd fd, FrameReader reader, const frame_header& hello)
{
	std::shared_ptr<Channel> channel
		= Channel::Accepted(std::move(fd), std::move(reader), hello, fPartialFrameTimeout.load());
	status_t status = B_SHUTTING_DOWN;
	std::shared_ptr<Port> port;
	if (!fShutDownSeen.load(std::memory_order_acquire)) {
		// Only a looper's port takes channels: a reply port is read by one
		// waiter for one answer that it expects another way.
		port = find_port(hello.target.port);
		status = port != nullptr && port->IsLooperPort()
			? port->AttachChannel(channel, kChannelsPerPort) : B_BAD_PORT_ID;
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

bool TransportImpl::IsListening()
{
	if (IsInherited())
		return false;
	std::lock_guard<std::mutex> guard(fListenerLock);
	return fListener.IsRunning();
}

void TransportImpl::StopListening()
{
	if (IsInherited())
		return;
	std::lock_guard<std::mutex> guard(fListenerLock);
	fListener.Stop();
}

void TransportImpl::Shutdown()
{
	if (IsInherited())
		return;
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fShutDown)
			return;
		fShutDown = true;
		fShutDownSeen.store(true, std::memory_order_release);
	}
	StopListening();
	std::vector<std::shared_ptr<Connection>> all;
	{
		std::lock_guard<std::mutex> guard(fLock);
		for (auto& [team, connection] : fConnections)
			all.push_back(connection);
		fConnections.clear();
		for (auto& connection : fFinished)
			all.push_back(connection);
		fFinished.clear();
	}
	for (auto& connection : all)
		connection->Close();
	Channel::CloseAll();
	for (auto& connection : all)
		connection->Join();
}

void TransportImpl::_ReapFinished(std::unique_lock<std::mutex>& lock)
{
	std::vector<std::shared_ptr<Connection>> finished;
	for (auto it = fFinished.begin(); it != fFinished.end();) {
		if (!(*it)->IsOpen()) {
			finished.push_back(*it);
			it = fFinished.erase(it);
		} else
			++it;
	}
	if (finished.empty())
		return;
	lock.unlock();
	for (auto& connection : finished)
		connection->Join();
	lock.lock();
}

status_t TransportImpl::_ConnectionTo(const messenger_address& target, bigtime_t deadline,
	std::shared_ptr<Connection>* connection)
{
	{
		std::unique_lock<std::mutex> lock(fLock);
		if (fShutDown)
			return B_BAD_PORT_ID;
		_ReapFinished(lock);
		auto range = fConnections.equal_range(target.team);
		for (auto it = range.first; it != range.second; ++it) {
			if (!it->second->IsOpen())
				continue;
			if (it->second->PeerIncarnation() != target.incarnation) {
				// That process id belongs to another process now.
				return B_BAD_PORT_ID;
			}
			*connection = it->second;
			return B_OK;
		}
	}

	std::string path;
	status_t status = socket_path_of(target.team, &path);
	if (status != B_OK)
		return status;
	bigtime_t handshakeDeadline = min_c(deadline, deadline_after(kHandshakeTimeout));
	std::shared_ptr<Connection> made;
	status = Connection::Open(path, target.team, this, handshakeDeadline, &made);
	if (status != B_OK)
		return status;
	made->SetPartialFrameTimeout(fPartialFrameTimeout.load());

	std::lock_guard<std::mutex> guard(fLock);
	if (fShutDown) {
		made->Close();
		return B_BAD_PORT_ID;
	}
	if (made->Start() != B_OK)
		return B_NO_MEMORY;
	fConnections.emplace(target.team, made);
	_InstallExitHandler();
	if (made->PeerIncarnation() != target.incarnation)
		return B_BAD_PORT_ID;
	*connection = std::move(made);
	return B_OK;
}

status_t TransportImpl::Send(frame_kind kind, const messenger_address& target, const void* payload,
	size_t size, bigtime_t timeout, bool awaitAck)
{
	if (target.team <= 0 || target.port < 0)
		return B_BAD_PORT_ID;
	if (IsInherited())
		return B_NOT_ALLOWED;
	if (target.team == current_team() && target.incarnation == current_incarnation()) {
		// Local targets never come here through the kit; refuse rather than
		// loop through our own socket.
		return B_BAD_PORT_ID;
	}

	frame_header header;
	header.kind = kind;
	header.target = target;
	header.timeout = timeout < 0 ? 0 : timeout;

	bigtime_t deadline = deadline_after(timeout);
	bigtime_t retryDelay = kFirstRetryDelay;
	int unusable = 0;
	for (;;) {
		bigtime_t roundTripDeadline = max_c(deadline, deadline_after(kMinimumRoundTrip));
		std::shared_ptr<Connection> connection;
		status_t status = _ConnectionTo(target, roundTripDeadline, &connection);
		if (status != B_OK)
			return status;
		status = connection->Request(header, payload, size, roundTripDeadline,
			awaitAck ? roundTripDeadline : 0);
		if (status == Connection::kNotSent) {
			// A connection the peer had closed: it is closed now on this side
			// too, so the next try takes another one or connects anew.
			if (++unusable > kMaximumStaleConnections)
				return B_BAD_PORT_ID;
			continue;
		}
		if (status != B_WOULD_BLOCK || kind != frame_kind::message || timeout <= 0)
			return status;
		// The target's queue is full: wait a little and offer it again.
		bigtime_t left = timeout_until(deadline);
		if (left == 0)
			return B_TIMED_OUT;
		snooze(min_c(retryDelay, left));
		retryDelay = min_c(retryDelay * 2, kLongestRetryDelay);
	}
}

status_t TransportImpl::SendForReply(const messenger_address& target, const void* payload,
	size_t size, bigtime_t timeout, Port& replyPort)
{
	if (target.team <= 0 || target.port < 0 || target.team == current_team())
		return kNoDirectChannel;
	if (fShutDownSeen.load(std::memory_order_acquire) || IsInherited())
		return kNoDirectChannel;
	ThreadChannels& channels = ThreadChannels::Current();
	std::shared_ptr<Channel> channel;
	if (_ThreadChannel(channels, target, timeout, &channel) != B_OK)
		return kNoDirectChannel;

	status_t status = channel->WriteMessage(target, payload, size, timeout,
		write_deadline(timeout), B_INFINITE_TIMEOUT);
	if (status != B_OK) {
		channels.Remove(target);
		return status == Channel::kNotSent ? kNoDirectChannel : status;
	}
	// The reply port is this thread's own and has no other channel.
	replyPort.AttachChannel(std::move(channel), 1);
	return B_OK;
}

status_t TransportImpl::_ThreadChannel(ThreadChannels& channels, const messenger_address& target,
	bigtime_t timeout, std::shared_ptr<Channel>* _channel)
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
	status = Channel::Open(path, target.team, hello, deadline, fPartialFrameTimeout.load(),
		&channel);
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
	if (!IsListening()) {
		// Rule 1: a team that does not listen is reached back only over a
		// connection it opened, as before it used channels.
		std::shared_ptr<Connection> connection;
		_ConnectionTo(target, deadline, &connection);
	}
	*_channel = std::move(channel);
	return B_OK;
}

status_t TransportImpl::ReachByChannel(const messenger_address& target, bigtime_t timeout)
{
	if (target.team <= 0 || target.port < 0 || target.team == current_team())
		return kNoDirectChannel;
	if (fShutDownSeen.load(std::memory_order_acquire) || IsInherited())
		return kNoDirectChannel;
	ThreadChannels& channels = ThreadChannels::Current();
	for (int attempt = 0; attempt < 2; attempt++) {
		std::shared_ptr<Channel> channel;
		if (_ThreadChannel(channels, target, timeout, &channel) != B_OK) {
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

status_t TransportImpl::Admit(const peer_credentials& credentials, const frame_header& hello)
{
	if (credentials.uid != geteuid())
		return B_PERMISSION_DENIED;
	// A peer must be the team it says it is.
	if (hello.target.team != credentials.pid
		|| incarnation_of(credentials.pid) != hello.target.incarnation)
		return B_PERMISSION_DENIED;
	return B_OK;
}

frame_header TransportImpl::OwnHello()
{
	frame_header hello;
	hello.kind = frame_kind::hello;
	hello.target.team = current_team();
	hello.target.port = -1;
	hello.target.token = B_NULL_TOKEN;
	hello.target.incarnation = current_incarnation();
	return hello;
}

void TransportImpl::ConnectionReady(const std::shared_ptr<Connection>& connection)
{
	std::lock_guard<std::mutex> guard(fLock);
	if (fShutDown)
		return;
	for (auto it = fFinished.begin(); it != fFinished.end(); ++it) {
		if (*it == connection) {
			fFinished.erase(it);
			break;
		}
	}
	fConnections.emplace(connection->PeerTeam(), connection);
}

void TransportImpl::ConnectionClosed(const std::shared_ptr<Connection>& connection)
{
	std::lock_guard<std::mutex> guard(fLock);
	if (fShutDown)
		return;
	auto range = fConnections.equal_range(connection->PeerTeam());
	for (auto it = range.first; it != range.second; ++it) {
		if (it->second == connection) {
			fConnections.erase(it);
			fFinished.push_back(connection);
			return;
		}
	}
}

void TransportImpl::FrameArrived(Connection& connection, const frame_header& header,
	const uint8* payload)
{
	status_t status;
	if (header.kind == frame_kind::query)
		status = _Check(header.target);
	else
		status = _Post(header, payload);
	connection.Answer(header.sequence, status);
}

status_t TransportImpl::_Check(const messenger_address& target)
{
	if (!is_local(target))
		return B_BAD_PORT_ID;
	if (find_port(target.port) == nullptr)
		return B_BAD_PORT_ID;
	return target_exists(target) ? B_OK : B_BAD_HANDLER;
}

status_t TransportImpl::_Post(const frame_header& header, const uint8* payload)
{
	// Frames are for this very process; a peer that names another team
	// (or an earlier process with our id) reaches nobody.
	if (!is_local(header.target))
		return B_BAD_PORT_ID;
	BMessage message;
	if (message.Unflatten(payload, header.length) != B_OK)
		return B_BAD_DATA;
	MessagePrivate access(&message);
	access.AddFlags(MessagePrivate::kWasDelivered | MessagePrivate::kSourceRemote);
	status_t status = post_to_port(header.target.port, header.target.token, std::move(message), 0);
	if (status != B_OK) {
		// Not delivered: the sender hears so from the ack, so this copy must
		// not also answer it with B_NO_REPLY.
		access.SetFlags(0);
	}
	return status;
}

} // namespace BPrivate
