#include "Courier.h"

#include <kernel/OS.h>

namespace BPrivate {

bool MessengerCourier::IsValid(const BMessenger& target)
{
	return target.IsValid();
}

status_t MessengerCourier::Ask(const BMessenger& target, BMessage* request, BMessage* reply,
	bigtime_t deadline, bigtime_t deliveryLimit)
{
	bigtime_t remaining = deadline - system_time();
	if (remaining <= 0)
		return B_TIMED_OUT;
	// The delivery and the wait for the answer together never exceed what is
	// left: the answer gets whatever the delivery may not use.
	bigtime_t delivery = min_c(deliveryLimit, remaining / 2);
	if (delivery <= 0)
		delivery = 1;
	bigtime_t replyWait = remaining - delivery;
	if (replyWait <= 0)
		replyWait = 1;
	return target.SendMessage(request, reply, delivery, replyWait);
}

} // namespace BPrivate
