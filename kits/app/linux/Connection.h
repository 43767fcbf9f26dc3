#pragma once

// One connection between this team and another over a Unix domain socket.
// Connections are symmetric once the hellos are exchanged: either side sends
// message and query frames on it and answers the other side's with acks.
//
// Thread rule: safe from any thread. Each connection has one reader thread
// of its own, which reads every frame, completes the waits of this side's
// requests and hands the peer's requests to the owner; it never blocks on
// anything but the socket, so one slow or hostile peer holds up nothing but
// its own connection.
//
// Rules:
//  1. Frames are written whole, one writer at a time; acks that the reader
//     must send while a writer is busy wait in a small queue that the writer
//     (or the reader, when the socket takes them) flushes.
//  2. A malformed frame, a frame over the size limit, the end of the stream or
//     a half frame left idle past the partial-frame time-out closes the
//     connection. Closing wakes every request waiting on it with
//     B_BAD_PORT_ID (the peer has gone as far as this side can tell).
//  3. A connection is owned by shared pointers: the transport's table, the
//     reader thread and any sender using it. Join() (from another thread)
//     waits for the reader thread to end.

#include "UnixSocket.h"

#include <private/app/Frame.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace BPrivate {

class Connection;

// What a connection asks of the transport that owns it. Called on the
// connection's reader thread.
class ConnectionOwner {
public:
	virtual ~ConnectionOwner() = default;
	// Whether to talk to a peer that connected to us: B_OK, or the reason
	// sent back in a refuse frame.
	virtual status_t Admit(const peer_credentials& credentials, const frame_header& hello) = 0;
	// The hello this side sends.
	virtual frame_header OwnHello() = 0;
	// An incoming connection finished its handshake.
	virtual void ConnectionReady(const std::shared_ptr<Connection>& connection) = 0;
	// A message or query frame from the peer; the owner answers it with
	// Connection::Answer.
	virtual void FrameArrived(Connection& connection, const frame_header& header,
		const uint8* payload) = 0;
	// The connection closed; its reader thread is about to end.
	virtual void ConnectionClosed(const std::shared_ptr<Connection>& connection) = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
	~Connection();
	Connection(const Connection&) = delete;
	Connection& operator=(const Connection&) = delete;

	// Connects to the socket of `team` at `path` and exchanges hellos before
	// `deadline`. B_BAD_PORT_ID when nothing listens there or another team
	// answers; B_PERMISSION_DENIED (or the peer's reason) when refused.
	static status_t Open(const std::string& path, team_id team, ConnectionOwner* owner,
		bigtime_t deadline, std::shared_ptr<Connection>* connection);

	// Takes a socket that connected to us; the handshake runs on the reader
	// thread, which Start begins.
	static std::shared_ptr<Connection> Adopt(UniqueFd fd, ConnectionOwner* owner,
		bigtime_t partialFrameTimeout);

	void Start();

	team_id PeerTeam() const { return fPeerTeam; }
	uint64 PeerIncarnation() const { return fPeerIncarnation; }
	bool IsOpen() const { return !fClosed.load(std::memory_order_acquire); }

	// Sends a message or query frame and waits for the peer's ack. The
	// frame must be written by `writeDeadline`, the ack must arrive by
	// `ackDeadline`. Returns the ack's status, B_TIMED_OUT, B_BAD_PORT_ID
	// when the connection closed while waiting, or kNotSent when the
	// connection was already unusable and nothing went out (safe to retry).
	status_t Request(frame_header header, const void* payload, bigtime_t writeDeadline,
		bigtime_t ackDeadline);

	// Queues the ack of a peer's frame; never blocks.
	void Answer(uint32 sequence, status_t status);

	void Close();
	void Join();

	void SetPartialFrameTimeout(bigtime_t timeout) { fPartialFrameTimeout = timeout; }

	static constexpr status_t kNotSent = B_BUSTED_PIPE;

private:
	struct Waiter {
		std::condition_variable arrived;
		bool done = false;
		status_t status = B_OK;
	};

	Connection(UniqueFd fd, ConnectionOwner* owner, bool incoming);

	void _Run();
	status_t _AcceptHandshake();
	bool _ReadFrames();
	bool _Dispatch(const frame_header& header, const uint8* payload);
	void _FlushControlNow();
	status_t _AcquireWriter(bigtime_t deadline, std::unique_lock<std::mutex>& lock);
	status_t _ReleaseWriter(bigtime_t deadline, std::unique_lock<std::mutex>& lock);
	void _CloseLocked();

	UniqueFd fFd;
	ConnectionOwner* fOwner;
	const bool fIncoming;
	team_id fPeerTeam = -1;
	uint64 fPeerIncarnation = 0;
	std::atomic<bigtime_t> fPartialFrameTimeout;
	FrameReader fReader;
	std::thread fThread;

	std::mutex fLock;
	std::condition_variable fWriterFree;
	bool fWriterActive = false;
	bool fWantOut = false;
	std::string fControl;
	std::map<uint32, Waiter*> fWaiting;
	uint32 fNextSequence = 1;
	std::atomic<bool> fClosed{false};
};

} // namespace BPrivate
