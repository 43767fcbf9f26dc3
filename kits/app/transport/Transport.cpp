// The team's transport as the kit sees it (private/app/Transport.h): each
// call goes to the thread channels or the team connections of TransportImpl.h.

#include "TransportImpl.h"

#include "FrameWriter.h"

#include <private/app/MessagePrivate.h>
#include <private/app/Team.h>

#include <cstdlib>
#include <vector>

namespace BPrivate {

namespace {

void shut_down_at_exit()
{
	Transport::Default().Shutdown();
}

} // namespace

void TransportImpl::_InstallExitHandler()
{
	std::call_once(fExitHandler, [] { atexit(shut_down_at_exit); });
}

// #pragma mark - Transport

Transport::Transport()
	: fImpl(new TransportImpl)
{
}

Transport& Transport::Default()
{
	// Never destroyed: reader threads and late senders may still reach it
	// while static objects are being torn down. Shutdown ends its threads.
	static Transport* sTransport = new Transport;
	return *sTransport;
}

bool Transport::IsInherited() const
{
	return fImpl->IsInherited();
}

status_t Transport::Listen()
{
	return fImpl->Listen();
}

void Transport::StartAccepting()
{
	fImpl->StartAccepting();
}

void Transport::WatchForPeers(Port& replyPort)
{
	fImpl->WatchForPeers(replyPort);
}

bool Transport::IsListening() const
{
	return fImpl->IsListening();
}

void Transport::StopListening()
{
	fImpl->StopListening();
}

namespace {

// Messages up to this size are flattened into one buffer and go out in one
// write: copying a few bytes costs less than listing where they lie.
constexpr size_t kGatherAbove = 64 * 1024;
// What a thread keeps of its gathering buffers between messages: enough
// for the spans of a log of 100,000 records.
constexpr size_t kKeptBufferBytes = 4 * 1024 * 1024;

// Sends a message with `send`, which takes its bytes as spans: a small one
// flattened into the calling thread's buffer, a large one gathered from
// where its values lie (no copy of them).
template <typename Send> status_t encode_and_send(const BMessage& message, Send send)
{
	ssize_t size = message.FlattenedSize();
	if (size <= 0)
		return B_BAD_VALUE;
	if (static_cast<size_t>(size) > kMaxMessageSize)
		return B_NO_MEMORY;
	if (static_cast<size_t>(size) > kGatherAbove) {
		thread_local GatheredMessage sGathered;
		status_t status = sGathered.SetTo(message);
		if (status == B_OK)
			status = send(sGathered.Spans());
		sGathered.Clear(kKeptBufferBytes);
		return status;
	}
	thread_local std::vector<char> sBuffer;
	if (sBuffer.size() < static_cast<size_t>(size))
		sBuffer.resize(static_cast<size_t>(size));
	status_t status = message.Flatten(sBuffer.data(), size);
	if (status != B_OK)
		return status;
	byte_span span;
	return send(one_span(sBuffer.data(), static_cast<size_t>(size), &span));
}

} // namespace

status_t Transport::Deliver(const messenger_address& target, const BMessage& message,
	bigtime_t timeout)
{
	if (IsInherited())
		return B_NOT_ALLOWED;
	// Rule 15: nobody waits for the ack of a reply.
	bool awaitAck = !message.IsReply();
	return encode_and_send(message, [&](span_list bytes) {
		// Rule 9: the answer to a request that came over a channel.
		status_t status = fImpl->ReplyByRoute(target, bytes, timeout);
		if (status != kNoDirectChannel)
			return status;
		return fImpl->Send(frame_kind::message, target, bytes, timeout, awaitAck);
	});
}

status_t Transport::DeliverForReply(const messenger_address& target, const BMessage& message,
	bigtime_t timeout, Port& replyPort)
{
	if (IsInherited())
		return B_NOT_ALLOWED;
	return encode_and_send(message,
		[&](span_list bytes) { return fImpl->SendForReply(target, bytes, timeout, replyPort); });
}

status_t Transport::Query(const messenger_address& target, bigtime_t timeout)
{
	if (target.team <= 0 || target.port < 0)
		return B_BAD_PORT_ID;
	if (IsInherited())
		return B_NOT_ALLOWED;
	// Rule 10: a looper's port answers through a channel, the one the next
	// synchronous send of this thread takes anyway. One opened now has just
	// heard the target's incarnation from the target itself.
	bool opened;
	status_t status = fImpl->ReachByChannel(target, timeout, &opened);
	if (status == B_OK && opened)
		return B_OK;
	// A process that is gone, or whose id now belongs to another process,
	// needs no question.
	if (incarnation_of(target.team) != target.incarnation)
		return B_BAD_PORT_ID;
	if (status != kNoDirectChannel)
		return status;
	return fImpl->Send(frame_kind::query, target, span_list(), timeout);
}

void Transport::SetPartialFrameTimeout(bigtime_t timeout)
{
	fImpl->SetPartialFrameTimeout(timeout);
}

void Transport::Shutdown()
{
	fImpl->Shutdown();
}
} // namespace BPrivate
