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
//     lock, so their reply obligations (B_NO_REPLY) go out as usual.

#include <app/Message.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace BPrivate {

constexpr int32 kReplyPortCapacity = 1;

class Port {
public:
	Port(port_id id, int32 capacity);
	~Port();
	Port(const Port&) = delete;
	Port& operator=(const Port&) = delete;

	port_id ID() const { return fID; }
	int32 Capacity() const { return fCapacity; }
	int32 CountQueued() const;
	bool IsClosed() const;

	status_t Post(int32 token, BMessage&& message, bigtime_t timeout);

	// Takes the oldest message. B_WOULD_BLOCK / B_TIMED_OUT when none came in
	// time, B_INTERRUPTED after Interrupt(), B_BAD_PORT_ID once closed.
	status_t Read(int32* token, std::unique_ptr<BMessage>* message, bigtime_t timeout);

	// Makes one pending (or the next) Read return B_INTERRUPTED.
	void Interrupt();

	// Refuses further posts and wakes every waiter; returns what was queued
	// so that the caller destroys it outside the port's lock.
	std::deque<std::pair<int32, std::unique_ptr<BMessage>>> Close();

private:
	const port_id fID;
	const int32 fCapacity;
	mutable std::mutex fLock;
	std::condition_variable fRoom;
	std::condition_variable fArrived;
	std::deque<std::pair<int32, std::unique_ptr<BMessage>>> fQueue;
	bool fClosed = false;
	bool fInterrupted = false;
};

// The team's port table.
std::shared_ptr<Port> create_port(int32 capacity);
std::shared_ptr<Port> find_port(port_id id);
// Closes the port and removes it from the table (rule 3).
void delete_port(port_id id);

// Posts to a port of this team by id (the transport delivers incoming
// messages this way). B_BAD_PORT_ID when there is no such port.
status_t post_to_port(port_id id, int32 token, BMessage&& message, bigtime_t timeout);

} // namespace BPrivate
