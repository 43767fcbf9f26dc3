#pragma once

// Direct channels: a socket from one sending thread of one team to one port
// of another team, without a reader thread on either side. Whoever waits on
// the port a channel is attached to reads it (private/app/Port.h, rule 4).
// Only message frames travel on a channel, both ways, and none is
// acknowledged: a frame written whole counts as delivered.
//
// Thread rule: safe from any thread. ReadNow is called by the one reader of
// the port the channel is attached to; writes take the channel's writer lock.
//
// Rules:
//  1. The sending side's channel belongs to the thread that opened it (its
//     channel cache): only that thread writes requests on it and reads it,
//     while the channel is attached to that thread's reply port.
//  2. The receiving side's channel belongs to the looper port it is attached
//     to; that looper's thread reads it. Any thread may write a reply on it,
//     through a reply route, one writer at a time.
//  3. A receiving channel that reads a message owing a reply to a port of
//     its peer team records a reply route (that return address -> this
//     channel). A route is used once, dropped when its channel closes, and
//     each channel keeps at most kRoutesPerChannel.
//  4. What closes a channel: end of stream, a malformed frame, a frame that
//     is not a message, a message for another team, on the receiving side a
//     message for another port, a frame (or the next piece of a message)
//     not whole within the partial-frame time-out of its first byte,
//     buffers past the process's limit, a frame that could only partly be written, the port it is
//     attached to closing, the thread that owns it ending, and the
//     transport's shutdown. On the sending side, a channel that ends while
//     attached answers the waiter with B_NO_REPLY: its request was dropped.
//  5. After fork a child never uses, writes or shuts down a channel it
//     inherited; it only closes its own copy of the descriptor.

#include "linux/UnixSocket.h"

#include <private/app/Frame.h>
#include <private/app/GatheredMessage.h>
#include <private/app/Port.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace BPrivate {

inline constexpr size_t kRoutesPerChannel = 16;

class Channel final : public PortChannel, public std::enable_shared_from_this<Channel> {
public:
	~Channel() override;
	Channel(const Channel&) = delete;
	Channel& operator=(const Channel&) = delete;

	// The sending side: connects to the socket of `team` at `path`, greets
	// it with `hello` (naming the target port) before `deadline`. The peer's
	// refusal status, or B_BAD_PORT_ID when nothing listens there.
	static status_t Open(const std::string& path, team_id team, const frame_header& hello,
		bigtime_t deadline, bigtime_t partialFrameTimeout, std::shared_ptr<Channel>* channel);

	// The receiving side: a socket whose hello named one of our ports, with
	// the bytes read behind that hello.
	static std::shared_ptr<Channel> Accepted(UniqueFd fd, FrameReader reader,
		const frame_header& hello, bigtime_t partialFrameTimeout);

	team_id PeerTeam() const { return fPeerTeam; }
	uint64 PeerIncarnation() const { return fPeerIncarnation; }
	// The sending side: the handler token of the looper that reads the
	// peer's port, as its answer named it (B_NULL_TOKEN when it did not).
	int32 PeerLooperToken() const { return fPeerLooperToken; }
	// False once closed, and always in a child that inherited it (rule 5).
	bool IsOpen() const;
	// Whether the peer has closed its end (its port went away); asks the
	// socket without waiting. For the sending side while it is not attached.
	bool PeerHasClosed() const;

	// Writes one message frame for `target` before `deadline`; without
	// progress for `stallTimeout` it gives up too. B_OK when all of it went
	// out; kNotSent when nothing did because the channel or its peer was gone
	// (safe to send another way); B_TIMED_OUT or B_BAD_PORT_ID when part of it
	// may be out (the channel is then closed).
	// The message's bytes are written from where they lie.
	status_t WriteMessage(const messenger_address& target, span_list message, bigtime_t timeout,
		bigtime_t deadline, bigtime_t stallTimeout);

	// Answers the peer's hello: our own hello, or a refusal that also closes
	// the channel. Never waits.
	status_t Answer(const frame_header& answer);

	// PortChannel
	int Descriptor() const override { return fFd.Get(); }
	bool ReadNow(const Port& port, std::vector<queued_message>* arrived) override;
	bigtime_t IdleDeadline() const override;
	bool HasReadAhead() const override { return fReader.HasPartialFrame(); }
	void Close() override;

	// Closes every channel of this process (the transport's shutdown).
	static void CloseAll();

	static constexpr status_t kNotSent = B_BUSTED_PIPE;

private:
	friend class ReplyRoutes;

	enum class side { sending, receiving };

	Channel(UniqueFd fd, FrameReader reader, side role, team_id peerTeam, uint64 peerIncarnation,
		int32 peerLooperToken, bigtime_t partialFrameTimeout);
	static void _Register(const std::shared_ptr<Channel>& channel);

	// Handles one whole frame; false when it closes the channel.
	bool _Take(const Port& port, const frame_header& header, const uint8* payload,
		std::vector<queued_message>* arrived);

	UniqueFd fFd;
	const side fSide;
	const team_id fPeerTeam;
	const uint64 fPeerIncarnation;
	const int32 fPeerLooperToken;
	const bigtime_t fPartialFrameTimeout;
	const uint32 fForkGeneration;
	std::atomic<bool> fClosed{false};

	// The reader's state (one reader at a time, Port rule 4).
	FrameReader fReader;
	// When the frame in progress must be whole (rule 4).
	std::atomic<bigtime_t> fFrameDeadline{B_INFINITE_TIMEOUT};

	std::mutex fWriteLock;

	// Reply routes that name this channel; guarded by the route table's lock.
	std::vector<messenger_address> fRoutes;
};

// The reply route for a return address (rule 3), taken out of the table; null
// when there is none or its channel has closed.
std::shared_ptr<Channel> take_reply_route(const messenger_address& returnAddress);

} // namespace BPrivate
