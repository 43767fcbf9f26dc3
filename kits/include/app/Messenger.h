#pragma once

// BMessenger: the address of a handler in some looper of some team (team,
// looper port, handler token and the team's incarnation mark). A value:
// copying it copies the address, never the target.
//
// Thread rule: a messenger is a value; its calls are safe from any thread.
//
// Rules:
//  1. A messenger never keeps its target alive. IsValid tells whether the
//     target exists now; a send to a target that is gone fails with
//     B_BAD_PORT_ID, or the message is dropped if only its handler is gone.
//  2. A messenger to a process whose id was reused by a later process is
//     invalid (the incarnation marks differ), never misdelivered.
//  3. SendMessage copies the message; the caller keeps its own.
//  4. Synchronous sends wait for delivery up to the delivery time-out and then
//     for the reply up to the reply time-out; a reply time-out returns
//     B_TIMED_OUT and leaves the reply as the caller made it. A target that
//     drops the message unanswered makes SendMessage return B_OK with
//     reply->what == B_NO_REPLY. Sending synchronously to the looper whose
//     thread is the caller's fails with B_MESSAGE_TO_SELF, and an
//     asynchronous send from a looper's thread to its own full queue fails
//     with B_WOULD_BLOCK instead of waiting for room that never comes.

#include <support/SupportDefs.h>
#include <app/Message.h>
#include <private/app/MessengerAddress.h>

class BHandler;
class BLooper;

namespace BPrivate {
class MessengerPrivate;
}

class BMessenger {
public:
	BMessenger();
	// A handler (its looper is taken from it), a looper's preferred handler
	// (handler null), or both, which must agree (B_MISMATCHED_VALUES).
	// A handler without a looper gives B_BAD_HANDLER.
	BMessenger(const BHandler* handler, const BLooper* looper = nullptr,
		status_t* result = nullptr);
	// The running application with that signature (case-insensitive); team -1
	// for any team. B_BAD_VALUE when no team services are installed or the
	// signature is null and team is -1; B_BAD_TEAM_ID when none runs.
	BMessenger(const char* signature, team_id team = -1, status_t* result = nullptr);
	BMessenger(const BMessenger& other) = default;
	BMessenger& operator=(const BMessenger& other) = default;
	~BMessenger() = default;

	bool operator==(const BMessenger& other) const;
	bool operator!=(const BMessenger& other) const { return !(*this == other); }
	bool operator<(const BMessenger& other) const;

	bool IsValid() const;
	bool IsTargetLocal() const;
	// Local targets only: the handler (null for the preferred handler) and
	// its looper. The pointers are only safe to use under the looper's lock.
	BHandler* Target(BLooper** looper) const;
	team_id Team() const { return fAddress.team; }

	bool LockTarget() const;
	status_t LockTargetWithTimeout(bigtime_t timeout) const;

	// Asynchronous sends; replies go to replyTo (default: the application).
	status_t SendMessage(uint32 command, BHandler* replyTo = nullptr) const;
	status_t SendMessage(BMessage* message, BHandler* replyTo = nullptr,
		bigtime_t timeout = B_INFINITE_TIMEOUT) const;
	status_t SendMessage(BMessage* message, BMessenger replyTo,
		bigtime_t timeout = B_INFINITE_TIMEOUT) const;

	// Synchronous sends.
	status_t SendMessage(uint32 command, BMessage* reply) const;
	status_t SendMessage(BMessage* message, BMessage* reply,
		bigtime_t deliveryTimeout = B_INFINITE_TIMEOUT,
		bigtime_t replyTimeout = B_INFINITE_TIMEOUT) const;

private:
	friend class BPrivate::MessengerPrivate;

	BPrivate::messenger_address fAddress;
};
