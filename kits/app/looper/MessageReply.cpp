// A message's delivery state and its replies.

#include <app/Message.h>

#include <app/Handler.h>
#include <app/Messenger.h>
#include <private/app/Delivery.h>
#include <private/app/MessagePrivate.h>
#include <private/app/MessengerPrivate.h>

using BPrivate::MessagePrivate;
using BPrivate::MessengerPrivate;

namespace {

// Tracks through flag bits whether a message was delivered and still owes its sender an answer.
// Each SendReply ends in one of the two that take a reply message and go through
// check_reply_allowed, then in send_message or send_message_and_wait. A reply that went out clears
// kReplyRequired, which blocks a second one. If a waiting sender is still owed an answer at the
// end, _SendNoReplyIfNeeded sends B_NO_REPLY so that it wakes up.
constexpr uint32 kOwesReply = MessagePrivate::kWasDelivered | MessagePrivate::kReplyRequired;

// B_OK when the message may be answered now.
status_t check_reply_allowed(uint32 flags, const BPrivate::messenger_address& returnAddress)
{
	if ((flags & MessagePrivate::kWasDelivered) == 0 || returnAddress.IsNull())
		return B_BAD_REPLY;
	// With kWasDelivered set but kReplyRequired gone, the answer was already sent or the duty
	// passed on by forwarding, hence a duplicate and not a bad reply.
	if ((flags & kOwesReply) != kOwesReply)
		return B_DUPLICATE_REPLY;
	return B_OK;
}

} // namespace

bool BMessage::WasDelivered() const
{
	return (fFlags & MessagePrivate::kWasDelivered) != 0;
}

bool BMessage::IsSourceWaiting() const
{
	const uint32 waiting = kOwesReply | MessagePrivate::kSourceWaiting;
	// All three bits must be set, so this turns false once a reply has gone out, even though
	// kSourceWaiting itself stays set.
	return (fFlags & waiting) == waiting;
}

bool BMessage::IsSourceRemote() const
{
	return (fFlags & (MessagePrivate::kWasDelivered | MessagePrivate::kSourceRemote))
		== (MessagePrivate::kWasDelivered | MessagePrivate::kSourceRemote);
}

bool BMessage::IsReply() const
{
	return (fFlags & MessagePrivate::kIsReply) != 0;
}

BMessenger BMessage::ReturnAddress() const
{
	if (!WasDelivered())
		return BMessenger();
	return MessengerPrivate::FromAddress(fReturnAddress);
}

status_t BMessage::SendReply(uint32 command, BHandler* replyTo)
{
	BMessage reply(command);
	return SendReply(&reply, replyTo);
}

status_t BMessage::SendReply(BMessage* reply, BHandler* replyTo, bigtime_t timeout)
{
	BMessenger replyMessenger;
	if (replyTo != nullptr)
		replyMessenger = BMessenger(replyTo);
	return SendReply(reply, replyMessenger, timeout);
}

status_t BMessage::SendReply(BMessage* reply, BMessenger replyTo, bigtime_t timeout)
{
	if (reply == nullptr)
		return B_BAD_VALUE;
	status_t status = check_reply_allowed(fFlags, fReturnAddress);
	if (status != B_OK)
		return status;
	status = BPrivate::send_message(fReturnAddress, reply, MessengerPrivate::Address(replyTo),
		MessagePrivate::kIsReply, timeout);
	// After a failed send the bit stays, so the caller can try again.
	if (status == B_OK)
		fFlags &= ~MessagePrivate::kReplyRequired;
	return status;
}

status_t BMessage::SendReply(uint32 command, BMessage* replyToReply)
{
	BMessage reply(command);
	return SendReply(&reply, replyToReply);
}

status_t BMessage::SendReply(BMessage* reply, BMessage* replyToReply, bigtime_t sendTimeout,
	bigtime_t replyTimeout)
{
	if (reply == nullptr || replyToReply == nullptr)
		return B_BAD_VALUE;
	status_t status = check_reply_allowed(fFlags, fReturnAddress);
	if (status != B_OK)
		return status;
	bool delivered = false;
	status = BPrivate::send_message_and_wait(fReturnAddress, reply, replyToReply,
		MessagePrivate::kIsReply, sendTimeout, replyTimeout, &delivered);
	// Goes by delivery and not by status: when the reply arrives but the wait for its answer ends
	// in B_TIMED_OUT, the sender has been answered all the same.
	if (delivered)
		fFlags &= ~MessagePrivate::kReplyRequired;
	return status;
}

void BMessage::_SendNoReplyIfNeeded()
{
	if (!IsSourceWaiting() || fReturnAddress.IsNull())
		return;
	// Cleared before sending, so a second call finds nobody waiting and returns.
	fFlags &= ~MessagePrivate::kReplyRequired;

	BMessage noReply(B_NO_REPLY);
	// Without kReplyRequired and kSourceWaiting this message owes nothing, so destroying it does
	// not set off another B_NO_REPLY.
	MessagePrivate(&noReply).SetFlags(MessagePrivate::kWasDelivered | MessagePrivate::kIsReply);
	// Never blocks a destructor for long: a local reply port always has room
	// for the one answer, a remote one gets a short bound. Errors are moot:
	// the sender may be gone.
	BPrivate::deliver_message(fReturnAddress, std::move(noReply),
		BPrivate::is_local(fReturnAddress) ? 0 : BPrivate::kRemoteNoReplyTimeout);
}
