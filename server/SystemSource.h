#pragma once

// SystemSource: everything the system status module learns about the
// machine comes through here: the roster's answers, the answers of probed
// applications, the system information and the clocks. The module builds its
// body from these answers alone, so a test can feed it known values.
//
// Thread rule: an object is used by one thread at a time (the server's
// application thread).

#include "Courier.h"

#include <kernel/OS.h>

#include <memory>

namespace BPrivate {

class SystemSource : public Courier {
public:
	// Whether an application with this signature runs now.
	virtual bool IsRunning(const char* signature) = 0;
	// A messenger to the running application with this signature (any team);
	// invalid when none runs.
	virtual BMessenger MessengerFor(const char* signature) = 0;

	virtual status_t GetSystemInfo(system_info* info) = 0;
	// µs since boot.
	virtual bigtime_t SystemTime() = 0;
	// Seconds since 1970.
	virtual uint32 RealTimeClock() = 0;
	virtual double IsComputerOnFire() = 0;
};

// The machine as the platform layer sees it.
class PlatformSystemSource : public SystemSource {
public:
	bool IsValid(const BMessenger& target) override;
	status_t Ask(const BMessenger& target, BMessage* request, BMessage* reply, bigtime_t deadline,
		bigtime_t deliveryLimit) override;

	bool IsRunning(const char* signature) override;
	BMessenger MessengerFor(const char* signature) override;
	status_t GetSystemInfo(system_info* info) override;
	bigtime_t SystemTime() override;
	uint32 RealTimeClock() override;
	double IsComputerOnFire() override;

private:
	MessengerCourier fCourier;
};

} // namespace BPrivate
