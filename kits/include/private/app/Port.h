#pragma once

// Ports: the bounded message queues of one team. Every looper reads one port;
// a synchronous send waits on a temporary reply port of capacity 1. Ports are
// found by id in a team-wide table, so senders never hold a looper pointer.
//
// Thread rule: everything here is safe from any thread.
//
// Rules:
//  1. Post either takes the message (B_OK) or leaves it untouched with the
//     caller (any error), so the caller decides what a failed delivery means.
//  2. A full port holds the sender up to its timeout: 0 fails at once with
//     B_WOULD_BLOCK, a longer wait that runs out fails with B_TIMED_OUT,
//     B_INFINITE_TIMEOUT waits for room without limit.
//  3. A deleted port refuses posts with B_BAD_PORT_ID and wakes everybody
//     who waits on it. The messages still queued are destroyed, outside every
//     lock, so their reply obligations (B_NO_REPLY) go out as usual; then
//     its channels are closed (so those answers still travel on them).
//
// Channels (PortChannel) feed a port from outside the team without a thread
// of their own:
//  4. A port with channels attached is read by whoever waits on it: Read
//     waits on the channels and on its thread's wake descriptor at once, and
//     reads every channel that has bytes, without blocking, on the reading
//     thread. One reader waits on the channels at a time; other readers of
//     the same port wait as on a port without channels. On a reply port the
//     reader first asks for up to kReplySpin without sleeping, unless part
//     of a frame is in already: a sender whose answer comes within
//     microseconds is spared a wake-up, for at most that much processor
//     time per wait.
//  5. Post, Interrupt, Close and AttachChannel wake a reader only when one is
//     waiting on the channels (no system call otherwise). A port without
//     channels never touches a descriptor.
//  6. Messages read from a channel are queued whatever the port's capacity:
//     each comes from a sender that waits for its answer, so about one per
//     channel is outstanding at a time, and the channel limit bounds them.
//  7. A channel that ends (its ReadNow says so) is detached by the reader.
//     Closing the port closes every channel attached to it; DetachChannels
//     lets them go open (a reply port gives its sender's channel back).
//     The port holds its channels by shared pointer while attached.
//  8. Arrival order holds across the ways in: a post to a port with
//     channels first queues what has come in on them (one poll without
//     waiting), so a request that waited in a channel while its looper was
//     busy goes before what is posted after it. When a reader is at the
//     channels (its turn may have taken their list, or read them, before
//     the post), the post hands its message to that turn, wakes it and waits:
//     the turn reads every channel once more and then queues the message.
//     A post made inside a turn at some port's channels (a B_NO_REPLY from
//     a message the turn drops) is queued at once.
//  9. A reply port's Read that runs out of time while part of a message is
//     in on a channel goes on reading: a large answer that keeps arriving is
//     not a hung peer. The channel's partial-frame limit still ends a
//     transfer that stalls, and Read then returns as its time-out says.
// 10. A thread's reply port has a new id for every exchange, so an answer
//     to an earlier exchange finds no port. The thread keeps the port object
//     for its next exchange only when nobody else holds it once it has left
//     the table (nobody can post to it any more); what it still held is
//     destroyed, outside every lock, as rule 3 says.

#include <app/Message.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace BPrivate {

constexpr int32 kReplyPortCapacity = 1;

class Port;

using queued_message = std::pair<int32, std::unique_ptr<BMessage>>;

// A first-in first-out list of messages that allocates nothing until it
// holds one (a reply port lives for one exchange). Thread rule: as its port.
class MessageQueue {
public:
	bool empty() const { return fHead == fItems.size(); }
	size_t size() const { return fItems.size() - fHead; }
	void push_back(queued_message&& message) { fItems.push_back(std::move(message)); }
	queued_message& front() { return fItems[fHead]; }
	void pop_front();
	// Everything queued, oldest first; the queue is empty afterwards.
	std::vector<queued_message> TakeAll();

private:
	std::vector<queued_message> fItems;
	size_t fHead = 0;
};

// A source of messages for one port, read by the port's reader (rule 4).
// Thread rule: ReadNow is called by one reader at a time; Descriptor and
// Close from any thread.
class PortChannel {
public:
	virtual ~PortChannel() = default;

	// The descriptor to wait on for readability.
	virtual int Descriptor() const = 0;

	// Reads what has arrived, without waiting, and appends the whole messages
	// for `port` to `arrived` (handler token, message). Returns false when the
	// channel has ended (end of stream, bad data, a half frame idle too long,
	// closed) and is to be detached.
	virtual bool ReadNow(const Port& port, std::vector<queued_message>* arrived) = 0;

	// When a half-read frame must be complete by (B_INFINITE_TIMEOUT: none).
	virtual bigtime_t IdleDeadline() const = 0;

	// Whether bytes were read ahead already, so that ReadNow is worth a call
	// before the descriptor turns readable.
	virtual bool HasReadAhead() const = 0;

	// Ends the channel; its peer sees the end of the stream.
	virtual void Close() = 0;
};

// Rule 4: how long a reader of a reply port asks its channels before it
// sleeps. Longer than a round trip to a warm looper here (15 to 20 µs).
inline constexpr bigtime_t kReplySpin = 30;

enum class port_use {
	looper, // read by a looper; may take channels from other teams
	reply, // a temporary reply port
};

class Port {
public:
	// `looperToken` is the handler token of the looper that reads a looper
	// port.
	Port(port_id id, int32 capacity, port_use use = port_use::reply,
		int32 looperToken = B_NULL_TOKEN);
	~Port();
	Port(const Port&) = delete;
	Port& operator=(const Port&) = delete;

	// Changes only while the port is out of the table and nobody else holds
	// it (rule 10).
	port_id ID() const { return fID; }
	int32 Capacity() const { return fCapacity; }
	bool IsLooperPort() const { return fUse == port_use::looper; }
	// B_NULL_TOKEN for a reply port.
	int32 LooperToken() const { return fLooperToken; }
	int32 CountQueued() const;
	int32 CountChannels() const;
	bool IsClosed() const;

	status_t Post(int32 token, BMessage&& message, bigtime_t timeout);

	// Takes the oldest message. B_WOULD_BLOCK / B_TIMED_OUT when none came in
	// time, B_INTERRUPTED after Interrupt(), B_BAD_PORT_ID once closed.
	status_t Read(int32* token, std::unique_ptr<BMessage>* message, bigtime_t timeout);

	// Makes one pending (or the next) Read return B_INTERRUPTED.
	void Interrupt();

	// Refuses further posts, wakes every waiter, destroys what was queued
	// (outside the port's lock) and closes the channels (rule 3).
	void Close();

	// Attaches a channel (rule 4). B_BAD_PORT_ID when the port is closed,
	// B_BUSY when `limit` channels are attached already.
	status_t AttachChannel(std::shared_ptr<PortChannel> channel, int32 limit);
	// Detaches every channel, leaving them open (rule 7). Only while nobody
	// reads the port.
	void DetachChannels();

private:
	friend std::shared_ptr<Port> open_reply_port();
	friend void close_reply_port(std::shared_ptr<Port> port);

	// Rule 10, for a reply port that nobody else holds: destroys what it
	// still holds; false when it is closed and cannot be used again.
	bool _EmptyForNextExchange();

	// A post waiting in Post for the turn at work to queue it (rule 8).
	struct HandedPost {
		int32 token;
		BMessage* message; // the caller's, moved from only once queued
		status_t status = B_OK;
		bool done = false;
	};

	struct Attached {
		std::shared_ptr<PortChannel> channel;
		bool fresh; // holds bytes read ahead that ReadNow has not looked at
	};

	bool _Ready() const { return fClosed || fInterrupted || !fQueue.empty(); }
	bool _MayTakeChannelsLocked() const { return !fChannels.empty() && !fPolling; }
	// Posts handed to a turn count as queued (rule 8).
	bool _HasRoomLocked() const
	{
		return static_cast<int32>(fQueue.size() + fHanded.size()) < fCapacity;
	}
	// Rule 9: a reply port with part of a message in on a channel.
	bool _ReplyArrivingLocked() const;
	void _WakePollerLocked();
	// A turn at the channels: reads them once, waiting for them until
	// `deadline` when `wait`, then queues the posts handed to it (rule 8).
	// Called with the lock held, when nobody else reads them.
	void _PollChannels(std::unique_lock<std::mutex>& lock, bigtime_t deadline, bool wait);
	// One read of the channels within a turn.
	void _ReadChannels(std::unique_lock<std::mutex>& lock, bigtime_t deadline, bool wait);

	port_id fID;
	const int32 fCapacity;
	const port_use fUse;
	const int32 fLooperToken;
	mutable std::mutex fLock;
	std::condition_variable fRoom;
	std::condition_variable fArrived;
	std::condition_variable fTurnEnded; // for posts handed to a turn (rule 8)
	MessageQueue fQueue;
	std::vector<Attached> fChannels;
	// The wake descriptor of the thread waiting on the channels, -1 when none.
	int fPollerWake = -1;
	bool fPolling = false;
	// Oldest first; only while fPolling.
	std::vector<HandedPost*> fHanded;
	bool fClosed = false;
	bool fInterrupted = false;
};

// The team's port table.
std::shared_ptr<Port> create_port(int32 capacity, port_use use = port_use::reply,
	int32 looperToken = B_NULL_TOKEN);
std::shared_ptr<Port> find_port(port_id id);
// Closes the port and removes it from the table (rule 3).
void delete_port(port_id id);

// The calling thread's reply port for one exchange (capacity
// kReplyPortCapacity), in the table under a new id (rule 10).
std::shared_ptr<Port> open_reply_port();
// Ends the exchange of a port from open_reply_port, on the thread that
// opened it, once its channels are detached: the port leaves the table, and
// the thread keeps it for its next exchange when nobody else holds it;
// otherwise it is closed as delete_port closes a port.
void close_reply_port(std::shared_ptr<Port> port);

// Posts to a port of this team by id (the transport delivers incoming
// messages this way). B_BAD_PORT_ID when there is no such port.
status_t post_to_port(port_id id, int32 token, BMessage&& message, bigtime_t timeout);

} // namespace BPrivate
