/*
 * Drives a libpulse connection by hand: each call starts something on the context or stream, then
 * turns the main loop in _RunUntil until a condition holds or a deadline passes. Start connects
 * and opens the stream, Write fills whatever room the server reports, and Drain and Flush wait for
 * an operation to end. The first failure is kept in fLost, which later calls check before they
 * touch the stream, and Close clears it along with the connection.
 */
#include "PulseOutput.h"

#include <support/Errors.h>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/stream.h>

#include <algorithm>
#include <climits>

namespace player {

namespace {

// Frames the server keeps ahead of what plays: short enough that a pause or
// the next entry is heard at once, long enough for a busy machine.
constexpr pa_usec_t kBufferedTime = 200000;

// The text spells out kAnswerTime, so the two have to change together.
const char* const kNoAnswer = "no answer within 2 seconds";

} // namespace

PulseOutput::~PulseOutput()
{
	Close();
}

status_t PulseOutput::ServerAnswers(std::string* why)
{
	// The probe's destructor closes the connection again on return.
	PulseOutput probe;
	return probe._Connect(why);
}

status_t PulseOutput::Start(int32 rate, int32 channels, std::string* why)
{
	// The same format keeps the open stream and only empties it. Flush itself may lose the server,
	// or leave an earlier loss standing, so fLost is looked at afterwards and a lost stream goes
	// on to a fresh connection.
	if (fStream != nullptr && rate == fRate && channels == fChannels) {
		Flush();
		if (fLost.empty())
			return B_OK;
	}
	Close();
	// Checked before _OpenStream narrows the count to eight bits, where 257 would turn into 1.
	if (channels < 1 || channels > int32(PA_CHANNELS_MAX)) {
		if (why != nullptr)
			*why = "the sound server cannot play " + std::to_string(channels) + " channels";
		return B_BAD_VALUE;
	}
	if (_Connect(why) != B_OK || _OpenStream(rate, channels, why) != B_OK) {
		// Close also clears fLost, so a Write after a failed Start reports that no stream is open;
		// the reason for the failure is already in `why`.
		Close();
		return B_ERROR;
	}
	fRate = rate;
	fChannels = channels;
	return B_OK;
}

status_t PulseOutput::Write(const float* frames, int64 count, std::string* why)
{
	if (_Lost(why) != B_OK)
		return B_ERROR;
	if (fStream == nullptr) {
		if (why != nullptr)
			*why = "no stream is open";
		return B_ERROR;
	}
	const uint8_t* data = reinterpret_cast<const uint8_t*>(frames);
	// Counted in bytes, as libpulse does: 882 stereo frames are 882 * 2 * 4 = 7056.
	size_t left = size_t(count) * size_t(fChannels) * sizeof(float);
	while (left > 0) {
		size_t room = 0;
		// Rule 1: each wait for room is bounded, so a server that stops
		// taking frames ends the write.
		bool answered = _RunUntil(
			[&] {
				// libpulse returns size_t(-1) on an error, which must not pass for a huge amount
				// of room.
				room = pa_stream_writable_size(fStream);
				return !_StreamGood() || (room != size_t(-1) && room > 0);
			},
			system_time() + kAnswerTime);
		if (!answered || !_StreamGood())
			return _Lose(!answered, why);
		// A block larger than the room goes out in parts, each after a wait with a deadline of its
		// own.
		size_t now = std::min(room, left);
		if (pa_stream_write(fStream, data, now, nullptr, 0, PA_SEEK_RELATIVE) < 0)
			return _Lose(false, why);
		data += now;
		left -= now;
	}
	return B_OK;
}

status_t PulseOutput::Drain(std::string* why)
{
	if (_Lost(why) != B_OK)
		return B_ERROR;
	if (fStream == nullptr)
		return B_OK;
	// With 200 ms still to play the deadline is 2.2 seconds away, so a full buffer is not mistaken
	// for a silent server.
	bigtime_t deadline = system_time() + _Latency() + kAnswerTime;
	pa_operation* drain = pa_stream_drain(fStream, nullptr, nullptr);
	if (drain == nullptr)
		return _Lose(false, why);
	// A stream that is still good is reported as a timeout; otherwise libpulse's own error is
	// given.
	if (!_Complete(drain, deadline))
		return _Lose(_StreamGood(), why);
	return B_OK;
}

void PulseOutput::Flush()
{
	if (fStream == nullptr || !fLost.empty())
		return;
	pa_operation* flush = pa_stream_flush(fStream, nullptr, nullptr);
	if (flush == nullptr || !_Complete(flush, system_time() + kAnswerTime))
		_Lose(flush != nullptr && _StreamGood(), nullptr);
}

int64 PulseOutput::Pending()
{
	if (fStream == nullptr || !fLost.empty())
		return 0;
	// Microseconds to frames: 200000 at 44100 Hz gives 8820.
	return static_cast<int64>(_Latency() * uint64_t(fRate) / 1000000);
}

void PulseOutput::Close()
{
	// Released from the inside out: the stream belongs to the context, and the context runs on the
	// loop.
	if (fStream != nullptr) {
		pa_stream_disconnect(fStream);
		pa_stream_unref(fStream);
	}
	if (fContext != nullptr) {
		pa_context_disconnect(fContext);
		pa_context_unref(fContext);
	}
	if (fLoop != nullptr)
		pa_mainloop_free(fLoop);
	fStream = nullptr;
	fContext = nullptr;
	fLoop = nullptr;
	fRate = 0;
	fChannels = 0;
	fLost.clear();
}

status_t PulseOutput::_Connect(std::string* why)
{
	// Expects no connection to be open, since the pointers are overwritten; Start calls Close
	// first. On failure, what was made stays for Close to release.
	fLoop = pa_mainloop_new();
	if (fLoop != nullptr)
		fContext = pa_context_new(pa_mainloop_get_api(fLoop), "SoundPlay");
	if (fContext == nullptr) {
		if (why != nullptr)
			*why = "libpulse cannot start";
		return B_NO_MEMORY;
	}
	if (pa_context_connect(fContext, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
		return _Lose(false, why);
	// A state that has gone bad also ends the wait, so a refused connection fails at once rather
	// than after the full time.
	bool answered = _RunUntil(
		[&] {
			pa_context_state_t state = pa_context_get_state(fContext);
			return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
		},
		system_time() + kAnswerTime);
	if (!answered || pa_context_get_state(fContext) != PA_CONTEXT_READY)
		return _Lose(!answered, why);
	return B_OK;
}

status_t PulseOutput::_OpenStream(int32 rate, int32 channels, std::string* why)
{
	pa_sample_spec samples = {};
	samples.format = PA_SAMPLE_FLOAT32NE;
	samples.rate = static_cast<uint32_t>(rate);
	samples.channels = static_cast<uint8_t>(channels);
	fStream = pa_stream_new(fContext, "Music", &samples, nullptr);
	if (fStream == nullptr)
		return _Lose(false, why);
	pa_buffer_attr buffer;
	buffer.maxlength = static_cast<uint32_t>(-1);
	// At 44100 Hz in stereo, 200 ms comes to 8820 frames of 8 bytes, or 70560 bytes. The fields
	// set to -1 leave the choice to the server.
	buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferedTime, &samples));
	buffer.prebuf = static_cast<uint32_t>(-1);
	buffer.minreq = static_cast<uint32_t>(-1);
	buffer.fragsize = static_cast<uint32_t>(-1);
	// Timing updates of its own, so Pending knows what has played.
	pa_stream_flags_t flags = pa_stream_flags_t(
		PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
	if (pa_stream_connect_playback(fStream, nullptr, &buffer, flags, nullptr, nullptr) < 0)
		return _Lose(false, why);
	bool answered =
		_RunUntil([&] { return !_StreamGood() || pa_stream_get_state(fStream) == PA_STREAM_READY; },
			system_time() + kAnswerTime);
	if (!answered || !_StreamGood())
		return _Lose(!answered, why);
	return B_OK;
}

bool PulseOutput::_RunUntil(const std::function<bool()>& done, bigtime_t deadline)
{
	// The condition is tested before the clock, so one that already holds succeeds even past the
	// deadline.
	while (!done()) {
		bigtime_t left = deadline - system_time();
		if (left <= 0)
			return false;
		// The poll timeout is an int in microseconds, hence the cap, and it shrinks each round so
		// that unrelated events cannot stretch the wait.
		if (pa_mainloop_prepare(fLoop, int(std::min<bigtime_t>(left, INT_MAX))) < 0
			|| pa_mainloop_poll(fLoop) < 0 || pa_mainloop_dispatch(fLoop) < 0)
			return false;
	}
	return true;
}

bool PulseOutput::_Complete(pa_operation* operation, bigtime_t deadline)
{
	bool ended =
		_RunUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
			deadline);
	// An operation can also end by being cancelled, which does not count as done.
	bool done = ended && pa_operation_get_state(operation) == PA_OPERATION_DONE;
	if (!ended)
		pa_operation_cancel(operation);
	pa_operation_unref(operation);
	return done;
}

bool PulseOutput::_StreamGood()
{
	// Needs both a context and a stream, so _Connect, which has no stream yet, tests the context
	// state itself.
	return PA_CONTEXT_IS_GOOD(pa_context_get_state(fContext))
		&& PA_STREAM_IS_GOOD(pa_stream_get_state(fStream));
}

bigtime_t PulseOutput::_Latency()
{
	// What the server told since the last call is taken without waiting;
	// between its updates libpulse interpolates.
	pa_mainloop_iterate(fLoop, 0, nullptr);
	// An error or a negative latency is returned as 0, so callers never see a count below zero.
	pa_usec_t latency = 0;
	int negative = 0;
	if (!_StreamGood() || pa_stream_get_latency(fStream, &latency, &negative) < 0 || negative)
		return 0;
	return static_cast<bigtime_t>(latency);
}

status_t PulseOutput::_Lose(bool timedOut, std::string* why)
{
	// The first reason is kept, as later errors tend to be consequences of it. Without a timeout
	// the text comes from fContext, which therefore has to exist.
	if (fLost.empty())
		fLost = timedOut ? kNoAnswer : pa_strerror(pa_context_errno(fContext));
	return _Lost(why);
}

status_t PulseOutput::_Lost(std::string* why)
{
	if (fLost.empty())
		return B_OK;
	if (why != nullptr)
		*why = fLost;
	return B_ERROR;
}

} // namespace player
