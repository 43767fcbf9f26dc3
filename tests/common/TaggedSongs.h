#pragma once

// Short audio files tagged the way a user's own music is: a sox-made tone
// encoded, and tagged, by each format's ordinary tools (never by ohtag).
// Safe from any thread (each call works on its own files).

#include "SongFiles.h"

#include <string>

namespace testing_support {

enum class TaggedFormat { kFlac, kOggVorbis, kOpus, kMp3 };

// The format's usual file name extension, without the dot.
const char* tagged_format_extension(TaggedFormat format);

// Writes `seconds` of a tone to `path` in `format`, with the fields of `tags`
// that are set (a non-empty text, a track above 0) as the file's own tags:
// metaflac for FLAC, vorbiscomment for Ogg Vorbis, opusenc for Opus, id3v2
// for MP3. False with the reason in `why`.
bool write_tagged_song(const std::string& path, TaggedFormat format, double seconds,
	const SongTags& tags, std::string* why);

} // namespace testing_support
