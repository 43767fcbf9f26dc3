#pragma once

// CommandLine: what an invocation of SoundPlay asks for. Either a player is
// to start (options and files), or the running player is to do something (a
// command message of Protocol.h), or the help or version text is wanted.
//
// Thread rule: one thread of a process at a time (options are read with
// getopt_long, whose state is global): main's, or the application's in the
// running player.

#include <app/Message.h>

#include <string>
#include <vector>

namespace player {

struct StartOptions {
	std::vector<std::string> addOnDirectories; // empty: the default ones
	std::vector<std::string> addOns; // paths to open at start
	std::vector<std::string> files; // audio files and M3U playlists
	std::string output; // "null", "pulse" or empty: the setting or what answers
	bool liveEncoder = false;
	bool foreground = false;
};

struct Invocation {
	enum Mode { kStart, kCommand, kHelp, kVersion };
	Mode mode = kStart;
	StartOptions start;
	BMessage command;
};

// Parses the arguments after the program's name; relative paths are taken
// from `cwd`. B_OK, or B_BAD_VALUE with the reason in `why`.
status_t parse_command_line(const std::vector<std::string>& arguments, const std::string& cwd,
	Invocation* invocation, std::string* why);

// "configure ID NAME=VALUE... [--cancel]" (args[0] is "configure") as a
// kCommandConfigure message. B_OK, or B_BAD_VALUE with the reason in `why`.
status_t parse_configure(const std::vector<std::string>& args, BMessage* command,
	std::string* why);

// The absolute form of `path` seen from `cwd`.
std::string absolute_path(const std::string& path, const std::string& cwd);

extern const char kUsageText[];

} // namespace player
