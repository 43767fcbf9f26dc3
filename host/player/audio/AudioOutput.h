#pragma once

// AudioOutput: where the player's decoded frames go (32-bit floats, channels
// interleaved): the desktop's sound server, or nowhere in real time.
//
// Thread rule: an output is used by one thread at a time (the sound thread).
//
// Rule: every call returns within a bounded time, also when the device stops
// answering (it then fails), so a thread that waits for the sound thread to
// end waits a bounded time.

#include <support/SupportDefs.h>

#include <string>

namespace player {

class AudioOutput {
public:
	virtual ~AudioOutput() = default;

	// Gets ready for frames of this rate and channel count; what was written
	// before and has not played is dropped. B_OK, or an error with the reason
	// in `why`.
	virtual status_t Start(int32 rate, int32 channels, std::string* why) = 0;
	// Returns once the output has taken `count` frames, waiting while it is
	// full, so a writer is paced by the output.
	virtual status_t Write(const float* frames, int64 count, std::string* why) = 0;
	// Returns once every frame written has played.
	virtual status_t Drain(std::string* why) = 0;
	// Drops the frames written that have not played.
	virtual void Flush() = 0;
	// The frames written that have not played yet.
	virtual int64 Pending() = 0;
	// Lets the device go while nothing plays; Start takes it again.
	virtual void Close() = 0;
};

} // namespace player
