#pragma once

// NullOutput: plays nowhere, in real time: Write returns once the frames
// would have played, so an entry takes its length as it would on a device.
//
// Thread rule: used by one thread at a time (the sound thread).

#include "AudioOutput.h"

namespace player {

class NullOutput : public AudioOutput {
public:
	status_t Start(int32 rate, int32 channels, std::string* why) override;
	status_t Write(const float* frames, int64 count, std::string* why) override;
	status_t Drain(std::string* why) override;
	void Flush() override;
	int64 Pending() override;
	void Close() override;

private:
	int32 fRate = 44100;
	// When the frames written so far have played; 0 when none are waiting.
	bigtime_t fPlayedAt = 0;
};

} // namespace player
