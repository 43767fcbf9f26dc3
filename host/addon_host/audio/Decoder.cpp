/*
 * Reads audio frames through libsndfile from a descriptor opened here. Open does all the checking
 * and makes a Decoder only from a file that passed, so the other methods use the handle without
 * testing it. The Decoder then owns both handle and descriptor.
 */
#include "Decoder.h"

#include "OpenFailure.h"

#include <private/storage/WholeFile.h>
#include <support/Errors.h>

#include <sndfile.h>

namespace player {

namespace {

// libsndfile's own texts name its internals; the user is told what it means.
std::string plain_reason(int error)
{
	switch (error) {
		case SF_ERR_UNRECOGNISED_FORMAT:
			return "it is not in a format the player can play (WAV, AIFF, FLAC, Ogg "
				   "Vorbis, Opus or MP3)";
		case SF_ERR_MALFORMED_FILE:
			return "the file is damaged or is not the audio file its name says";
		case SF_ERR_UNSUPPORTED_ENCODING:
			return "its audio is encoded in a way the player cannot decode";
		case SF_ERR_SYSTEM:
			return "the file cannot be read";
		default:
			return "it cannot be read as audio";
	}
}

} // namespace

status_t Decoder::Open(const std::string& path, std::unique_ptr<Decoder>* decoder, std::string* why)
{
	// Opened here rather than by libsndfile, which would wait on a FIFO.
	int fd = -1;
	std::string unopened;
	status_t status = BPrivate::open_regular_file(path, &fd, &unopened);
	if (status != B_OK) {
		if (why != nullptr)
			*why = open_failure_words(status, unopened);
		return status;
	}
	SF_INFO info = {};
	// SF_FALSE keeps sf_close from closing the descriptor, so each path that ends the file closes
	// it separately, after the handle.
	SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
	if (file == nullptr) {
		// Without a handle to ask, a null argument gives the error of the failed open.
		if (why != nullptr)
			*why = plain_reason(sf_error(nullptr));
		BPrivate::close_regular_file(fd);
		return B_ERROR;
	}
	// A length of zero frames passes; such a file simply reads as ended.
	if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
		if (why != nullptr)
			*why = "the file gives no sample rate, channels or length";
		sf_close(file);
		BPrivate::close_regular_file(fd);
		return B_BAD_DATA;
	}
	decoder->reset(new Decoder(file, fd, info.samplerate, info.channels, info.frames, info.format));
	return B_OK;
}

Decoder::Decoder(sf_private_tag* file, int fd, int32 rate, int32 channels, int64 frames, int format)
	: fFile(file),
	  fFD(fd),
	  fRate(rate),
	  fChannels(channels),
	  fFrames(frames),
	  fFormat(format)
{
}

Decoder::~Decoder()
{
	sf_close(fFile);
	BPrivate::close_regular_file(fFD);
}

int64 Decoder::Read(float* frames, int64 count)
{
	// Counts are in frames, not samples: 512 stereo frames fill 1024 floats.
	sf_count_t read = sf_readf_float(fFile, frames, count);
	return read > 0 ? read : 0;
}

status_t Decoder::Seek(int64 frame)
{
	// sf_seek returns the new position, or -1 on failure.
	return sf_seek(fFile, frame, SEEK_SET) == frame ? B_OK : B_ERROR;
}

} // namespace player
