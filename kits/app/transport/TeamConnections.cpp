// The team connections of the transport (rules 1 to 6 and 11 to 15 of
// private/app/Transport.h): listening, one connection per peer team,
// message and query frames, their acknowledgements and the retries of rule 3.

#include "TransportImpl.h"

#include "Channel.h"

#include <kernel/OS.h>
#include <private/app/MachineDirectory.h>
#include <private/app/MessagePrivate.h>
#include <private/app/Port.h>
#include <private/app/Team.h>
#include <private/app/TokenTable.h>

namespace BPrivate {

namespace {

constexpr bigtime_t kFirstRetryDelay = 100;
constexpr bigtime_t kLongestRetryDelay = 5000;
// Connections to one team that may turn out closed during one send.
constexpr int kMaximumStaleConnections = 4;

std::string socket_name(team_id team)
{
	return std::to_string(team) + ".sock";
}

// Stands in a reply port's channels while its team has a socket but no
// accept thread (rule 1): the first connection that waits in the backlog
// while the team waits for a reply starts the thread, and this goes.
// Thread rule: as PortChannel's.
class AcceptOnArrival final : public PortChannel {
public:
	AcceptOnArrival(TransportImpl* transport, int socket)
		: fTransport(transport),
		  fSocket(socket)
	{
	}

	int Descriptor() const override { return fSocket; }
	bool ReadNow(const Port&, std::vector<queued_message>*) override
	{
		fTransport->StartAccepting();
		return false;
	}
	bigtime_t IdleDeadline() const override { return B_INFINITE_TIMEOUT; }
	bool HasReadAhead() const override { return false; }
	// The socket is the listener's.
	void Close() override {}

private:
	TransportImpl* const fTransport;
	const int fSocket;
};

} // namespace

status_t socket_path_of(team_id team, std::string* path)
{
	std::string directory;
	status_t status = machine_subdirectory(kTeamsDirectory, &directory);
	if (status != B_OK)
		return status;
	*path = directory + "/" + socket_name(team);
	return B_OK;
}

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
	if (fListener.IsBound())
		return B_OK;
	std::string directory;
	status_t status = machine_subdirectory(kTeamsDirectory, &directory);
	if (status != B_OK)
		return status;
	status = fListener.Bind(directory, socket_name(current_team()),
		[this](UniqueFd fd) { _Accepted(std::move(fd)); });
	if (status != B_OK)
		return status;
	_InstallExitHandler();
	fAcceptPending.store(true, std::memory_order_release);
	return B_OK;
}

void TransportImpl::StartAccepting()
{
	// Rule 1: the common case, a team accepting already or not listening,
	// costs one load.
	if (!fAcceptPending.load(std::memory_order_acquire) || IsInherited())
		return;
	std::lock_guard<std::mutex> guard(fListenerLock);
	if (!fAcceptPending.load(std::memory_order_relaxed))
		return;
	fAcceptPending.store(false, std::memory_order_relaxed);
	fListener.StartAccepting();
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
	std::shared_ptr<Connection> connection =
		Connection::Adopt(std::move(fd), credentials, this, fPartialFrameTimeout.load());
	// Usually the peer's hello is there already: greet it here, without a
	// thread (rule 4 of Connection.h). A connection greeted is in the table
	// already (ConnectionReady).
	bool greeted = connection->GreetIfReady();
	std::unique_lock<std::mutex> lock(fLock);
	if (fShutDown) {
		connection->Close();
		return;
	}
	if (greeted && !connection->IsOpen()) {
		_Forget(connection);
		return;
	}
	// A connection still greeting is held in the finished list until its
	// handshake makes it a peer.
	if (!greeted)
		fFinished.push_back(connection);
	if (connection->Start() != B_OK && greeted) {
		// No thread to be had: this peer is refused, the team lives on
		// (rule 13). A connection still greeting goes with the next reaping.
		_Forget(connection);
	}
}

void TransportImpl::_Forget(const std::shared_ptr<Connection>& connection)
{
	auto range = fConnections.equal_range(connection->PeerTeam());
	for (auto it = range.first; it != range.second; ++it) {
		if (it->second == connection) {
			fConnections.erase(it);
			return;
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

void TransportImpl::WatchForPeers(Port& replyPort)
{
	if (!fAcceptPending.load(std::memory_order_acquire) || IsInherited())
		return;
	std::lock_guard<std::mutex> guard(fListenerLock);
	if (fAcceptPending.load(std::memory_order_relaxed))
		replyPort.AttachChannel(std::make_shared<AcceptOnArrival>(this, fListener.Descriptor()),
			kChannelsPerPort);
}

bool TransportImpl::IsListening()
{
	if (IsInherited())
		return false;
	std::lock_guard<std::mutex> guard(fListenerLock);
	return fListener.IsBound();
}

void TransportImpl::StopListening()
{
	if (IsInherited())
		return;
	std::lock_guard<std::mutex> guard(fListenerLock);
	fAcceptPending.store(false, std::memory_order_relaxed);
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
		connection->CloseWhenAnswered();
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

status_t TransportImpl::Send(frame_kind kind, const messenger_address& target, span_list payload,
	bigtime_t timeout, bool awaitAck)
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
		status = connection->Request(header, payload, roundTripDeadline,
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

status_t TransportImpl::Admit(const peer_credentials& credentials, const frame_header& hello)
{
	if (!is_own_user(credentials))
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
