#pragma once

// PulseOutput: plays through the desktop's sound server (PulseAudio, or
// PipeWire's server for it) with libpulse's simple API, one stream at a
// time; the server is the one libpulse finds (PULSE_SERVER, or the user's).
//
// Thread rule: used by one thread at a time (the sound thread); any call may
// block for as long as the server takes to answer.

#include "../AudioOutput.h"

struct pa_simple;

namespace player {

class PulseOutput : public AudioOutput {
public:
	~PulseOutput() override;

	// Whether a sound server answers: B_OK, or an error with the reason in
	// `why`.
	static status_t ServerAnswers(std::string* why);

	status_t Start(int32 rate, int32 channels, std::string* why) override;
	status_t Write(const float* frames, int64 count, std::string* why) override;
	status_t Drain(std::string* why) override;
	void Flush() override;
	int64 Pending() override;
	void Close() override;

private:
	pa_simple* fStream = nullptr;
	int32 fRate = 0;
	int32 fChannels = 0;
};

} // namespace player
