#pragma once

// Which output the player plays through: the --output option, else the
// "output" line of the player's settings file, else the sound server when
// one answers, else silence with one line saying so.
//
// Thread rule: plain functions, called on the application's thread.

#include <memory>
#include <string>

#include "AudioOutput.h"

namespace player {

// The player's own settings: `<config>/overhear/SoundPlay/SoundPlay.conf`.
std::string player_settings_path();

// The output named by `option` ("null", "pulse" or empty), the settings
// file or what answers; what the user should know goes to standard error.
std::unique_ptr<AudioOutput> choose_output(const std::string& option);

} // namespace player
