#pragma once

// PulseOutput: plays through the desktop's sound server (PulseAudio, or
// PipeWire's server for it) with libpulse's asynchronous API on a main loop
// of its own, which only the calls below run; one stream at a time. The
// server is the one libpulse finds (PULSE_SERVER, or the user's).
//
// Thread rule: used by one thread at a time (the sound thread).
//
// Rules:
//  1. No call waits more than kAnswerTime for a server that makes no
//     progress (one that accepts and never answers, or stops answering
//     mid-song); Drain waits that long past what is still to play.
//  2. A server that did not answer in time, or failed, is lost: every call
//     fails with that reason (Flush and Pending do nothing) until Close, or
//     a Start that connects again.

#include "../AudioOutput.h"

#include <kernel/OS.h>

#include <functional>

struct pa_context;
struct pa_mainloop;
struct pa_operation;
struct pa_stream;

namespace player {

class PulseOutput : public AudioOutput {
public:
	static constexpr bigtime_t kAnswerTime = 2 * 1000 * 1000;

	PulseOutput() = default;
	~PulseOutput() override;
	PulseOutput(const PulseOutput&) = delete;
	PulseOutput& operator=(const PulseOutput&) = delete;

	// Whether a sound server answers within kAnswerTime: B_OK, or an error
	// with the reason in `why`.
	static status_t ServerAnswers(std::string* why);

	status_t Start(int32 rate, int32 channels, std::string* why) override;
	status_t Write(const float* frames, int64 count, std::string* why) override;
	status_t Drain(std::string* why) override;
	void Flush() override;
	int64 Pending() override;
	void Close() override;

private:
	status_t _Connect(std::string* why);
	status_t _OpenStream(int32 rate, int32 channels, std::string* why);
	// Runs the main loop until `done` or `deadline`; false when the deadline
	// came first or the loop failed.
	bool _RunUntil(const std::function<bool()>& done, bigtime_t deadline);
	// Runs `operation` to its end by `deadline`, then lets it go.
	bool _Complete(pa_operation* operation, bigtime_t deadline);
	bool _StreamGood();
	bigtime_t _Latency();
	// Rule 2: the server is lost, for not answering in time or for the
	// error libpulse reports; B_ERROR with the reason in `why`.
	status_t _Lose(bool timedOut, std::string* why);
	// B_ERROR with the reason the server was lost, or B_OK.
	status_t _Lost(std::string* why);

	pa_mainloop* fLoop = nullptr;
	pa_context* fContext = nullptr;
	pa_stream* fStream = nullptr;
	int32 fRate = 0;
	int32 fChannels = 0;
	std::string fLost;
};

} // namespace player
