/*
 * Turns the arguments of one invocation into an Invocation: a command message, a set of start
 * options and files, or the wish for help or version text. parse_command_line tries the first word
 * as a command. Only when parse_command answers B_NAME_NOT_FOUND do the same arguments go to
 * read_start_options, so a file named like a command has to be written as, say, "./next". Paths
 * are joined to the `cwd` passed in, not to the process's own directory. Failures come back as a
 * status with a sentence in `why`; nothing is printed here.
 */
#include "CommandLine.h"

#include "Protocol.h"

#include <storage/Entry.h>
#include <support/Errors.h>

#include <ProgramSupport.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <getopt.h>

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
	"A first start that can play none of its files, or cannot open an add-on\n"
	"it was given, says why and exits with status 1.\n"
	"\n"
	"Options:\n"
	"  -d, --addon-dir=DIR   look for add-ons in DIR (may be repeated; default: the\n"
	"                        installed add-on directory and $XDG_DATA_HOME/overhear/add-ons)\n"
	"  -a, --addon=PATH      open the add-on in PATH at start (may be repeated)\n"
	"  -o, --output=OUTPUT   \"pulse\" plays through the sound server, \"null\" plays\n"
	"                        silently in real time (default: the \"output\" setting in\n"
	"                        $XDG_CONFIG_HOME/overhear/SoundPlay/SoundPlay.conf, else\n"
	"                        the sound server when one answers, else null)\n"
	"  -l, --live-encoder    open the \"Live Encoder\" window\n"
	"  -f, --foreground      stay in the foreground\n"
	"  -h, --help            show this text\n"
	"      --version         show the version\n"
	"\n"
	"In the background the player keeps standard error as it was given (a file,\n"
	"a pipe, the journal) and lets go of a terminal; standard output is let go\n"
	"once the start is reported, so $(SoundPlay ...) returns.\n"
	"\n"
	"M3U playlists hold paths (relative ones are taken from the playlist's\n"
	"directory) and file:// addresses; http:// and https:// streams are skipped.\n"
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
	"                           and press Ok (or Cancel); maxsongs takes a whole\n"
	"                           number from 0 to 2147483647\n"
	"  live-encoder open|close  open or close the \"Live Encoder\" window\n"
	"  quit                     stop the player, saving every add-on's settings,\n"
	"                           and return once it has ended\n"
	"\n"
	"Warnings (\"skipping ...\") and errors go to standard error.\n"
	"Exit status: 0 done, 1 failed, 2 usage error, 3 no running player.\n";

namespace {

// The start options, long and short. A new option goes into both lists and
// into read_start_options.
constexpr char kShortOptions[] = "-:hd:a:o:lf";
// The all-zero last row ends the table for getopt_long. "version" has no letter in kShortOptions,
// so it exists in its long form only.
const option kLongOptions[] = {
	{"addon-dir", required_argument, nullptr, 'd'},
	{"addon", required_argument, nullptr, 'a'},
	{"output", required_argument, nullptr, 'o'},
	{"live-encoder", no_argument, nullptr, 'l'},
	{"foreground", no_argument, nullptr, 'f'},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, cli::kVersionOption},
	{nullptr, 0, nullptr, 0},
};

// Views read a count that is no whole number as 0; the command line refuses
// such a count before it is typed into the view.
constexpr const char* kCountFields[] = {"maxsongs"};

// True for plain digits up to INT32_MAX. "2147483648" parses but fails the last test, and
// "99999999999999999999" does not even fit the uint64_t, which from_chars reports as an error.
bool is_count(const std::string& text)
{
	// The empty text needs its own test, since find_first_not_of finds nothing wrong in it. Signs
	// and spaces are refused here too.
	if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
		return false;
	uint64_t value = 0;
	auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
	return error == std::errc() && end == text.data() + text.size() && value <= INT32_MAX;
}

// Empty when `assignment` (NAME=VALUE) may be typed into a view, or why not.
std::string check_assignment(const std::string& assignment)
{
	// The first '=' splits, so a value may hold more of them: "title=a=b" is the name "title" with
	// the value "a=b". With '=' in front there is no name, and the text is refused.
	size_t equals = assignment.find('=');
	if (equals == std::string::npos || equals == 0)
		return "\"" + assignment + "\" is not NAME=VALUE";
	std::string name = assignment.substr(0, equals);
	std::string value = assignment.substr(equals + 1);
	for (const char* field : kCountFields) {
		// The value is checked for the listed fields only; for other names even an empty value
		// passes.
		if (name == field && !is_count(value))
			return name + " takes a whole number from 0 to 2147483647, not \"" + value + "\"";
	}
	return "";
}

} // namespace

// Fills `command` while it is still checking, so after a failure the message may hold some of the
// fields and must not be sent. An identifier alone, without assignments, is accepted.
status_t parse_configure(const std::vector<std::string>& args, BMessage* command, std::string* why)
{
	size_t count = args.size();
	if (count < 2) {
		*why = "\"configure\" needs an add-on identifier";
		return B_BAD_VALUE;
	}
	command->what = kCommandConfigure;
	command->AddString("id", args[1].c_str());
	bool cancel = false;
	for (size_t i = 2; i < count; i++) {
		// Accepted anywhere after the identifier, so "configure ID --cancel maxsongs=5" still
		// carries the value.
		if (args[i] == "--cancel") {
			cancel = true;
			continue;
		}
		if (std::string problem = check_assignment(args[i]); !problem.empty()) {
			*why = problem;
			return B_BAD_VALUE;
		}
		// Adding under the same name again appends, so the message keeps the assignments in the
		// order given, each as its whole NAME=VALUE text.
		command->AddString("value", args[i].c_str());
	}
	command->AddBool("cancel", cancel);
	return B_OK;
}

namespace {

// Needs at least one argument. B_NAME_NOT_FOUND means that the first word is no command, and
// `command` and `why` are then untouched. B_BAD_VALUE means a command used wrongly, which ends the
// parsing: "next song.wav" is an error and not a list of two files.
status_t parse_command(const std::vector<std::string>& args, const std::string& cwd,
	BMessage* command, std::string* why)
{
	const std::string& word = args[0];
	size_t count = args.size();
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
			std::string path = absolute_path(args[2], cwd);
			// A slash makes it a path even if nothing is there. A bare word is a path only if it
			// names a regular file in `cwd`, with symbolic links followed; otherwise it is sent as
			// an identifier.
			if (args[2].find('/') != std::string::npos || BEntry(path.c_str(), true).IsFile())
				command->AddString("path", path.c_str());
			else
				command->AddString("id", args[2].c_str());
		}
		return B_OK;
	}
	if (word == "configure")
		return parse_configure(args, command, why);
	if (word == "live-encoder") {
		if (count != 2 || (args[1] != "open" && args[1] != "close")) {
			*why = "use \"live-encoder open\" or \"live-encoder close\"";
			return B_BAD_VALUE;
		}
		command->what = kCommandLiveEncoder;
		// Only "open" and "close" get this far, so false means close.
		command->AddBool("open", args[1] == "open");
		return B_OK;
	}
	return B_NAME_NOT_FOUND;
}

// The option as the user wrote it, for an error line: "--name" of a long
// option (without "=VALUE"), "-c" of a short one.
std::string written_option(const char* element)
{
	// `element` may be null; the text then falls through to the short form.
	std::string text = element != nullptr ? element : "";
	if (text.rfind("--", 0) == 0)
		return text.substr(0, text.find('='));
	// Short options can be clustered, so the element may hold several letters. For "-lx" only
	// optopt tells that 'x' is the one at fault.
	return std::string("-") + static_cast<char>(optopt);
}

status_t read_start_options(const std::vector<std::string>& arguments, const std::string& cwd,
	Invocation* invocation, std::string* why)
{
	// getopt_long wants writable strings and skips the first one as the program's name, hence the
	// copy and the inserted word. `argv` points into these strings, so the vector must not change
	// once the pointers are taken.
	std::vector<std::string> strings(arguments);
	strings.insert(strings.begin(), "SoundPlay");
	std::vector<char*> argv;
	for (std::string& text : strings)
		argv.push_back(text.data());
	// Ends the array as main's argv does; argc is taken from `strings` and does not count it.
	argv.push_back(nullptr);
	int argc = static_cast<int>(strings.size());

	StartOptions& start = invocation->start;
	// Reset: the running player reads handed-over arguments again and again.
	optind = 0;
	const char* element;
	int found;
	while ((found = cli::next_option(argc, argv.data(), kShortOptions, kLongOptions, &element))
		!= -1) {
		switch (found) {
			// The '-' that begins kShortOptions makes getopt_long hand over each argument that is
			// no option as option 1, so files and options may be mixed and the files keep their
			// order.
			case 1:
				start.files.push_back(absolute_path(optarg, cwd));
				break;
			case 'h':
				invocation->mode = Invocation::kHelp;
				// Ends the reading at once: "--help --bogus" shows the help, while "--bogus
				// --help" fails on the unknown option first.
				return B_OK;
			case cli::kVersionOption:
				invocation->mode = Invocation::kVersion;
				return B_OK;
			case 'd':
				start.addOnDirectories.push_back(absolute_path(optarg, cwd));
				break;
			case 'a':
				start.addOns.push_back(absolute_path(optarg, cwd));
				break;
			case 'o':
				if (strcmp(optarg, "null") != 0 && strcmp(optarg, "pulse") != 0) {
					*why =
						"--output takes \"null\" or \"pulse\", not \"" + std::string(optarg) + "\"";
					return B_BAD_VALUE;
				}
				// A later --output replaces an earlier one, whereas directories, add-ons and files
				// add up.
				start.output = optarg;
				break;
			case 'l':
				start.liveEncoder = true;
				break;
			case 'f':
				start.foreground = true;
				break;
			// Reported apart from an unknown option because of the ':' after the '-' in
			// kShortOptions.
			case ':':
				*why = "the option " + written_option(element) + " needs a value";
				return B_BAD_VALUE;
			default:
				*why = "unknown option " + written_option(element);
				return B_BAD_VALUE;
		}
	}
	// What follows a "--" is left unread by getopt_long, so a file named "-odd.wav" can be given
	// as "-- -odd.wav".
	for (int i = optind; i < argc; i++)
		start.files.push_back(absolute_path(argv[i], cwd));
	return B_OK;
}

} // namespace

std::string absolute_path(const std::string& path, const std::string& cwd)
{
	// An empty path stays empty instead of turning into the directory itself. Nothing is
	// normalized: "../a.wav" seen from "/home/u" becomes "/home/u/../a.wav".
	if (path.empty() || path[0] == '/' || cwd.empty())
		return path;
	return cwd + "/" + path;
}

status_t parse_command_line(const std::vector<std::string>& arguments, const std::string& cwd,
	Invocation* invocation, std::string* why)
{
	*invocation = Invocation();
	// With an option in front no word is taken as a command: "-l next" opens the window and plays
	// a file called "next".
	if (!arguments.empty() && arguments[0].rfind('-', 0) != 0) {
		status_t status = parse_command(arguments, cwd, &invocation->command, why);
		if (status == B_OK) {
			// Set only on success. After a failure the mode is still kStart, so callers must look
			// at the status before the mode.
			invocation->mode = Invocation::kCommand;
			return B_OK;
		}
		if (status != B_NAME_NOT_FOUND)
			return status;
	}
	return read_start_options(arguments, cwd, invocation, why);
}

} // namespace player
