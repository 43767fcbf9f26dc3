// The team's transport: connections by peer team, message and query frames,
// acknowledgements and the retries of rule 3 (private/app/Transport.h).

#include <private/app/Transport.h>

#include "linux/Connection.h"
#include "linux/Listener.h"

#include <kernel/OS.h>
#include <private/app/Delivery.h>
#include <private/app/MachineDirectory.h>
#include <private/app/MessagePrivate.h>
#include <private/app/Port.h>
#include <private/app/Team.h>
#include <private/app/TokenTable.h>

#include <cstdlib>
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

std::string socket_name(team_id team)
{
	return std::to_string(team) + ".sock";
}

void shut_down_at_exit();

} // namespace

class TransportImpl final : public ConnectionOwner {
public:
	status_t Listen();
	bool IsListening();
	void StopListening();
	status_t Send(frame_kind kind, const messenger_address& target, const void* payload,
		size_t size, bigtime_t timeout);
	void SetPartialFrameTimeout(bigtime_t timeout) { fPartialFrameTimeout = timeout; }
	void Shutdown();

	// ConnectionOwner
	status_t Admit(const peer_credentials& credentials, const frame_header& hello) override;
	frame_header OwnHello() override;
	void ConnectionReady(const std::shared_ptr<Connection>& connection) override;
	void FrameArrived(Connection& connection, const frame_header& header,
		const uint8* payload) override;
	void ConnectionClosed(const std::shared_ptr<Connection>& connection) override;

private:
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
	std::once_flag fExitHandler;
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

status_t Transport::Deliver(const messenger_address& target, BMessage&& message, bigtime_t timeout)
{
	ssize_t size = message.FlattenedSize();
	if (size <= 0)
		return B_BAD_VALUE;
	if (static_cast<size_t>(size) > kMaxFramePayload)
		return B_NO_MEMORY;
	thread_local std::vector<char> sBuffer;
	if (sBuffer.size() < static_cast<size_t>(size))
		sBuffer.resize(static_cast<size_t>(size));
	status_t status = message.Flatten(sBuffer.data(), size);
	if (status != B_OK)
		return status;
	status = fImpl->Send(frame_kind::message, target, sBuffer.data(), static_cast<size_t>(size),
		timeout);
	if (sBuffer.size() > 1024 * 1024) {
		sBuffer.clear();
		sBuffer.shrink_to_fit();
	}
	if (status == B_OK) {
		// Delivered: the receiver's copy owes the reply now (rule 6).
		BMessage sent(std::move(message));
		MessagePrivate(&sent).SetFlags(0);
	}
	return status;
}

status_t Transport::DeliverFlattened(const messenger_address& target, const void* flat, size_t size,
	bigtime_t timeout)
{
	if (flat == nullptr || size == 0)
		return B_BAD_VALUE;
	if (size > kMaxFramePayload)
		return B_NO_MEMORY;
	return fImpl->Send(frame_kind::message, target, flat, size, timeout);
}

status_t Transport::Query(const messenger_address& target, bigtime_t timeout)
{
	if (target.team <= 0 || target.port < 0)
		return B_BAD_PORT_ID;
	// A process that is gone, or whose id now belongs to another process,
	// needs no question.
	if (incarnation_of(target.team) != target.incarnation)
		return B_BAD_PORT_ID;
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
	status = fListener.Start(directory, socket_name(current_team()), [this](UniqueFd fd) {
		std::shared_ptr<Connection> connection
			= Connection::Adopt(std::move(fd), this, fPartialFrameTimeout.load());
		std::unique_lock<std::mutex> lock(fLock);
		if (fShutDown)
			return;
		_ReapFinished(lock);
		// Held in the finished list until its handshake makes it a peer.
		fFinished.push_back(connection);
		connection->Start();
	});
	if (status == B_OK)
		_InstallExitHandler();
	return status;
}

bool TransportImpl::IsListening()
{
	std::lock_guard<std::mutex> guard(fListenerLock);
	return fListener.IsRunning();
}

void TransportImpl::StopListening()
{
	std::lock_guard<std::mutex> guard(fListenerLock);
	fListener.Stop();
}

void TransportImpl::Shutdown()
{
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fShutDown)
			return;
		fShutDown = true;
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

	std::string directory;
	status_t status = machine_subdirectory(kTeamsDirectory, &directory);
	if (status != B_OK)
		return status;
	bigtime_t handshakeDeadline = min_c(deadline, deadline_after(kHandshakeTimeout));
	std::shared_ptr<Connection> made;
	status = Connection::Open(directory + "/" + socket_name(target.team), target.team, this,
		handshakeDeadline, &made);
	if (status != B_OK)
		return status;
	made->SetPartialFrameTimeout(fPartialFrameTimeout.load());

	std::lock_guard<std::mutex> guard(fLock);
	if (fShutDown) {
		made->Close();
		return B_BAD_PORT_ID;
	}
	fConnections.emplace(target.team, made);
	_InstallExitHandler();
	made->Start();
	if (made->PeerIncarnation() != target.incarnation)
		return B_BAD_PORT_ID;
	*connection = std::move(made);
	return B_OK;
}

status_t TransportImpl::Send(frame_kind kind, const messenger_address& target, const void* payload,
	size_t size, bigtime_t timeout)
{
	if (target.team <= 0 || target.port < 0)
		return B_BAD_PORT_ID;
	if (target.team == current_team() && target.incarnation == current_incarnation()) {
		// Local targets never come here through the kit; refuse rather than
		// loop through our own socket.
		return B_BAD_PORT_ID;
	}

	frame_header header;
	header.kind = kind;
	header.length = static_cast<uint32>(size);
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
		status = connection->Request(header, payload, roundTripDeadline, roundTripDeadline);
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
