#pragma once

// Decoder: the frames of one audio file, read with libsndfile as 32-bit
// floats, channels interleaved.
//
// Thread rule: used by one thread at a time; it may be made on one thread and
// handed to another.

#include <support/SupportDefs.h>

#include <memory>
#include <string>

struct sf_private_tag;

namespace player {

class Decoder {
public:
	// Opens the file at `path` (regular files only, never waiting on a FIFO).
	// B_OK, or an error with the reason in plain words in `why`.
	static status_t Open(const std::string& path, std::unique_ptr<Decoder>* decoder,
		std::string* why);
	~Decoder();
	Decoder(const Decoder&) = delete;
	Decoder& operator=(const Decoder&) = delete;

	int32 Rate() const { return fRate; }
	int32 Channels() const { return fChannels; }
	int64 Frames() const { return fFrames; }
	// libsndfile's major format and subtype (SF_FORMAT_TYPEMASK, _SUBMASK).
	int Format() const { return fFormat; }

	// Reads up to `count` frames into `frames` (count * Channels() floats);
	// returns how many were read, 0 at the end or on an error.
	int64 Read(float* frames, int64 count);
	// Goes to `frame` from the start; B_OK or B_ERROR when the file cannot.
	status_t Seek(int64 frame);

private:
	Decoder(sf_private_tag* file, int fd, int32 rate, int32 channels, int64 frames, int format);

	sf_private_tag* fFile;
	int fFD;
	int32 fRate;
	int32 fChannels;
	int64 fFrames;
	int fFormat;
};

} // namespace player
