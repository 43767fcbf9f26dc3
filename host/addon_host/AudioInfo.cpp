/*
 * Fills a file_info for one audio file from what a Decoder reports about it; the Decoder is opened
 * just for this and goes when the function returns.
 */
#include "AudioInfo.h"

#include "audio/Decoder.h"

#include <support/Errors.h>

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace player {

namespace {

// Cuts the text to size - 1 bytes; strncpy alone leaves no terminator when the text is too long.
// size must be at least 1.
void copy_text(char* out, size_t size, const char* text)
{
	strncpy(out, text, size - 1);
	out[size - 1] = '\0';
}

struct MajorFormat {
	int format;
	const char* mimeType;
	const char* description;
};

const MajorFormat kFormats[] = {
	{SF_FORMAT_WAV, "audio/x-wav", "WAV audio"},
	{SF_FORMAT_AIFF, "audio/x-aiff", "AIFF audio"},
	{SF_FORMAT_AU, "audio/basic", "Sun audio"},
	{SF_FORMAT_FLAC, "audio/x-flac", "FLAC audio"},
	{SF_FORMAT_OGG, "audio/ogg", "Ogg audio"},
	{SF_FORMAT_W64, "audio/x-w64", "Wave64 audio"},
	{SF_FORMAT_CAF, "audio/x-caf", "Core Audio audio"},
};

int sample_bytes(int subtype)
{
	switch (subtype) {
		case SF_FORMAT_PCM_S8:
		case SF_FORMAT_PCM_U8:
			return 1;
		case SF_FORMAT_PCM_16:
			return 2;
		case SF_FORMAT_PCM_24:
			return 3;
		case SF_FORMAT_PCM_32:
		case SF_FORMAT_FLOAT:
			return 4;
		case SF_FORMAT_DOUBLE:
			return 8;
		default:
			// Compressed subtypes such as Vorbis have no fixed sample size and count as 16-bit.
			return 2;
	}
}

} // namespace

status_t read_audio_info(const char* path, file_info* info, std::string* why)
{
	if (path == nullptr || info == nullptr)
		return B_BAD_VALUE;
	std::unique_ptr<Decoder> decoder;
	status_t status = Decoder::Open(path, &decoder, why);
	if (status != B_OK)
		return status;

	// Cleared only after the open succeeded, so a failure leaves info as it was.
	memset(info, 0, sizeof(*info));
	const char* slash = strrchr(path, '/');
	copy_text(info->name, sizeof(info->name), slash != nullptr ? slash + 1 : path);
	const MajorFormat* format = std::find_if(std::begin(kFormats), std::end(kFormats),
		[&](const MajorFormat& f) { return f.format == (decoder->Format() & SF_FORMAT_TYPEMASK); });
	copy_text(info->mime_type, sizeof(info->mime_type),
		format != std::end(kFormats) ? format->mimeType : "audio");
	copy_text(info->type_description, sizeof(info->type_description),
		format != std::end(kFormats) ? format->description : "audio");
	info->sample_rate = static_cast<float>(decoder->Rate());
	info->channel_count = static_cast<uint32>(decoder->Channels());
	// Longer files report 4294967295 frames, about 27 hours at 44100 Hz.
	info->frame_count = static_cast<uint32>(
		std::min<sf_count_t>(decoder->Frames(), std::numeric_limits<uint32>::max()));
	info->sample_size = static_cast<uint32>(sample_bytes(decoder->Format() & SF_FORMAT_SUBMASK));
	info->granularity = info->sample_size * info->channel_count;
	// The rate of the decoded samples, not of a compressed file: 44100 Hz, 2 channels and 2 bytes
	// give 44100 * 2 * 2 * 8 = 1411200. Multiplying in int64 keeps the product from overflowing
	// int32 before it is clamped.
	info->bit_rate = static_cast<int32>(
		std::min<int64>(int64(decoder->Rate()) * decoder->Channels() * info->sample_size * 8,
			std::numeric_limits<int32>::max()));
	return B_OK;
}

} // namespace player
