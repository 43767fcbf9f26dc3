// overhear-follow: hosts the Songtrail add-on and feeds it what another
// player plays, a player on the D-Bus session bus (MPRIS) or MPD, so that
// the songs a person hears in the player they use are logged.

#include "FollowApp.h"
#include "CommandLine.h"
#include "HostName.h"
#include "RemoteControl.h"
#include "mpd/MpdSource.h"
#include "mpris/MprisSource.h"
#include "linux/SignalWatcher.h"

#include <app/AppResources.h>
#include <app/Roster.h>
#include <support/Errors.h>

#include <OverhearVersion.h>
#include <ProgramSupport.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

OVERHEAR_APP_RESOURCES(.signature = follow::kFollowSignature,
	.type = "application/x-vnd.Be-elfexecutable", .flags = B_SINGLE_LAUNCH | B_BACKGROUND_APP,
	.appVersion = {OVERHEAR_VERSION_MAJOR, OVERHEAR_VERSION_MIDDLE, OVERHEAR_VERSION_MINOR,
		B_FINAL_VERSION, 0, "overhear-follow " OVERHEAR_VERSION,
		"overhear-follow: logs what another player plays."});

namespace {

constexpr char kUsage[] =
	"Usage: overhear-follow [--addon PATH]... [--player NAME] [--ignore-player NAME]...\n"
	"                       [--mpd[=ADDRESS] [--music-dir DIR]]\n"
	"       overhear-follow configure ID NAME=VALUE... [--cancel]\n"
	"Hosts the Songtrail add-on and feeds it the track another player plays, so\n"
	"that the songs played there are logged. \"configure\" sets the settings of an\n"
	"add-on the running follower has open (Songtrail: qvx-Songtrail maxsongs=100).\n"
	"\n"
	"  --addon PATH       load this add-on (again for more); default: the installed\n"
	"                     Songtrail\n"
	"  --player NAME      follow the MPRIS player org.mpris.MediaPlayer2.NAME;\n"
	"                     default: every MPRIS player\n"
	"  --ignore-player NAME\n"
	"                     never follow org.mpris.MediaPlayer2.NAME or its\n"
	"                     instances (again for more), even when it alone plays\n"
	"  --mpd[=ADDRESS]    follow MPD too, at HOST[:PORT] or a socket path;\n"
	"                     default: $MPD_HOST and $MPD_PORT, as mpc uses them.\n"
	"                     \"--mpd ADDRESS\" takes the next word too when it is a\n"
	"                     socket path, has a port or a dot, or is localhost\n"
	"  --music-dir DIR    MPD's music directory (default: asked from MPD, which\n"
	"                     tells it over its local socket only)\n"
	"  -h, --help         show this help and exit\n"
	"      --version      show the version and exit\n"
	"\n"
	"Settings: $XDG_CONFIG_HOME/overhear/overhear-follow/add-ons/.\n"
	"For tests: $OVERHEAR_FOLLOW_LONGEST_WAIT_MS replaces the two minutes a track\n"
	"of unknown or long length plays before it counts.\n"
	"Exit status: 0 stopped by a signal (configure: done), 1 failed, 2 usage error,\n"
	"3 configure found no follower running.\n";

enum : int {
	kAddOnOption = 'a',
	kPlayerOption = 'p',
	kIgnorePlayerOption = 'i',
	kMpdOption = 'm',
	kMusicDirOption = 'd',
};

// A port of 0 means that none was named and leaves the choice to MpdSource's default.
struct MpdAddress {
	std::string host;
	unsigned port = 0;
};

// HOST, HOST:PORT, a socket path, or "@name" for an abstract socket.
bool parse_mpd_address(const std::string& text, MpdAddress* address)
{
	// The whole text is the host until a port is found, so each early return below leaves a usable
	// address.
	address->host = text;
	address->port = 0;
	// Paths and abstract names may contain colons, so they are never split. Empty text is valid
	// too and comes from a bare "--mpd".
	if (text.empty() || text[0] == '/' || text[0] == '@')
		return true;
	// "localhost:6600" has one colon and splits into "localhost" and 6600. In "fe80::1" the first
	// and last colons differ and no ']' precedes the last one, so the text stays whole.
	size_t colon = text.rfind(':');
	// An IPv6 address has colons of its own; only "[addr]:port" names a port.
	if (colon == std::string::npos || (text.find(':') != colon && text[colon - 1] != ']'))
		return true;
	std::string port = text.substr(colon + 1);
	char* end;
	unsigned long value = strtoul(port.c_str(), &end, 10);
	// "host:" fails on the empty port, "host:66x" on the leftover 'x' and "host:70000" on the
	// range. Zero is refused because it already stands for no port.
	if (port.empty() || *end != '\0' || value == 0 || value > 65535)
		return false;
	address->host = text.substr(0, colon);
	address->port = static_cast<unsigned>(value);
	return true;
}

// Whether the word after a bare --mpd is its address: one that names a
// socket, a port, a dotted name or address, or localhost. Anything else (a
// single-word name, say) is left as an operand, which the follower takes
// none of, so a mistyped word is said rather than looked up as a host.
bool looks_like_mpd_address(const char* word)
{
	std::string_view text(word);
	return !text.empty() && text[0] != '-'
		&& (text[0] == '/' || text.find_first_of(":.@") != std::string_view::npos
			|| text == "localhost");
}

// The test setting OVERHEAR_FOLLOW_LONGEST_WAIT_MS, when it is set: false
// when it is no number of milliseconds.
bool read_longest_wait(bigtime_t* wait)
{
	const char* text = getenv("OVERHEAR_FOLLOW_LONGEST_WAIT_MS");
	if (text == nullptr)
		return true;
	char* end;
	unsigned long long value = strtoull(text, &end, 10);
	if (text[0] < '0' || text[0] > '9' || *end != '\0' || value == 0 || value > 24ULL * 3600 * 1000)
		return false;
	*wait = static_cast<bigtime_t>(value) * 1000;
	return true;
}

// "configure ID NAME=VALUE...", handed to the running follower.
int configure(const cli::Program& program, int argc, char** argv)
{
	std::vector<std::string> words(argv + 1, argv + argc);
	BMessage command;
	std::string why;
	if (player::parse_configure(words, &command, &why) != B_OK)
		return program.UsageError("%s", why.c_str());
	return player::send_to_host(&command, {follow::kFollowSignature, "overhear-follow",
		"the follower", "no follower is running"});
}

} // namespace

int main(int argc, char** argv)
{
	cli::Program program("overhear-follow", kUsage, cli::Program::UsageHint::kTryHelpForMore);
	if (argc >= 2 && strcmp(argv[1], "configure") == 0)
		return configure(program, argc, argv);
	follow::FollowOptions options;
	std::string player;
	std::vector<std::string> ignored;
	bool mpd = false;
	std::string mpdAddress;
	// The word after a bare --mpd, when it was not taken as its address.
	const char* afterBareMpd = nullptr;
	std::string musicDirectory;
	std::vector<const char*> operands;
	std::optional<int> done = program.ReadOptions(
		argc, argv, "",
		{{"addon", required_argument, nullptr, kAddOnOption},
			{"player", required_argument, nullptr, kPlayerOption},
			{"ignore-player", required_argument, nullptr, kIgnorePlayerOption},
			{"mpd", optional_argument, nullptr, kMpdOption},
			{"music-dir", required_argument, nullptr, kMusicDirOption}},
		[&](int found) {
			switch (found) {
				case kAddOnOption:
					options.addOns.emplace_back(optarg);
					break;
				case kPlayerOption:
					player = optarg;
					break;
				case kIgnorePlayerOption:
					ignored.emplace_back(optarg);
					break;
				case kMpdOption:
					mpd = true;
					afterBareMpd = nullptr;
					if (optarg != nullptr)
						mpdAddress = optarg;
					else if (optind < argc && looks_like_mpd_address(argv[optind]))
						mpdAddress = argv[optind++];
					else {
						mpdAddress.clear();
						afterBareMpd = optind < argc ? argv[optind] : nullptr;
					}
					break;
				case kMusicDirOption:
					musicDirectory = optarg;
					break;
			}
		},
		&operands);
	if (done)
		return *done;
	if (!operands.empty() && operands.front() == afterBareMpd)
		return program.UsageError("unexpected argument '%s' (for an MPD address, write --mpd=%s)",
			operands.front(), operands.front());
	if (!operands.empty())
		return program.UsageError("unexpected argument '%s'", operands.front());
	for (const std::string& name : ignored) {
		if (name.empty())
			return program.UsageError("--ignore-player needs a player's name");
		if (name == player)
			return program.UsageError("'%s' is both followed and ignored", name.c_str());
	}
	if (!mpd && !musicDirectory.empty())
		return program.UsageError("--music-dir goes with --mpd");
	MpdAddress address;
	if (mpd && !parse_mpd_address(mpdAddress, &address))
		return program.UsageError("'%s' is no MPD address (HOST[:PORT] or a socket path)",
			mpdAddress.c_str());
	if (!musicDirectory.empty() && musicDirectory[0] != '/')
		return program.UsageError("the music directory must be an absolute path");
	if (!read_longest_wait(&options.longestWait))
		return program.UsageError(
			"OVERHEAR_FOLLOW_LONGEST_WAIT_MS must be a number of milliseconds, 1 to 86400000");
	options.sources.push_back(std::make_unique<follow::MprisSource>(player, std::move(ignored)));
	if (mpd)
		options.sources.push_back(
			std::make_unique<follow::MpdSource>(address.host, address.port, musicDirectory));

	player::set_host_name("overhear-follow");
	if (be_roster->IsRunning(follow::kFollowSignature)) {
		program.Error("a follower is already running");
		return cli::kExitFailed;
	}
	player::block_stop_signals();
	auto application = std::make_unique<follow::FollowApp>(std::move(options));
	if (application->InitCheck() != B_OK) {
		program.Error("cannot start: %s", strerror_status(application->InitCheck()));
		return cli::kExitFailed;
	}
	player::SignalWatcher watcher(be_app_messenger);
	application->Run();
	int status = application->ExitStatus();
	// Destroyed while the watcher still bounds a stop: closing waits for the
	// add-ons.
	application.reset();
	return status;
}
