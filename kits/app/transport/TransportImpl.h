#pragma once

// What stands behind private/app/Transport.h. Its team connections (rules 1
// to 6, 11 to 15 there) are in TeamConnections.cpp, its thread channels
// (rules 7 to 10) in ThreadChannels.cpp; Transport.cpp holds the public
// face that picks between them.
//
// Thread rule: safe from any thread. fLock guards the connection tables,
// fListenerLock the listener; a thread's channels are its own.

#include "Connection.h"
#include "linux/Listener.h"
#include <private/kernel/AfterFork.h>

#include <private/app/Delivery.h>
#include <private/app/Transport.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace BPrivate {

class Channel;
class ThreadChannels;

// Longest a connection handshake may take, whatever the delivery time-out.
inline constexpr bigtime_t kHandshakeTimeout = 5 * 1000 * 1000;

// Where `team` listens (rule 1).
status_t socket_path_of(team_id team, std::string* path);

// The deadline of a write that may take at least kMinimumRoundTrip.
inline bigtime_t write_deadline(bigtime_t timeout)
{
	return deadline_after(max_c(timeout, kMinimumRoundTrip));
}

class TransportImpl final : public ConnectionOwner {
public:
	// The team connections (TeamConnections.cpp).
	status_t Listen();
	void StartAccepting();
	void WatchForPeers(Port& replyPort);
	bool IsListening();
	void StopListening();
	// `awaitAck` false: a message written whole counts as sent (rule 15).
	status_t Send(frame_kind kind, const messenger_address& target, span_list payload,
		bigtime_t timeout, bool awaitAck = true);

	// The thread channels (ThreadChannels.cpp): rule 10's answer, or
	// kNoDirectChannel when the question must go out as a query frame.
	// *opened turns true when the answer comes from a channel opened now,
	// whose peer named target's incarnation in its hello.
	status_t ReachByChannel(const messenger_address& target, bigtime_t timeout, bool* opened);
	// Rule 7; kNoDirectChannel when nothing went out.
	status_t SendForReply(const messenger_address& target, span_list payload, bigtime_t timeout,
		Port& replyPort);
	// Rule 9: writes a reply on the channel its request came over;
	// kNoDirectChannel when there is no such route or nothing went out.
	status_t ReplyByRoute(const messenger_address& target, span_list payload, bigtime_t timeout);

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
	// Rule 8, with the thread channels.
	void ChannelOffered(UniqueFd fd, FrameReader reader, const frame_header& hello) override;

private:
	// The calling thread's channel to target's port (ThreadChannels.cpp),
	// opened when there is none (*opened then turns true): B_OK, B_BUSY
	// while a refusal is remembered, or why it failed.
	status_t _ThreadChannel(ThreadChannels& channels, const messenger_address& target,
		bigtime_t timeout, std::shared_ptr<Channel>* channel, bool* opened = nullptr);
	void _Accepted(UniqueFd fd);
	// Open connections served by `team`'s process, greeted or not. Called
	// with fLock held.
	size_t _ConnectionsFrom(team_id team) const;
	// Takes a connection that has no reader thread out of the table. Called
	// with fLock held.
	void _Forget(const std::shared_ptr<Connection>& connection);
	status_t _ConnectionTo(const messenger_address& target, bigtime_t deadline,
		std::shared_ptr<Connection>* connection);
	status_t _Post(const frame_header& header, const uint8* payload);
	status_t _Check(const messenger_address& target);
	void _ReapFinished(std::unique_lock<std::mutex>& lock);
	// Once the transport has something to close, it closes it at exit.
	void _InstallExitHandler();

	// fListenerLock is never taken while holding fLock: the accept thread
	// takes fLock, and stopping the listener waits for that thread.
	std::mutex fListenerLock;
	std::mutex fLock;
	std::multimap<team_id, std::shared_ptr<Connection>> fConnections;
	std::vector<std::shared_ptr<Connection>> fFinished;
	Listener fListener;
	// Bound, with no accept thread yet (rule 1).
	std::atomic<bool> fAcceptPending{false};
	std::atomic<bigtime_t> fPartialFrameTimeout{10 * 1000 * 1000};
	bool fShutDown = false;
	// fShutDown for readers that do not take fLock.
	std::atomic<bool> fShutDownSeen{false};
	std::once_flag fExitHandler;
	// Rule 12: in a child forked without exec, everything above is the
	// parent's.
	const uint32 fForkGeneration = fork_generation();
};

} // namespace BPrivate
