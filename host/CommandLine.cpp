/*
 * Turns an argument list into an Invocation: either one command message for a running player, or
 * the options and files to start with. parse_command_line first offers the list to parse_command
 * unless it begins with a "--" option; B_NAME_NOT_FOUND from there means the first word is no
 * command, and the same list is then read as options and files. Both make relative paths absolute
 * against the caller's cwd, so that they still hold in a player running in another directory. A
 * failure is a status plus a sentence in `why`.
 */
#include "CommandLine.h"

#include "Protocol.h"

#include <support/Errors.h>

#include <sys/stat.h>

namespace player {

const char kUsageText[] =
	"Usage: SoundPlay [OPTION]... [FILE|PLAYLIST.m3u]...\n"
	"       SoundPlay COMMAND [ARGUMENT]...\n"
	"\n"
	"Plays audio files and M3U playlists through the desktop's sound server and\n"
	"hosts interface add-ons. With files, a running player plays them instead;\n"
	"without a running player a new one starts and goes to the background.\n"
	"It plays WAV, AIFF, FLAC, Ogg Vorbis, Opus and MP3 files; others (M4A/AAC,\n"
	"WMA) are skipped with a line saying why.\n"
	"\n"
	"Options:\n"
	"  --addon-dir DIR   look for add-ons in DIR (may be repeated; default: the\n"
	"                    installed add-on directory and $XDG_DATA_HOME/overhear/add-ons)\n"
	"  --addon PATH      open the add-on in PATH at start (may be repeated)\n"
	"  --output OUTPUT   \"pulse\" plays through the sound server, \"null\" plays\n"
	"                    silently in real time (default: the \"output\" setting in\n"
	"                    $XDG_CONFIG_HOME/overhear/SoundPlay/SoundPlay.conf, else the\n"
	"                    sound server when one answers, else null)\n"
	"  --live-encoder    open the \"Live Encoder\" window\n"
	"  --foreground      stay in the foreground\n"
	"  --help            show this text\n"
	"\n"
	"Commands for the running player:\n"
	"  next, previous           go to the next or previous entry\n"
	"  pause, resume            pause or resume playback\n"
	"  status                   show what plays, where in the song, and which add-ons\n"
	"                           are open\n"
	"  play FILE...             play these files and playlists\n"
	"  addon open PATH|ID       open an add-on by file or by identifier\n"
	"  addon close ID           close an add-on\n"
	"  configure ID NAME=VALUE... [--cancel]\n"
	"                           type values into the add-on's configuration view\n"
	"                           and press Ok (or Cancel)\n"
	"  live-encoder open|close  open or close the \"Live Encoder\" window\n"
	"  quit                     stop the player, saving every add-on's settings\n"
	"\n"
	"Exit status: 0 done, 1 failed, 2 usage error, 3 no running player.\n";

namespace {

// stat follows symbolic links, so a link to a regular file counts, while a directory or a missing
// path does not.
bool is_file(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads args[0] at once, so the caller must pass at least one word. B_BAD_VALUE means a known
// command with wrong arguments and comes with `why` filled in; B_NAME_NOT_FOUND leaves both
// `command` and `why` untouched.
status_t parse_command(const std::vector<std::string>& args, const std::string& cwd,
	BMessage* command, std::string* why)
{
	const std::string& word = args[0];
	size_t count = args.size();
	// The words that stand alone share this check, so "next song.flac" is an error and not a
	// request to play song.flac.
	auto simple = [&](uint32 what) {
		if (count != 1) {
			*why = "\"" + word + "\" takes no arguments";
			return B_BAD_VALUE;
		}
		command->what = what;
		return B_OK;
	};
	if (word == "next")
		return simple(kCommandNext);
	if (word == "previous" || word == "prev")
		return simple(kCommandPrevious);
	if (word == "pause")
		return simple(kCommandPause);
	if (word == "resume")
		return simple(kCommandResume);
	if (word == "status")
		return simple(kCommandStatus);
	if (word == "quit")
		return simple(kCommandQuit);
	if (word == "play") {
		if (count < 2) {
			*why = "\"play\" needs at least one file";
			return B_BAD_VALUE;
		}
		command->what = kCommandPlayFiles;
		for (size_t i = 1; i < count; i++)
			command->AddString("path", absolute_path(args[i], cwd).c_str());
		return B_OK;
	}
	if (word == "addon") {
		if (count != 3 || (args[1] != "open" && args[1] != "close")) {
			*why = "use \"addon open PATH|ID\" or \"addon close ID\"";
			return B_BAD_VALUE;
		}
		if (args[1] == "close") {
			command->what = kCommandCloseAddOn;
			command->AddString("id", args[2].c_str());
		} else {
			command->what = kCommandOpenAddOn;
			// A slash, or a regular file of that name under cwd, makes the word a path; otherwise
			// it is sent as an identifier. With a file meter.so in cwd, "addon open meter.so"
			// sends a path, while the same words typed elsewhere send an id.
			if (args[2].find('/') != std::string::npos || is_file(absolute_path(args[2], cwd)))
				command->AddString("path", absolute_path(args[2], cwd).c_str());
			else
				command->AddString("id", args[2].c_str());
		}
		return B_OK;
	}
	if (word == "configure") {
		if (count < 2) {
			*why = "\"configure\" needs an add-on identifier";
			return B_BAD_VALUE;
		}
		command->what = kCommandConfigure;
		command->AddString("id", args[1].c_str());
		bool cancel = false;
		for (size_t i = 2; i < count; i++) {
			// --cancel may stand anywhere after the identifier. The search for '=' runs before the
			// look at the first character, which therefore exists: "gain=" passes with an empty
			// value, "=5" is refused for its empty name.
			if (args[i] == "--cancel")
				cancel = true;
			else if (args[i].find('=') == std::string::npos || args[i][0] == '=') {
				*why = "\"" + args[i] + "\" is not NAME=VALUE";
				return B_BAD_VALUE;
			} else
				command->AddString("value", args[i].c_str());
		}
		command->AddBool("cancel", cancel);
		return B_OK;
	}
	if (word == "live-encoder") {
		if (count != 2 || (args[1] != "open" && args[1] != "close")) {
			*why = "use \"live-encoder open\" or \"live-encoder close\"";
			return B_BAD_VALUE;
		}
		command->what = kCommandLiveEncoder;
		command->AddBool("open", args[1] == "open");
		return B_OK;
	}
	return B_NAME_NOT_FOUND;
}

} // namespace

// Joins text only: "../a.wav" in "/music" becomes "/music/../a.wav", with no check that it exists.
// An empty path stays empty, and without a cwd the path is returned as given.
std::string absolute_path(const std::string& path, const std::string& cwd)
{
	if (path.empty() || path[0] == '/' || cwd.empty())
		return path;
	return cwd + "/" + path;
}

status_t parse_command_line(const std::vector<std::string>& arguments, const std::string& cwd,
	Invocation* invocation, std::string* why)
{
	*invocation = Invocation();
	// Only the first argument can be a command word, and it wins over a file of the same name: a
	// file called next has to be given as "./next" or after "--".
	if (!arguments.empty() && arguments[0].rfind("--", 0) != 0) {
		status_t status = parse_command(arguments, cwd, &invocation->command, why);
		if (status == B_OK) {
			invocation->mode = Invocation::kCommand;
			return B_OK;
		}
		// A known command with bad arguments ends here. Read on as files, "pause now" would become
		// a request to play two files.
		if (status != B_NAME_NOT_FOUND)
			return status;
	}

	StartOptions& start = invocation->start;
	bool onlyFiles = false;
	for (size_t i = 0; i < arguments.size(); i++) {
		const std::string& argument = arguments[i];
		// After "--" a name that begins with a dash is a file too. The test for an empty argument
		// comes first because the next one reads its first character.
		if (onlyFiles || argument.empty() || argument[0] != '-') {
			start.files.push_back(absolute_path(argument, cwd));
			continue;
		}
		// Takes the argument after the option and moves i past it, so the loop does not see the
		// value again as a file or an option.
		auto value = [&](std::string* out) {
			if (i + 1 >= arguments.size()) {
				*why = argument + " needs a value";
				return false;
			}
			*out = absolute_path(arguments[++i], cwd);
			return true;
		};
		std::string text;
		// Returns at once, so whatever follows --help is not checked.
		if (argument == "--help" || argument == "-h") {
			invocation->mode = Invocation::kHelp;
			return B_OK;
		} else if (argument == "--") {
			onlyFiles = true;
		} else if (argument == "--addon-dir") {
			if (!value(&text))
				return B_BAD_VALUE;
			start.addOnDirectories.push_back(text);
		} else if (argument == "--addon") {
			if (!value(&text))
				return B_BAD_VALUE;
			start.addOns.push_back(text);
		} else if (argument == "--output") {
			// Compared as typed instead of going through `value`, which would turn "null" into a
			// path under cwd. If the option is repeated, the last one wins.
			if (i + 1 >= arguments.size()
				|| (arguments[i + 1] != "null" && arguments[i + 1] != "pulse")) {
				*why = "--output takes \"null\" or \"pulse\"";
				return B_BAD_VALUE;
			}
			start.output = arguments[++i];
		} else if (argument == "--live-encoder") {
			start.liveEncoder = true;
		} else if (argument == "--foreground") {
			start.foreground = true;
		} else {
			*why = "unknown option " + argument;
			return B_BAD_VALUE;
		}
	}
	return B_OK;
}

} // namespace player
