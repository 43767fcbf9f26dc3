/*
 * Plays interleaved float frames through PulseAudio's simple API, one stream at a time. Start must
 * succeed before Write can; Drain, Flush and Pending accept a missing stream and then have nothing
 * to do. The stored rate and channels describe the open stream and change together with it, since
 * byte and frame counts are computed from them.
 */
#include "PulseOutput.h"

#include <support/Errors.h>

#include <pulse/error.h>
#include <pulse/simple.h>

namespace player {

namespace {

// Frames the server keeps ahead of what plays: short enough that a pause or
// the next entry is heard at once, long enough for a busy machine.
constexpr pa_usec_t kBufferedTime = 200000;

pa_simple* connect(int32 rate, int32 channels, std::string* why)
{
	// Checked before the narrowing to eight bits below, where 300 channels would turn into 44.
	if (channels < 1 || channels > int32(PA_CHANNELS_MAX)) {
		if (why != nullptr)
			*why = "the sound server cannot play " + std::to_string(channels) + " channels";
		return nullptr;
	}
	pa_sample_spec samples = {};
	samples.format = PA_SAMPLE_FLOAT32NE;
	samples.rate = static_cast<uint32_t>(rate);
	samples.channels = static_cast<uint8_t>(channels);
	pa_buffer_attr buffer;
	// The value -1 leaves a field to the server's default; only the target length is chosen here.
	// At 44100 Hz in stereo, 200 ms is 8820 frames of 8 bytes, or 70560 bytes.
	buffer.maxlength = static_cast<uint32_t>(-1);
	buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferedTime, &samples));
	buffer.prebuf = static_cast<uint32_t>(-1);
	buffer.minreq = static_cast<uint32_t>(-1);
	buffer.fragsize = static_cast<uint32_t>(-1);
	int error = 0;
	pa_simple* stream = pa_simple_new(nullptr, "SoundPlay", PA_STREAM_PLAYBACK, nullptr, "Music",
		&samples, nullptr, &buffer, &error);
	if (stream == nullptr && why != nullptr)
		*why = pa_strerror(error);
	return stream;
}

} // namespace

PulseOutput::~PulseOutput()
{
	Close();
}

status_t PulseOutput::ServerAnswers(std::string* why)
{
	pa_simple* stream = connect(44100, 2, why);
	if (stream == nullptr)
		return B_ERROR;
	pa_simple_free(stream);
	return B_OK;
}

status_t PulseOutput::Start(int32 rate, int32 channels, std::string* why)
{
	// A stream of the same format is kept, and only its unplayed sound is dropped, which saves a
	// new connection.
	if (fStream != nullptr && rate == fRate && channels == fChannels) {
		Flush();
		return B_OK;
	}
	Close();
	fStream = connect(rate, channels, why);
	if (fStream == nullptr)
		return B_ERROR;
	// Stored only after success; after a failure they keep the zeros that Close set.
	fRate = rate;
	fChannels = channels;
	return B_OK;
}

status_t PulseOutput::Write(const float* frames, int64 count, std::string* why)
{
	int error = 0;
	// The size is in bytes: 1024 stereo frames make 1024 * 2 * 4 = 8192.
	if (fStream == nullptr
		|| pa_simple_write(fStream, frames, size_t(count) * fChannels * sizeof(float), &error)
			< 0) {
		if (why != nullptr)
			*why = fStream == nullptr ? "no stream is open" : pa_strerror(error);
		return B_ERROR;
	}
	return B_OK;
}

status_t PulseOutput::Drain(std::string* why)
{
	int error = 0;
	if (fStream != nullptr && pa_simple_drain(fStream, &error) < 0) {
		if (why != nullptr)
			*why = pa_strerror(error);
		return B_ERROR;
	}
	return B_OK;
}

void PulseOutput::Flush()
{
	if (fStream != nullptr)
		pa_simple_flush(fStream, nullptr);
}

int64 PulseOutput::Pending()
{
	if (fStream == nullptr)
		return 0;
	pa_usec_t latency = pa_simple_get_latency(fStream, nullptr);
	if (latency == static_cast<pa_usec_t>(-1))
		return 0;
	// Microseconds to frames, multiplying first to keep precision: 200000 at 44100 Hz gives 8820.
	return static_cast<int64>(latency * uint64_t(fRate) / 1000000);
}

void PulseOutput::Close()
{
	if (fStream != nullptr)
		pa_simple_free(fStream);
	fStream = nullptr;
	fRate = 0;
	fChannels = 0;
}

} // namespace player
