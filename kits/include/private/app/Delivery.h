#pragma once

// The one path every send takes, and the seam to the cross-team transport.
//
// Thread rule: everything here is safe from any thread.
//
// Rules:
//  1. A message reaches deliver_message fully addressed: its delivery flags
//     (MessagePrivate) and return address are set by the sender.
//  2. A target in this team (same team id and incarnation) is posted to its
//     port directly. Any other target goes to the installed TeamServices;
//     without one it fails with B_BAD_PORT_ID.
//  3. timeout bounds the wait for room in the target's queue: 0 means "do not
//     wait for room" (B_WOULD_BLOCK when full). A transport still writes the
//     frame and may wait a short, bounded time for its acknowledgement.
//  4. On failure the message is left with the caller (as Port::Post does).
//  5. A synchronous send to another team (not a reply) first offers the
//     installed TeamServices the whole exchange (DeliverForReply): the
//     request may travel on a direct channel that the waiting thread then
//     reads itself. A channel that ends while the sender waits means the
//     request was dropped: the answer is B_NO_REPLY, as when a local queue is
//     destroyed.
//  6. In a child forked without exec whose TeamServices belong to the
//     parent (IsInherited), every send to another team fails with
//     B_NOT_ALLOWED before any lock is taken: a lock a parent's thread held
//     at fork stays held in the child for good.

#include <app/Message.h>
#include <private/app/MessengerAddress.h>

class BApplication;

namespace BPrivate {

class Port;

// DeliverForReply's "take the ordinary path": nothing went out.
inline constexpr status_t kNoDirectChannel = B_UNSUPPORTED;

// What the transport provides to the in-process kit. Installed once, early
// (e.g. from a static initializer of the transport's own file); the object
// must outlive every use.
class TeamServices {
public:
	virtual ~TeamServices() = default;

	// Rule 6: true in a child forked without exec from the process whose
	// services these are. Takes no lock.
	virtual bool IsInherited() const = 0;

	// Delivers a copy of `message` to a looper in another team (rules 1, 3,
	// 4). On B_OK the copy owes the reply; the caller disarms its own.
	virtual status_t DeliverRemote(const messenger_address& target, const BMessage& message,
		bigtime_t timeout) = 0;

	// Rule 5: sends a copy of `message` (its delivery state set as rule 1
	// says) whose sender waits for the reply on `replyPort` (this thread's
	// own), and may attach to that port the channel that the reply comes
	// back on; the caller detaches it once the wait is over
	// (Port::DetachChannels). B_OK: delivered, the copy owes the reply.
	// kNoDirectChannel when nothing went out and DeliverRemote is to be
	// used; otherwise as DeliverRemote.
	virtual status_t DeliverForReply(const messenger_address& target, const BMessage& message,
		bigtime_t timeout, Port& replyPort) = 0;

	// Whether a looper/handler in another team exists now (a bounded query).
	virtual bool RemoteTargetExists(const messenger_address& target) = 0;

	// The messenger of a running application, for BMessenger(signature, team).
	// team -1 means any team running that signature.
	virtual status_t FindApplication(const char* signature, team_id team,
		messenger_address* address) = 0;

	// Called by BApplication's constructor once the looper and be_app exist
	// and before the first message is queued: registers the signature, starts
	// listening. A non-OK result becomes the application's InitCheck. May end
	// the process (a second instance of a single-launch application).
	virtual status_t ApplicationCreated(BApplication* application, const char* signature) = 0;

	// Called by BApplication's destructor, before the looper goes.
	virtual void ApplicationDeleted(BApplication* application) = 0;
};

void set_team_services(TeamServices* services);
TeamServices* team_services();

// True when the address names this very process (team and incarnation).
bool is_local(const messenger_address& target);

status_t deliver_message(const messenger_address& target, BMessage&& message, bigtime_t timeout);

// Whether the target exists now: for this team, its port is open and its
// handler token still belongs to that port's looper (B_PREFERRED_TOKEN and
// B_NULL_TOKEN only need the port).
bool target_exists(const messenger_address& target);

// Sends a copy of `message` to `target` (the messenger's send paths and
// SendReply use these). replyTo null: a message that still owes its sender a
// reply hands that obligation on to the copy (forwarding); otherwise replies
// go to the application. extraFlags are added to the copy's delivery flags.
status_t send_message(const messenger_address& target, BMessage* message,
	const messenger_address& replyTo, uint32 extraFlags, bigtime_t timeout);

// Sends a copy and waits for the answer on a temporary reply port. A reply
// time-out gives B_TIMED_OUT and leaves `reply` untouched; a target that drops
// the message unanswered gives B_OK with reply->what == B_NO_REPLY.
// `delivered`, when given, tells whether the message reached the target's
// queue (a reply time-out happens after delivery).
status_t send_message_and_wait(const messenger_address& target, BMessage* message, BMessage* reply,
	uint32 extraFlags, bigtime_t deliveryTimeout, bigtime_t replyTimeout,
	bool* delivered = nullptr);

// How long the automatic B_NO_REPLY may take to reach another team.
constexpr bigtime_t kRemoteNoReplyTimeout = 100000;

// The application's messenger address (null address when there is no
// application object); the default reply target of asynchronous sends.
messenger_address app_messenger_address();

} // namespace BPrivate
