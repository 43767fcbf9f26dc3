// Direct channels: reading and writing message frames, reply routes, and the
// process's list of channels for the transport's shutdown.

#include "Channel.h"

#include "Connection.h"
#include "FrameWriter.h"
#include <private/kernel/AfterFork.h>

#include <kernel/OS.h>
#include <private/app/Delivery.h>
#include <private/app/MessagePrivate.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace BPrivate {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// Reads of one channel per turn of its port's reader, so that one busy
// channel cannot starve the others of the same port.
constexpr int kReadsPerTurn = 16;

bool same_route(const messenger_address& a, const messenger_address& b)
{
	return a.team == b.team && a.port == b.port && a.incarnation == b.incarnation;
}

// Every channel of the process, for Channel::CloseAll.
struct Registry {
	std::mutex lock;
	std::vector<std::weak_ptr<Channel>> channels;
	size_t pruneAt = 64;
};

Registry& all_channels()
{
	// Never destroyed: channels may close while static objects go.
	static Registry* sRegistry = new Registry;
	return *sRegistry;
}

} // namespace

// Rule 3 of Channel.h: each receiving channel keeps its routes, and the
// channels that hold any are listed by peer team, so recording and taking a
// route allocates nothing once a team has been seen. Thread rule: safe from
// any thread (one mutex).
class ReplyRoutes {
public:
	static ReplyRoutes& Default()
	{
		static ReplyRoutes* sRoutes = new ReplyRoutes;
		return *sRoutes;
	}

	void Add(const messenger_address& address, Channel* channel)
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto& routes = channel->fRoutes;
		if (std::any_of(routes.begin(), routes.end(),
				[&](const messenger_address& known) { return same_route(known, address); }))
			return;
		if (routes.empty())
			fHolders[channel->PeerTeam()].push_back(channel);
		else if (routes.size() >= kRoutesPerChannel)
			routes.erase(routes.begin());
		routes.push_back(address);
	}

	std::shared_ptr<Channel> Take(const messenger_address& address)
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto holders = fHolders.find(address.team);
		if (holders == fHolders.end())
			return nullptr;
		for (Channel* channel : holders->second) {
			auto& routes = channel->fRoutes;
			auto found = std::find_if(routes.begin(), routes.end(),
				[&](const messenger_address& known) { return same_route(known, address); });
			if (found == routes.end())
				continue;
			routes.erase(found);
			if (routes.empty())
				std::erase(holders->second, channel);
			// Null when the channel is on its way out (its destructor waits
			// for this lock to remove the rest).
			return channel->weak_from_this().lock();
		}
		return nullptr;
	}

	// Also drops the team's entry once no channel of it holds a route, so
	// the table does not grow with every team ever served.
	void RemoveAll(Channel* channel)
	{
		std::lock_guard<std::mutex> guard(fLock);
		channel->fRoutes.clear();
		auto holders = fHolders.find(channel->PeerTeam());
		if (holders == fHolders.end())
			return;
		std::erase(holders->second, channel);
		if (holders->second.empty())
			fHolders.erase(holders);
	}

private:
	std::mutex fLock;
	std::unordered_map<team_id, std::vector<Channel*>> fHolders;
};

std::shared_ptr<Channel> take_reply_route(const messenger_address& returnAddress)
{
	return ReplyRoutes::Default().Take(returnAddress);
}

Channel::Channel(UniqueFd fd, FrameReader reader, side role, team_id peerTeam,
	uint64 peerIncarnation, int32 peerLooperToken, bigtime_t partialFrameTimeout)
	: fFd(std::move(fd)),
	  fSide(role),
	  fPeerTeam(peerTeam),
	  fPeerIncarnation(peerIncarnation),
	  fPeerLooperToken(peerLooperToken),
	  fPartialFrameTimeout(partialFrameTimeout),
	  fForkGeneration(fork_generation()),
	  fReader(std::move(reader))
{
}

Channel::~Channel()
{
	ReplyRoutes::Default().RemoveAll(this);
}

void Channel::_Register(const std::shared_ptr<Channel>& channel)
{
	Registry& registry = all_channels();
	std::lock_guard<std::mutex> guard(registry.lock);
	if (registry.channels.size() >= registry.pruneAt) {
		std::erase_if(registry.channels,
			[](const std::weak_ptr<Channel>& one) { return one.expired(); });
		registry.pruneAt = max_c<size_t>(64, registry.channels.size() * 2);
	}
	registry.channels.push_back(channel);
}

status_t Channel::Open(const std::string& path, team_id team, const frame_header& hello,
	bigtime_t deadline, bigtime_t partialFrameTimeout, std::shared_ptr<Channel>* channel)
{
	UniqueFd fd;
	FrameReader reader;
	frame_header answer;
	status_t status = greet_peer(path, team, hello, deadline, &fd, &reader, &answer);
	if (status != B_OK)
		return status;
	std::shared_ptr<Channel> made(new Channel(std::move(fd), std::move(reader), side::sending,
		answer.target.team, answer.target.incarnation, answer.target.token, partialFrameTimeout));
	_Register(made);
	*channel = std::move(made);
	return B_OK;
}

std::shared_ptr<Channel> Channel::Accepted(UniqueFd fd, FrameReader reader,
	const frame_header& hello, bigtime_t partialFrameTimeout)
{
	std::shared_ptr<Channel> made(new Channel(std::move(fd), std::move(reader), side::receiving,
		hello.target.team, hello.target.incarnation, B_NULL_TOKEN, partialFrameTimeout));
	_Register(made);
	return made;
}

bool Channel::IsOpen() const
{
	return !fClosed.load(std::memory_order_acquire) && fForkGeneration == fork_generation();
}

bool Channel::PeerHasClosed() const
{
	return peer_has_closed(fFd.Get());
}

void Channel::Close()
{
	if (fClosed.exchange(true))
		return;
	// A child's copy is only closed with the object: shutting it down would
	// end the parent's channel too (rule 5).
	if (fForkGeneration == fork_generation())
		shut_down_socket(fFd.Get());
	ReplyRoutes::Default().RemoveAll(this);
}

void Channel::CloseAll()
{
	std::vector<std::shared_ptr<Channel>> open;
	{
		Registry& registry = all_channels();
		std::lock_guard<std::mutex> guard(registry.lock);
		for (const std::weak_ptr<Channel>& one : registry.channels) {
			if (std::shared_ptr<Channel> channel = one.lock())
				open.push_back(std::move(channel));
		}
		registry.channels.clear();
	}
	for (const std::shared_ptr<Channel>& channel : open)
		channel->Close();
}

status_t Channel::WriteMessage(const messenger_address& target, span_list message,
	bigtime_t timeout, bigtime_t deadline, bigtime_t stallTimeout)
{
	frame_header header;
	header.kind = frame_kind::message;
	header.target = target;
	header.timeout = timeout < 0 ? 0 : timeout;

	std::lock_guard<std::mutex> guard(fWriteLock);
	if (!IsOpen())
		return kNotSent;
	// A large message goes as pieces back to back under the write lock, so
	// nothing comes between them.
	MessageFrames frames(header, message);
	size_t written = 0;
	status_t status = B_OK;
	while (status == B_OK && frames.NextPiece({})) {
		size_t pieceWritten;
		status = write_fully(fFd.Get(), frames, deadline, stallTimeout, &pieceWritten);
		written += pieceWritten;
	}
	if (status == B_OK)
		return B_OK;
	// Part of a message may be out: the receiver drops it with the channel.
	Close();
	if (written == 0 && status == B_BUSTED_PIPE)
		return kNotSent;
	return status == B_BUSTED_PIPE ? B_BAD_PORT_ID : status;
}

status_t Channel::Answer(const frame_header& answer)
{
	uint8 encoded[kFrameHeaderSize];
	encode_frame_header(answer, encoded);
	iovec vector = {encoded, sizeof(encoded)};
	status_t status;
	{
		std::lock_guard<std::mutex> guard(fWriteLock);
		if (!IsOpen())
			return kNotSent;
		status = write_fully(fFd.Get(), &vector, 1, deadline_after(0));
	}
	if (status != B_OK || answer.kind == frame_kind::refuse)
		Close();
	return status;
}

bigtime_t Channel::IdleDeadline() const
{
	return fFrameDeadline.load();
}

bool Channel::ReadNow(const Port& port, std::vector<queued_message>* arrived)
{
	bool open = IsOpen();
	if (fForkGeneration != fork_generation())
		return false;
	uint64 taken = fReader.FramesTaken();
	for (int turn = 0; open && turn < kReadsPerTurn; turn++) {
		uint8* space;
		size_t available;
		size_t got;
		if (fReader.Space(kReadChunk, &space, &available) != B_OK
			|| read_now(fFd.Get(), space, available, &got) != B_OK) {
			open = false;
			break;
		}
		if (got == 0)
			break;
		fReader.Commit(got);
		if (got < available)
			break;
	}
	// Whole frames count even when the stream ended behind them.
	for (;;) {
		frame_header header;
		const uint8* payload;
		status_t status = fReader.Next(&header, &payload);
		if (status == B_WOULD_BLOCK)
			break;
		if (status != B_OK || !_Take(port, header, payload, arrived)) {
			open = false;
			break;
		}
	}
	if (!fReader.HasPartialFrame() && !fReader.HasPartialMessage())
		fFrameDeadline.store(B_INFINITE_TIMEOUT);
	else if (fReader.FramesTaken() != taken || fFrameDeadline.load() == B_INFINITE_TIMEOUT) {
		// The clock starts with a frame's first byte; only a whole frame
		// (or piece) restarts it, trickled bytes do not.
		fFrameDeadline.store(system_time() + fPartialFrameTimeout);
	} else if (system_time() >= fFrameDeadline.load())
		open = false;
	if (!open && fSide == side::sending) {
		// Rule 4: nothing more can come this way; the request is dropped.
		BMessage noReply(B_NO_REPLY);
		MessagePrivate(&noReply).SetFlags(MessagePrivate::kWasDelivered | MessagePrivate::kIsReply
			| MessagePrivate::kSourceRemote);
		arrived->emplace_back(B_NULL_TOKEN, std::make_unique<BMessage>(std::move(noReply)));
	}
	return open;
}

bool Channel::_Take(const Port& port, const frame_header& header, const uint8* payload,
	std::vector<queued_message>* arrived)
{
	if (header.kind != frame_kind::message || !is_local(header.target))
		return false;
	bool forThisPort = header.target.port == port.ID();
	if (fSide == side::receiving && !forThisPort)
		return false;
	auto message = std::make_unique<BMessage>();
	MessagePrivate access(message.get());
	// A large message is read in place: it keeps the reader's buffer.
	std::shared_ptr<const uint8> taken = fReader.TakePayload();
	status_t status = taken != nullptr ? access.UnflattenShared(taken, header.length)
									   : message->Unflatten(payload, header.length);
	if (status != B_OK)
		return false;
	access.AddFlags(MessagePrivate::kWasDelivered | MessagePrivate::kSourceRemote);
	if (!forThisPort) {
		// A reply to an exchange of this thread that timed out: its port is
		// gone, so it is dropped here (answering its sender if that waits).
		return true;
	}
	if (fSide == side::receiving && (access.Flags() & MessagePrivate::kReplyRequired) != 0) {
		const messenger_address& returnAddress = access.ReturnAddress();
		if (returnAddress.team == fPeerTeam && returnAddress.incarnation == fPeerIncarnation
			&& returnAddress.port >= 0)
			ReplyRoutes::Default().Add(returnAddress, this);
	}
	arrived->emplace_back(header.target.token, std::move(message));
	return true;
}

} // namespace BPrivate
