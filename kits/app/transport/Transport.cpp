// The team's transport as the kit sees it (private/app/Transport.h): each
// call goes to the thread channels or the team connections of TransportImpl.h.

#include "TransportImpl.h"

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

bool Transport::IsListening() const
{
	return fImpl->IsListening();
}

void Transport::StopListening()
{
	fImpl->StopListening();
}

namespace {

// Flattens a message into the calling thread's buffer and sends it with
// `send`.
template <typename Send> status_t flatten_and_send(const BMessage& message, Send send)
{
	ssize_t size = message.FlattenedSize();
	if (size <= 0)
		return B_BAD_VALUE;
	if (static_cast<size_t>(size) > kMaxMessageSize)
		return B_NO_MEMORY;
	thread_local std::vector<char> sBuffer;
	if (sBuffer.size() < static_cast<size_t>(size))
		sBuffer.resize(static_cast<size_t>(size));
	status_t status = message.Flatten(sBuffer.data(), size);
	if (status != B_OK)
		return status;
	status = send(sBuffer.data(), static_cast<size_t>(size));
	if (sBuffer.size() > 1024 * 1024) {
		sBuffer.clear();
		sBuffer.shrink_to_fit();
	}
	return status;
}

} // namespace

status_t Transport::Deliver(const messenger_address& target, const BMessage& message,
	bigtime_t timeout)
{
	if (IsInherited())
		return B_NOT_ALLOWED;
	// Rule 15: nobody waits for the ack of a reply.
	bool awaitAck =
		(MessagePrivate(const_cast<BMessage*>(&message)).Flags() & MessagePrivate::kIsReply) == 0;
	return flatten_and_send(message, [&](const void* flat, size_t size) {
		// Rule 9: the answer to a request that came over a channel.
		status_t status = fImpl->ReplyByRoute(target, flat, size, timeout);
		if (status != kNoDirectChannel)
			return status;
		return fImpl->Send(frame_kind::message, target, flat, size, timeout, awaitAck);
	});
}

status_t Transport::DeliverForReply(const messenger_address& target, const BMessage& message,
	bigtime_t timeout, Port& replyPort)
{
	if (IsInherited())
		return B_NOT_ALLOWED;
	return flatten_and_send(message, [&](const void* flat, size_t size) {
		return fImpl->SendForReply(target, flat, size, timeout, replyPort);
	});
}

status_t Transport::DeliverFlattened(const messenger_address& target, const void* flat, size_t size,
	bigtime_t timeout)
{
	if (flat == nullptr || size == 0)
		return B_BAD_VALUE;
	if (size > kMaxMessageSize)
		return B_NO_MEMORY;
	return fImpl->Send(frame_kind::message, target, flat, size, timeout);
}

status_t Transport::Query(const messenger_address& target, bigtime_t timeout)
{
	if (target.team <= 0 || target.port < 0)
		return B_BAD_PORT_ID;
	if (IsInherited())
		return B_NOT_ALLOWED;
	// A process that is gone, or whose id now belongs to another process,
	// needs no question.
	if (incarnation_of(target.team) != target.incarnation)
		return B_BAD_PORT_ID;
	// Rule 10: a looper's port answers through a channel, the one the next
	// synchronous send of this thread takes anyway.
	status_t status = fImpl->ReachByChannel(target, timeout);
	if (status != kNoDirectChannel)
		return status;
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
} // namespace BPrivate
