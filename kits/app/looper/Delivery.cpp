// The one path of every send: local ports or the installed transport.

#include <private/app/Delivery.h>

#include <kernel/OS.h>
#include <private/app/LooperList.h>
#include <private/app/MessagePrivate.h>
#include <private/app/Port.h>
#include <private/app/Team.h>
#include <private/app/TokenTable.h>

#include <atomic>

namespace BPrivate {

namespace {

std::atomic<TeamServices*> sTeamServices{nullptr};

// A copy that failed to go out must not answer anybody when it is destroyed.
void disarm(BMessage* message)
{
	MessagePrivate(message).ClearFlags(
		MessagePrivate::kReplyRequired | MessagePrivate::kSourceWaiting);
}

// Gives a caller's message the delivery state of the copy it stands for
// while it is sent, and its own back afterwards: a message that goes to
// another team is only flattened, so no copy of it needs to be made.
class SentAs {
public:
	SentAs(BMessage* message, uint32 flags, const messenger_address& returnAddress)
		: fAccess(message),
		  fOwnFlags(fAccess.Flags()),
		  fOwnReturnAddress(fAccess.ReturnAddress())
	{
		fAccess.SetFlags(flags);
		fAccess.SetReturnAddress(returnAddress);
	}
	~SentAs()
	{
		fAccess.SetFlags(fOwnFlags);
		fAccess.SetReturnAddress(fOwnReturnAddress);
	}
	SentAs(const SentAs&) = delete;
	SentAs& operator=(const SentAs&) = delete;

private:
	MessagePrivate fAccess;
	const uint32 fOwnFlags;
	const messenger_address fOwnReturnAddress;
};

// deliver_message's remote half; `message` is left as it was.
status_t deliver_remote(const messenger_address& target, const BMessage& message, bigtime_t timeout)
{
	// Our own id with another mark: an earlier process that is gone.
	if (target.team == current_team())
		return B_BAD_PORT_ID;
	TeamServices* services = team_services();
	if (services == nullptr)
		return B_BAD_PORT_ID;
	return services->DeliverRemote(target, message, timeout);
}

// Delivers a copy of `message` that carries `flags` and `returnAddress`;
// the copy outlives the call in a local target's queue (and owns whatever
// the original borrows).
status_t deliver_copy(const messenger_address& target, const BMessage& message, uint32 flags,
	const messenger_address& returnAddress, bigtime_t timeout)
{
	BMessage copy(message);
	MessagePrivate outgoing(&copy);
	outgoing.SetFlags(flags);
	outgoing.SetReturnAddress(returnAddress);
	status_t status = deliver_message(target, std::move(copy), timeout);
	if (status != B_OK)
		disarm(&copy);
	return status;
}

// Rule 6.
bool refused_in_forked_child(const messenger_address& target)
{
	if (is_local(target))
		return false;
	TeamServices* services = team_services();
	return services != nullptr && services->IsInherited();
}

} // namespace

void set_team_services(TeamServices* services)
{
	sTeamServices.store(services);
}

TeamServices* team_services()
{
	return sTeamServices.load();
}

bool is_local(const messenger_address& target)
{
	return target.team == current_team() && target.incarnation == current_incarnation();
}

status_t deliver_message(const messenger_address& target, BMessage&& message, bigtime_t timeout)
{
	if (target.IsNull())
		return B_BAD_PORT_ID;
	if (is_local(target))
		return post_to_port(target.port, target.token, std::move(message), timeout);
	status_t status = deliver_remote(target, message, timeout);
	if (status == B_OK) {
		// Delivered: the receiver's copy owes the reply now.
		MessagePrivate(&message).SetFlags(0);
		BMessage sent(std::move(message));
	}
	return status;
}

bool target_exists(const messenger_address& target)
{
	if (target.IsNull())
		return false;
	if (is_local(target)) {
		std::shared_ptr<Port> port = find_port(target.port);
		if (port == nullptr || port->IsClosed())
			return false;
		if (target.token == B_PREFERRED_TOKEN || target.token == B_NULL_TOKEN)
			return true;
		return TokenTable::Exists(target.token, target.port);
	}
	if (target.team == current_team())
		return false;
	TeamServices* services = team_services();
	return services != nullptr && services->RemoteTargetExists(target);
}

status_t send_message(const messenger_address& target, BMessage* message,
	const messenger_address& replyTo, uint32 extraFlags, bigtime_t timeout)
{
	if (message == nullptr)
		return B_BAD_VALUE;
	if (target.IsNull())
		return B_BAD_PORT_ID;
	if (refused_in_forked_child(target))
		return B_NOT_ALLOWED;

	MessagePrivate source(message);
	const uint32 owing = MessagePrivate::kWasDelivered | MessagePrivate::kReplyRequired;
	uint32 flags = MessagePrivate::kWasDelivered | extraFlags;
	messenger_address returnAddress = replyTo;
	bool handsOnReply = false;
	if (returnAddress.IsNull()) {
		if ((source.Flags() & owing) == owing && !source.ReturnAddress().IsNull()) {
			// Forwarding: whoever gets the copy answers the original sender.
			returnAddress = source.ReturnAddress();
			flags |=
				source.Flags() & (MessagePrivate::kSourceWaiting | MessagePrivate::kSourceRemote);
			handsOnReply = true;
		} else
			returnAddress = app_messenger_address();
	}
	if (!returnAddress.IsNull())
		flags |= MessagePrivate::kReplyRequired;

	// A looper's thread waiting for room in its own queue would wait forever.
	if (timeout != 0 && is_local(target)
		&& LooperList::ThreadForPort(target.port) == find_thread(nullptr))
		timeout = 0;

	status_t status;
	if (is_local(target)) {
		status = deliver_copy(target, *message, flags, returnAddress, timeout);
	} else {
		// The message goes out as the copy itself, written from where its
		// values lie.
		SentAs sent(message, flags, returnAddress);
		status = deliver_remote(target, *message, timeout);
	}
	if (status != B_OK)
		return status;
	if (handsOnReply)
		source.ClearFlags(MessagePrivate::kReplyRequired);
	return B_OK;
}

status_t send_message_and_wait(const messenger_address& target, BMessage* message, BMessage* reply,
	uint32 extraFlags, bigtime_t deliveryTimeout, bigtime_t replyTimeout, bool* delivered)
{
	if (delivered != nullptr)
		*delivered = false;
	if (message == nullptr || reply == nullptr)
		return B_BAD_VALUE;
	if (target.IsNull())
		return B_BAD_PORT_ID;
	if (refused_in_forked_child(target))
		return B_NOT_ALLOWED;
	// The looper's own thread would wait for itself.
	if (is_local(target) && LooperList::ThreadForPort(target.port) == find_thread(nullptr))
		return B_MESSAGE_TO_SELF;

	std::shared_ptr<Port> replyPort = open_reply_port();
	messenger_address returnAddress;
	returnAddress.team = current_team();
	returnAddress.port = replyPort->ID();
	returnAddress.token = B_NULL_TOKEN;
	returnAddress.incarnation = current_incarnation();

	const uint32 requestFlags = MessagePrivate::kWasDelivered | MessagePrivate::kSourceWaiting
		| MessagePrivate::kReplyRequired | extraFlags;
	status_t status = kNoDirectChannel;
	TeamServices* services = team_services();
	if ((extraFlags & MessagePrivate::kIsReply) == 0 && target.team != current_team()
		&& services != nullptr) {
		// Rule 5.
		SentAs sent(message, requestFlags, returnAddress);
		status = services->DeliverForReply(target, *message, deliveryTimeout, *replyPort);
	}
	if (status == kNoDirectChannel) {
		status = deliver_copy(target, *message, requestFlags, returnAddress, deliveryTimeout);
	}
	if (status != B_OK) {
		replyPort->DetachChannels();
		close_reply_port(std::move(replyPort));
		return status;
	}
	if (delivered != nullptr)
		*delivered = true;

	if (services != nullptr)
		services->ReplyWaitBegins(*replyPort);
	int32 token;
	std::unique_ptr<BMessage> answer;
	status = replyPort->Read(&token, &answer, replyTimeout);
	// The channel stays with this thread for its next exchange.
	replyPort->DetachChannels();
	close_reply_port(std::move(replyPort));
	if (status == B_WOULD_BLOCK)
		status = B_TIMED_OUT;
	if (status != B_OK)
		return status;
	*reply = std::move(*answer);
	return B_OK;
}

} // namespace BPrivate
