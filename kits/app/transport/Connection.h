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
//  1. Messages are written whole, one writer at a time (a large one as
//     pieces back to back, private/app/Frame.h); acks that the reader must
//     send while a writer is busy wait in a small queue that the writer
//     flushes between pieces and before it lets go (or the reader, when the
//     socket takes them). A queue past kAckQueueLimit means the peer does
//     not read: the connection closes.
//  2. A malformed frame, a frame over the size limit, the end of the stream,
//     buffers past the process's limit, or a frame (or the next piece of a
//     message) not whole within the partial-frame time-out of its first
//     byte closes the connection. Closing wakes every request waiting on it
//     with B_BAD_PORT_ID (the peer has gone as far as this side can tell)
//     and drops whatever part of a message had come.
//  3. A connection is owned by shared pointers: the transport's table, the
//     reader thread and any sender using it. Join() (from another thread)
//     waits for the reader thread to end.
//  4. An incoming connection greets its peer on the accepting thread when
//     the peer's hello is already there (GreetIfReady), and only otherwise
//     on a thread of its own, so a slow peer never holds up the accept
//     loop. A hello that names a port makes the socket a direct channel: it
//     is handed to the owner and the connection ends without a reader.
//  5. A peer must take what is written to it: a write that makes no
//     progress for kPeerStallTimeout, a message not taken by its peer
//     deadline (peer_deadline) or an ack that has not come by then closes
//     the connection, so no writer, and no replying looper, waits longer
//     for a peer that stopped reading.
//  6. A frame the owner has taken is acked: CloseWhenAnswered, which the
//     team's shutdown uses, lets a frame being handed to the owner finish
//     and its ack go out (as far as the socket takes it now) before the
//     stream closes, so a peer is not told that a message its target
//     already has was never delivered. A frame read after the close is not
//     handed to the owner.
//  7. Only a message of which nothing went out is "not sent" (kNotSent),
//     which the transport sends again. A peer that goes while part of the
//     message is out drops that part, but the send says B_BAD_PORT_ID, as
//     for a close during the wait for the ack. One that goes once the whole
//     message is out (its acks, written behind it, then meet a broken pipe)
//     may have taken it: the send waits for the ack as always, which may
//     still be in the socket, and otherwise the close says B_BAD_PORT_ID.

#include "linux/UnixSocket.h"

#include <private/app/Frame.h>
#include <private/app/GatheredMessage.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace BPrivate {

// Rule 5. A live peer's reader thread takes bytes as they come and acks at
// once (it never waits for a looper), so two seconds without progress means
// it has stopped reading; slowest accepted rate for the whole message.
inline constexpr bigtime_t kPeerStallTimeout = 2 * 1000 * 1000;
inline constexpr size_t kSlowestPeerBytesPerSecond = 8 * 1024 * 1024;
inline constexpr size_t kAckQueueLimit = 64 * 1024;
// Longest an accepted peer may take to say hello, from the moment it was
// accepted.
inline constexpr bigtime_t kHelloTimeout = 5 * 1000 * 1000;

// The latest a peer must have taken `size` bytes written from now on.
bigtime_t peer_deadline(size_t size);

class Connection;

// What a connection asks of the transport that owns it. Called on the
// connection's reader thread, and for the handshake of an incoming
// connection on whichever thread greets the peer (rule 4).
class ConnectionOwner {
public:
	virtual ~ConnectionOwner() = default;
	// Whether to talk to a peer that connected to us: B_OK, or the reason
	// sent back in a refuse frame.
	virtual status_t Admit(const peer_credentials& credentials, const frame_header& hello) = 0;
	// The hello this side sends.
	virtual frame_header OwnHello() = 0;
	// An incoming connection was admitted as a team connection. Called
	// before the peer is answered, so that the peer, once it knows it is
	// connected, finds this side using the connection; writes on it wait
	// for that answer. Should the answer fail, the connection closes.
	virtual void ConnectionReady(const std::shared_ptr<Connection>& connection) = 0;
	// A message or query frame from the peer; the owner answers it with
	// Connection::Answer.
	virtual void FrameArrived(Connection& connection, const frame_header& header,
		const uint8* payload) = 0;
	// The connection closed; its reader thread is about to end.
	virtual void ConnectionClosed(const std::shared_ptr<Connection>& connection) = 0;
	// An admitted peer asked for a direct channel to `hello.target.port`:
	// the owner takes the socket (with the bytes read behind the hello) and
	// answers it with a hello or a refusal. Called on the greeting thread.
	virtual void ChannelOffered(UniqueFd fd, FrameReader reader, const frame_header& hello) = 0;
};

// Connects to the socket of `team` at `path`, checks with SO_PEERCRED that
// this user's `team` serves it, sends `hello` and reads the answer, all before
// `deadline`. B_OK with the socket and the reader (holding whatever came
// behind the answer) when the peer said hello; the peer's reason when it
// refused; B_BAD_PORT_ID when nothing listens there or another team answers.
status_t greet_peer(const std::string& path, team_id team, const frame_header& hello,
	bigtime_t deadline, UniqueFd* fd, FrameReader* reader, frame_header* answer);

// Sends a refuse frame carrying `status` on a socket just accepted, without
// waiting, and leaves the closing to the caller.
void refuse_now(int fd, status_t status);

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

	// Takes a socket that connected to us, served by the process the kernel
	// names in `credentials` (fixed at connect, so read once). The handshake runs in GreetIfReady or else on the
	// reader thread, which Start begins; either way the hello must be in
	// within kHelloTimeout (or the partial-frame time-out, if shorter) of now.
	static std::shared_ptr<Connection> Adopt(UniqueFd fd, const peer_credentials& credentials,
		ConnectionOwner* owner, bigtime_t partialFrameTimeout);

	// Rule 4: greets the peer now, without waiting, if its hello is all
	// there. True when the handshake is over: IsOpen() then tells whether
	// this is a team connection (ready for Start) or whether the peer was
	// refused or its socket handed over as a channel. False when the hello
	// has not arrived yet: Start runs the handshake on the reader thread.
	bool GreetIfReady();

	// Starts the reader thread; B_NO_MEMORY (the connection closed) when no
	// thread could be made.
	status_t Start();

	team_id PeerTeam() const { return fPeerTeam; }
	// The process at the other end as the kernel says, known before its hello.
	team_id SocketPeerTeam() const { return fSocketPeer.pid; }
	uint64 PeerIncarnation() const { return fPeerIncarnation; }
	bool IsOpen() const { return !fClosed.load(std::memory_order_acquire); }

	// Sends a message (the bytes of `payload`, written from where they lie,
	// in pieces when larger than a frame) or a query (no payload) and waits
	// for the peer's ack. It must be written by `writeDeadline`, the ack
	// must arrive by `ackDeadline`, and rule 5 bounds both; an `ackDeadline`
	// of 0 waits for no ack at all (B_OK once written whole). Returns the
	// ack's status, B_TIMED_OUT, B_BAD_PORT_ID when the connection closed
	// while waiting or while part of the message was out, or kNotSent when
	// the connection was unusable and nothing of the message went out (safe
	// to send again; rule 7).
	status_t Request(frame_header header, span_list payload, bigtime_t writeDeadline,
		bigtime_t ackDeadline);

	// Queues the ack of a peer's frame; never blocks.
	void Answer(uint32 sequence, status_t status);

	void Close();
	// Rule 6: closes now, or once the frame being handed to the owner is
	// answered; Join then waits for that.
	void CloseWhenAnswered();
	void Join();

	void SetPartialFrameTimeout(bigtime_t timeout) { fPartialFrameTimeout = timeout; }

	static constexpr status_t kNotSent = B_BUSTED_PIPE;
	static constexpr status_t kHandedOver = B_NOT_ALLOWED;

private:
	struct Waiter {
		std::condition_variable arrived;
		bool done = false;
		status_t status = B_OK;
	};

	Connection(UniqueFd fd, ConnectionOwner* owner, bool incoming);

	void _Run();
	// B_OK for a team connection, kHandedOver, B_WOULD_BLOCK when `wait` is
	// false and the hello is not all there, or the reason it failed.
	status_t _Greet(bool wait);
	bool _ReadFrames();
	// Rule 2: when the frame in progress must be whole, or
	// B_INFINITE_TIMEOUT when none is.
	bigtime_t _FrameDeadline(bool frameCompleted);
	// *started turns true once a byte of the message is out.
	status_t _WritePieces(const frame_header& header, span_list payload, bigtime_t deadline,
		std::unique_lock<std::mutex>& lock, bool* started);
	bool _Dispatch(const frame_header& header, const uint8* payload);
	void _FlushControlNow();
	status_t _AcquireWriter(bigtime_t deadline, std::unique_lock<std::mutex>& lock);
	status_t _ReleaseWriter(bigtime_t deadline, std::unique_lock<std::mutex>& lock);
	void _CloseLocked();

	UniqueFd fFd;
	ConnectionOwner* fOwner;
	const bool fIncoming;
	bool fGreeted = false;
	team_id fPeerTeam = -1;
	peer_credentials fSocketPeer;
	uint64 fPeerIncarnation = 0;
	bigtime_t fHelloDeadline = B_INFINITE_TIMEOUT;
	std::atomic<bigtime_t> fPartialFrameTimeout;
	FrameReader fReader;
	// The reader thread's clock for rule 2.
	bigtime_t fFrameDeadline = B_INFINITE_TIMEOUT;
	std::thread fThread;

	std::mutex fLock;
	std::condition_variable fWriterFree;
	bool fWriterActive = false;
	bool fWantOut = false;
	std::string fControl;
	// Rule 6: the reader is handing a peer's frame to the owner.
	bool fHandingOver = false;
	bool fCloseWhenAnswered = false;
	std::map<uint32, Waiter*> fWaiting;
	uint32 fNextSequence = 1;
	std::atomic<bool> fClosed{false};
};

} // namespace BPrivate
