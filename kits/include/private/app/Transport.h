#pragma once

// The team's transport: how messages reach loopers in other teams.
// docs/transport.md describes the frames and the files.
//
// Thread rule: safe from any thread. The transport is made on first use and
// lives until the process ends; at exit it closes its connections and
// removes its socket.
//
// Rules:
//  1. A team listens (on teams/<pid>.sock in the machine directory) once its
//     application object exists: the socket is bound then, so anybody who
//     finds the team can connect, but the accept thread starts only when
//     one of the team's loopers first waits with nothing queued
//     (StartAccepting). Until then a connection waits in the socket's
//     backlog and its sender waits for the greeting within its time-outs;
//     a team that only works through what it queued for itself and quits
//     (a one-shot) never starts that thread. Replies to the team's own
//     requests come back over the connection or channel it opened, so they
//     need no accept thread. A team without an application object can
//     still send: the peer answers, and replies to it, over the connection
//     it opened.
//  2. One connection per peer team is kept and reused; a dead one is
//     replaced by a new one on the next send. A send goes out again on
//     another connection only when no byte of it went out on the one that
//     broke, so no message is delivered twice (rule 7 of Connection.h).
//  3. Every message frame on a team connection is acknowledged with the
//     status a local post would have given. A full target queue is answered at once with
//     B_WOULD_BLOCK and the sender tries again until its delivery time-out
//     runs out (B_TIMED_OUT), so no reader thread ever waits for a looper.
//  4. The delivery time-out bounds the wait for room in the target queue.
//     Writing the frame and waiting for its ack may take at least
//     kMinimumRoundTrip even with a time-out of 0.
//  5. Only peers of the same user are answered (peer credentials), on team
//     connections and channels alike; others get a refuse frame and a
//     closed connection.
//  6. A message whose frame was acknowledged belongs to the receiver: its
//     reply obligation went with it. A message that could not be delivered
//     stays with the caller unchanged.
//
// Direct channels (kits/app/transport/Channel.h) carry synchronous
// exchanges with two thread hand-overs instead of four:
//  7. A thread that sends and waits for the reply writes the request on its
//     own channel to the target port (opened on first use, kept per thread,
//     at most kChannelsPerThread, least recently used closed first) and
//     reads the reply from that channel itself while it waits. A message
//     written whole on a channel counts as delivered; there are no acks.
//     A team that does not listen also opens its team connection to a peer
//     when it first opens a channel there, so that peer can still reach it.
//  8. A team accepts at most kChannelsPerPort channels per looper port, and
//     none to a port that is not a looper's; it refuses the others, and a
//     refused, unreachable or broken channel (nothing sent yet) makes the
//     sender take the ordinary path of rules 2 to 6.
//  9. A reply to a request that came over a channel goes back on that
//     channel (its reply route), written by whichever thread replies. Its
//     write gives up after kChannelStallTimeout without progress, so a
//     replier never waits long for a sender that stopped reading.
// 10. Whether a looper's port exists (a query for the preferred or no
//     handler, or for the looper itself) is answered by the thread's
//     channel to it: a channel the peer accepted, and has not closed,
//     reaches a looper port that exists, and the peer's answer named the
//     looper's token. Only when no channel is to be had, or the query names
//     another handler, does a query frame go out. A channel opened for the
//     query proves the target's incarnation with its peer's hello; any other
//     answer first checks the incarnation the process has now.
// 11. Everything else (asynchronous sends, queries for other handlers, replies
//     without a route, a reply that waits for a reply of its own) uses the
//     team connections.
// 12. A child forked without exec inherits the transport's sockets, files
//     and tables but none of its threads. There the transport refuses to
//     send (B_NOT_ALLOWED) and to listen, and stopping or shutting it down
//     (as exit does) leaves the parent's sockets, threads and files alone.
//     It decides so before it takes any lock: a parent's thread may have
//     held that lock at fork, and in the child nobody would release it.
// 13. Every team connection holds a reader thread, so a team accepts at most
//     kConnectionsPerTeam connections (greeted or still greeting) from one
//     process and refuses more with B_BUSY. A connection for which no
//     thread can be made is refused; nothing of the transport ends the
//     process for want of a thread.
// 14. A message travels whole however large, up to kMaxMessageSize
//     (private/app/Frame.h): past one frame's payload it goes as pieces, on
//     team connections and channels alike, acknowledged once.
// 15. A reply on a team connection counts as sent once it is written whole:
//     its ack is not waited for (a peer that takes the bytes but never acks
//     holds up no replier), and what it says is dropped. Rule 3's retries
//     are for requests only; a reply port is read by one waiter and does
//     not fill up.

#include <app/Message.h>
#include <private/app/MessengerAddress.h>

#include <memory>

namespace BPrivate {

inline constexpr bigtime_t kMinimumRoundTrip = 500 * 1000;
// How long IsValid waits for a remote team to say whether a target exists.
inline constexpr bigtime_t kQueryTimeout = 500 * 1000;
inline constexpr int32 kChannelsPerPort = 64;
inline constexpr size_t kConnectionsPerTeam = 16;
inline constexpr size_t kChannelsPerThread = 8;
inline constexpr bigtime_t kChannelStallTimeout = 1000 * 1000;

class Port;

class TransportImpl;

class Transport {
public:
	static Transport& Default();

	// Rule 12: true in a child forked without exec from the process that
	// made the transport.
	bool IsInherited() const;

	// Starts listening (rule 1): binds the socket. Idempotent.
	status_t Listen();
	// Rule 1: starts the accept thread of a bound socket, once; cheap when
	// there is nothing to start.
	void StartAccepting();
	// Rule 1: makes a wait on `replyPort` start the accept thread when a
	// peer connects meanwhile. Nothing when there is nothing to start.
	void WatchForPeers(Port& replyPort);
	bool IsListening() const;
	// Stops listening and removes the socket; connections stay.
	void StopListening();

	// Sends a message to a looper in another team (rules 3, 4, 6), its
	// delivery state as it stands. B_OK: delivered, and the receiver's copy
	// owes the reply; the caller's message is left as it was either way.
	status_t Deliver(const messenger_address& target, const BMessage& message, bigtime_t timeout);
	// Rule 7: sends a copy of a message that waits for its reply over the
	// calling thread's channel to the target's port and attaches that
	// channel to `replyPort`, which the caller then reads and finally
	// detaches from. B_OK when written whole (delivered: the copy owes the
	// reply); kNoDirectChannel (private/app/Delivery.h) when no channel was
	// to be had and nothing went out; B_TIMED_OUT or B_BAD_PORT_ID when part
	// of it went out.
	status_t DeliverForReply(const messenger_address& target, const BMessage& message,
		bigtime_t timeout, Port& replyPort);

	// Whether the target exists in its team now: B_OK, B_BAD_PORT_ID (team or
	// looper gone), B_BAD_HANDLER, or B_TIMED_OUT.
	status_t Query(const messenger_address& target, bigtime_t timeout = kQueryTimeout);

	// How long a half-received frame may sit idle before its connection is
	// closed (default 10 s).
	void SetPartialFrameTimeout(bigtime_t timeout);

	// Closes every connection and the listener and waits for their threads.
	// Runs at exit; sending afterwards fails with B_BAD_PORT_ID.
	void Shutdown();

private:
	Transport();
	~Transport() = delete;

	TransportImpl* fImpl;
};

} // namespace BPrivate
