/*
 * Picks the output once from three sources in falling order: the caller's option, the settings
 * file, then a probe of the sound server. A setting that cannot be read or is not known counts as
 * unset, so the choice falls through to the probe and some output is returned in the end.
 */
#include "OutputChoice.h"

#include "NullOutput.h"
#include "SettingsStore.h"
#include "linux/PulseOutput.h"

#include <private/storage/WholeFile.h>
#include <support/Errors.h>

#include <cstdio>
#include <sstream>

namespace player {

namespace {

std::string trimmed(const std::string& text)
{
	size_t first = text.find_first_not_of(" \t\r");
	if (first == std::string::npos)
		return "";
	return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value of "output = VALUE" in the settings file, or empty.
std::string output_setting()
{
	std::string path = player_settings_path();
	std::string contents;
	if (path.empty() || BPrivate::read_whole_file(path, 64 * 1024, &contents) != B_OK)
		return "";
	std::istringstream lines(contents);
	std::string line;
	std::string value;
	// The loop does not stop at a match, so the last "output" line wins, and a later one with no
	// value clears an earlier one.
	while (std::getline(lines, line)) {
		line = trimmed(line);
		size_t equals = line.find('=');
		if (line.empty() || line[0] == '#' || equals == std::string::npos
			|| trimmed(line.substr(0, equals)) != "output")
			continue;
		value = trimmed(line.substr(equals + 1));
	}
	if (!value.empty() && value != "null" && value != "pulse") {
		fprintf(stderr, "SoundPlay: ignoring \"output = %s\" in %s: the output is null or pulse\n",
			value.c_str(), path.c_str());
		return "";
	}
	return value;
}

} // namespace

std::string player_settings_path()
{
	std::string config = user_config_directory();
	// An unknown config directory stays an empty path, which output_setting takes as no settings.
	return config.empty() ? config : config + "/overhear/SoundPlay/SoundPlay.conf";
}

std::unique_ptr<AudioOutput> choose_output(const std::string& option)
{
	std::string choice = option.empty() ? output_setting() : option;
	if (choice == "null")
		return std::make_unique<NullOutput>();
	// "pulse" is probed like an unset choice, so asking for it still ends in silence when no
	// server answers.
	std::string why;
	if (PulseOutput::ServerAnswers(&why) == B_OK)
		return std::make_unique<PulseOutput>();
	fprintf(stderr, "SoundPlay: no sound server answers (%s); playing without sound\n",
		why.c_str());
	return std::make_unique<NullOutput>();
}

} // namespace player
