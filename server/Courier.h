#pragma once

// Courier: the server's one way of asking another application something and
// waiting for the answer, always within a deadline. The modules use it
// through this interface so that tests can watch and steer the exchanges.
//
// Thread rule: safe from any thread.

#include <app/Message.h>
#include <app/Messenger.h>
#include <support/SupportDefs.h>

namespace BPrivate {

class Courier {
public:
	virtual ~Courier() = default;

	// Whether the messenger's target exists now.
	virtual bool IsValid(const BMessenger& target) = 0;

	// Sends a copy of `request` to `target` and waits for the answer until
	// `deadline` (a system_time() value), with at most `deliveryLimit` of
	// that spent on the delivery. Returns the send's status; on B_TIMED_OUT
	// or a failed delivery `reply` stays as the caller made it. A deadline
	// already passed sends nothing and gives B_TIMED_OUT.
	virtual status_t Ask(const BMessenger& target, BMessage* request, BMessage* reply,
		bigtime_t deadline, bigtime_t deliveryLimit) = 0;
};

// The courier over BMessenger::SendMessage.
class MessengerCourier : public Courier {
public:
	bool IsValid(const BMessenger& target) override;
	status_t Ask(const BMessenger& target, BMessage* request, BMessage* reply, bigtime_t deadline,
		bigtime_t deliveryLimit) override;
};

} // namespace BPrivate
