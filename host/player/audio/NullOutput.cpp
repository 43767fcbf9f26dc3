#include "NullOutput.h"

#include <kernel/OS.h>
#include <support/Errors.h>

namespace player {

status_t NullOutput::Start(int32 rate, int32, std::string*)
{
	fRate = rate > 0 ? rate : 44100;
	fPlayedAt = 0;
	return B_OK;
}

status_t NullOutput::Write(const float*, int64 count, std::string*)
{
	bigtime_t now = system_time();
	// After a pause the clock starts again from now rather than catching up.
	if (fPlayedAt < now)
		fPlayedAt = now;
	fPlayedAt += count * 1000000 / fRate;
	if (fPlayedAt > now)
		snooze(fPlayedAt - now);
	return B_OK;
}

status_t NullOutput::Drain(std::string*)
{
	return B_OK;
}

void NullOutput::Flush()
{
	fPlayedAt = 0;
}

int64 NullOutput::Pending()
{
	return 0;
}

void NullOutput::Close()
{
	fPlayedAt = 0;
}

} // namespace player
