/*
 * Passes each question about the machine to the roster, the kernel calls or the courier member and
 * returns the answer unchanged, keeping no results between calls.
 */
#include "SystemSource.h"

#include <app/Roster.h>

namespace BPrivate {

bool PlatformSystemSource::IsValid(const BMessenger& target)
{
	return fCourier.IsValid(target);
}

status_t PlatformSystemSource::Ask(const BMessenger& target, BMessage* request, BMessage* reply,
	bigtime_t deadline, bigtime_t deliveryLimit)
{
	return fCourier.Ask(target, request, reply, deadline, deliveryLimit);
}

bool PlatformSystemSource::IsRunning(const char* signature)
{
	return be_roster->IsRunning(signature);
}

BMessenger PlatformSystemSource::MessengerFor(const char* signature)
{
	// A failed lookup shows only as an invalid messenger, since the constructor's optional status
	// argument is not passed.
	return BMessenger(signature, -1);
}

status_t PlatformSystemSource::GetSystemInfo(system_info* info)
{
	return get_system_info(info);
}

bigtime_t PlatformSystemSource::SystemTime()
{
	return system_time();
}

uint32 PlatformSystemSource::RealTimeClock()
{
	return real_time_clock();
}

double PlatformSystemSource::IsComputerOnFire()
{
	return is_computer_on_fire();
}

} // namespace BPrivate
