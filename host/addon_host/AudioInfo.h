#pragma once

// What libsndfile tells about an audio file, as the player reports it.
//
// Thread rule: safe from any thread.

#include <support/SupportDefs.h>

#include <string>

#include "SoundPlay.h"

namespace player {

// Fills `info` for the file at `path` (name, type, rate, channels, length).
// B_OK, or an error with a readable reason in `why` when the file cannot be
// read as audio.
status_t read_audio_info(const char* path, file_info* info, std::string* why = nullptr);

} // namespace player
