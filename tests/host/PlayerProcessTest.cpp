// The player run as a program in the test's machine directory, hosting the
// real Songtrail add-on and playing short WAV and FLAC files.

#include <app/AppDefs.h>
#include <app/Clipboard.h>
#include <app/Message.h>
#include <app/Messenger.h>
#include <app/Roster.h>
#include <kernel/OS.h>
#include <private/app/RosterPrivate.h>
#include <support/Errors.h>
#include <support/TypeConstants.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "ProcessRun.h"
#include "SongFiles.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::kPlayerSignature;
using testing_support::ProcessResult;
using testing_support::run_process;
using testing_support::run_program;
using testing_support::SongFormat;
using testing_support::tag_song;
using testing_support::wait_for_condition;
using testing_support::write_song;
namespace fs = std::filesystem;

const char* const kAddOnID = "qvx-Songtrail";

void write_audio(const std::string& path, SongFormat format, double seconds)
{
	// ASSERT_TRUE returns from this helper only, which is why it must be void; the calling test
	// goes on after a failure here.
	std::string why;
	ASSERT_TRUE(write_song(path, seconds, format, &why)) << path << ": " << why;
}

void set_attributes(const std::string& path, const char* artist, const char* album,
	const char* title, int32 track)
{
	std::string why;
	ASSERT_TRUE(tag_song(path, {artist, album, title, track}, &why)) << path << ": " << why;
}

ProcessResult run_player(const std::vector<std::string>& arguments)
{
	// Each call is a separate process that inherits this one's environment. With a player running,
	// commands such as "next" or "status" act on that player, and the exit status tells how it
	// went.
	return run_program(SOUNDPLAY_PATH, arguments, 30s);
}

bool player_running()
{
	// This asks the roster, not a process handle, so it also sees a player that the test did not
	// start itself. A process that has started but not yet registered does not count.
	return be_roster->IsRunning(kPlayerSignature);
}

std::string settings_path()
{
	// XDG_CONFIG_HOME must be set: a std::string cannot be made from the null pointer getenv gives
	// otherwise.
	return std::string(getenv("XDG_CONFIG_HOME")) + "/overhear/SoundPlay/add-ons/" + kAddOnID
		+ ".settings";
}

BMessage stored_settings()
{
	std::ifstream in(settings_path(), std::ios::binary);
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	BMessage settings;
	// The result of Unflatten is not passed on. With no file there are no bytes, and callers
	// supply their own fallback, such as the second argument of GetInt32.
	settings.Unflatten(bytes.data(), bytes.size());
	return settings;
}

// The number of records in the stored log.
int32 stored_log_count()
{
	BMessage log;
	type_code type;
	int32 count = 0;
	// The records are the entries of one field, "logitem", in a message nested under "log", so the
	// field's entry count is the number of songs. A missing log or field counts as 0, which lets
	// callers poll before the first save.
	if (stored_settings().FindMessage("log", &log) != B_OK
		|| log.GetInfo("logitem", &type, &count) != B_OK)
		return 0;
	return count;
}

// The messenger the add-on published, if any.
bool published_messenger(BMessenger* messenger)
{
	BClipboard clipboard("overhear");
	// The clipboard's data may be read only while it is locked. The messenger is copied out to the
	// caller before Unlock, and the early return needs no Unlock because the lock was not gained.
	if (!clipboard.Lock())
		return false;
	bool found = clipboard.Data() != nullptr
		&& clipboard.Data()->FindMessenger("messenger", messenger) == B_OK;
	clipboard.Unlock();
	return found;
}

// The titles of the add-on's log, newest first, asked across processes.
std::vector<std::string> logged_titles()
{
	std::vector<std::string> titles;
	BMessenger logger;
	if (!published_messenger(&logger))
		return titles;
	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier("logitem");
	BMessage reply;
	// The timeouts are in microseconds: one second to deliver, two for the reply. No publication
	// and no answer both give an empty list, so callers wait for the titles they expect instead of
	// asking once.
	if (logger.SendMessage(&request, &reply, 1000000, 2000000) != B_OK)
		return titles;
	BMessage record;
	for (int32 i = 0; reply.FindMessage("result", i, &record) == B_OK; i++) {
		const char* title = "";
		record.FindString("title", &title);
		// The title points into the record, which the next FindMessage overwrites, so the text is
		// copied into the vector first.
		titles.emplace_back(title);
	}
	return titles;
}

// A running player in the foreground, stopped at the end of the test.
class RunningPlayer {
public:
	explicit RunningPlayer(std::vector<std::string> arguments)
	{
		// In the foreground the child process is the player itself, so Process() gives the pid to
		// kill and the exit status to check. The caller's arguments follow these fixed ones.
		arguments.insert(arguments.begin(), {SOUNDPLAY_PATH, "--foreground", "--output", "null"});
		fProcess = std::make_unique<ChildProcess>(arguments);
		// Commands sent before the player is in the roster would find no player. EXPECT is used
		// because the ASSERT macros return, which a constructor does not allow.
		EXPECT_TRUE(wait_for_condition([] { return player_running(); }, 10s));
	}
	~RunningPlayer()
	{
		// A test may have quit or killed the player already, so only a live one is stopped.
		// Waiting for the roster to forget it keeps a player started next from being confused with
		// this one.
		if (fProcess->IsRunning())
			fProcess->Stop(5s);
		wait_for_condition([] { return !player_running(); }, 5s);
	}
	ChildProcess& Process() { return *fProcess; }

private:
	std::unique_ptr<ChildProcess> fProcess;
};

class PlayerProcessTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The settings lie outside the temporary directory and would outlive a test. A log left
		// there would be loaded by the next player and spoil the counts of songs.
		fs::remove(settings_path());
		fDirectory = fs::path(fTemp.Path());
	}

	std::string File(const char* name) const { return (fDirectory / name).string(); }
	std::vector<std::string> WithAddOn(std::vector<std::string> files) const
	{
		// With no files the player starts with the add-on and an empty command line playlist;
		// titles it then reports can only come from stored settings or later commands.
		files.insert(files.begin(), {"--addon", SONGTRAIL_PATH});
		return files;
	}

	testing_support::TempDir fTemp;
	fs::path fDirectory;
	testing_support::Watchdog fWatchdog{60s, "player process test"};
};

TEST_F(PlayerProcessTest, CommandLineAnswersWithExitStatuses)
{
	ProcessResult help = run_player({"--help"});
	EXPECT_EQ(help.exitCode, 0);
	EXPECT_NE(help.out.find("Usage: SoundPlay"), std::string::npos);

	// Status 2 means the command line itself is wrong: an unknown option, a missing value, an
	// unknown output or a setting without "=". Status 3 means a proper command that found no
	// player running. Both must also say something on standard error.
	const std::vector<std::pair<std::vector<std::string>, int>> cases = {
		{{"--bogus"}, 2},
		{{"--addon"}, 2},
		{{"--output"}, 2},
		{{"--output", "speakers"}, 2},
		{{"addon", "open"}, 2},
		{{"configure", "x", "novalue"}, 2},
		{{"next"}, 3},
		{{"status"}, 3},
	};
	for (const auto& [arguments, status] : cases) {
		ProcessResult result = run_player(arguments);
		EXPECT_EQ(result.exitCode, status) << arguments[0];
		EXPECT_FALSE(result.err.empty()) << arguments[0];
	}
}

TEST_F(PlayerProcessTest, LogsSongsWithTheirAttributesAtHalfTheirLength)
{
	write_audio(File("first.wav"), SongFormat::kWav, 0.4);
	set_attributes(File("first.wav"), "An Artist", "An Album", "Wave Title", 3);
	// Tagged by an independent tool, copied into attributes by ohtag.
	write_audio(File("second.flac"), SongFormat::kFlac, 0.4);
	ProcessResult tagged =
		run_process({"metaflac", "--set-tag=ARTIST=Flac Artist", "--set-tag=ALBUM=Flac Album",
			"--set-tag=TITLE=Flac Title", "--set-tag=TRACKNUMBER=12", File("second.flac")});
	ASSERT_EQ(tagged.exitCode, 0) << tagged.err;
	ASSERT_EQ(run_process({OHTAG_PATH, File("second.flac")}).exitCode, 0);

	RunningPlayer player(WithAddOn({File("first.wav"), File("second.flac")}));
	ASSERT_TRUE(wait_for_condition([] { return logged_titles().size() == 2; }, 5s));
	// The log is newest first, so the song played second leads.
	EXPECT_EQ(logged_titles(), (std::vector<std::string>{"Flac Title", "Wave Title"}));
	// After the last entry playback stops.
	ASSERT_TRUE(wait_for_condition(
		[] { return run_player({"status"}).out.find("state: stopped") != std::string::npos; }, 5s));
}

TEST_F(PlayerProcessTest, NextAndPreviousRestartTheWait)
{
	write_audio(File("long.wav"), SongFormat::kWav, 3.0);
	write_audio(File("short.wav"), SongFormat::kWav, 0.4);
	RunningPlayer player(WithAddOn({File("long.wav"), File("short.wav")}));
	// long.wav would be logged after 1.5 s, half of its 3 s. The step must come before that, which
	// drops its wait; short.wav, due after 0.2 s, is then the only title.
	ASSERT_EQ(run_player({"next"}).exitCode, 0);
	ASSERT_TRUE(wait_for_condition([] { return logged_titles().size() == 1; }, 5s));
	// The file has no title attribute, so its name is logged instead.
	EXPECT_EQ(logged_titles(), std::vector<std::string>{"short.wav"});

	// The clock is read before the command starts, so the time measured includes the whole wait.
	// The bound of 1.4 s stays a little under the 1.5 s expected.
	bigtime_t back = system_time();
	ASSERT_EQ(run_player({"previous"}).exitCode, 0);
	ASSERT_TRUE(wait_for_condition([] { return logged_titles().size() == 2; }, 5s));
	// Half of three seconds, counted from the step back.
	EXPECT_GE(system_time() - back, 1400000);
	EXPECT_EQ(logged_titles().front(), "long.wav");
	// long.wav is the first entry, so there is nothing to step back to and the command fails.
	EXPECT_EQ(run_player({"previous"}).exitCode, 1);
}

TEST_F(PlayerProcessTest, SettingsSurviveACleanStopAndAKill)
{
	write_audio(File("kept.wav"), SongFormat::kWav, 0.4);
	write_audio(File("late.wav"), SongFormat::kWav, 0.4);
	{
		RunningPlayer player(WithAddOn({File("kept.wav")}));
		ASSERT_TRUE(wait_for_condition([] { return logged_titles().size() == 1; }, 5s));
		ASSERT_EQ(run_player({"quit"}).exitCode, 0);
		EXPECT_EQ(player.Process().Wait(10s), 0);
	}
	{
		// This player is given no songs, so the title it reports must have been read from the
		// settings the first one stored.
		RunningPlayer player(WithAddOn({}));
		ASSERT_TRUE(wait_for_condition([] { return !logged_titles().empty(); }, 5s));
		EXPECT_EQ(logged_titles(), std::vector<std::string>{"kept.wav"});

		ASSERT_EQ(run_player({"play", File("late.wav")}).exitCode, 0);
		ASSERT_TRUE(wait_for_condition([] { return logged_titles().size() == 2; }, 5s));
		bigtime_t logged = system_time();
		// SIGKILL leaves the player no chance to save on its way out, so the test kills it only
		// once both records are in the file. Polling for 6 s, longer than the 5 s allowed, lets a
		// slightly late save show up in the next check.
		ASSERT_TRUE(wait_for_condition([] { return stored_log_count() == 2; }, 6s));
		EXPECT_LE(system_time() - logged, 5000000);
		kill(player.Process().Pid(), SIGKILL);
		player.Process().Wait(5s);
	}
	RunningPlayer player(WithAddOn({}));
	ASSERT_TRUE(wait_for_condition([] { return logged_titles().size() == 2; }, 5s));
	EXPECT_EQ(logged_titles(), (std::vector<std::string>{"late.wav", "kept.wav"}));
}

TEST_F(PlayerProcessTest, UnreadableSettingsAreSetAside)
{
	fs::create_directories(fs::path(settings_path()).parent_path());
	// The temporary stream closes at the end of the statement, so the text is in the file before
	// the player starts.
	std::ofstream(settings_path()) << "not a flattened message";
	RunningPlayer player(WithAddOn({}));
	// The add-on's ID in the status shows that it was loaded, so by now its settings have been
	// tried.
	ASSERT_TRUE(wait_for_condition(
		[] { return run_player({"status"}).out.find(kAddOnID) != std::string::npos; }, 5s));
	bool setAside = false;
	for (const auto& entry : fs::directory_iterator(fs::path(settings_path()).parent_path())) {
		// What follows "corrupt-" is not known to the test, so the file is found by its prefix;
		// rfind from position 0 matches only at the start of the name.
		if (entry.path().filename().string().rfind(std::string(kAddOnID) + ".settings.corrupt-", 0)
			== 0) {
			setAside = true;
			std::ifstream in(entry.path());
			std::string text((std::istreambuf_iterator<char>(in)),
				std::istreambuf_iterator<char>());
			EXPECT_EQ(text, "not a flattened message");
			// The directory is not a temporary one of this test, so a file left here could be
			// found by a later run.
			fs::remove(entry.path());
		}
	}
	EXPECT_TRUE(setAside);
	EXPECT_TRUE(logged_titles().empty());
}

TEST_F(PlayerProcessTest, ConfigureTypesIntoTheAddOnsView)
{
	RunningPlayer player(WithAddOn({}));
	ProcessResult configured =
		run_player({"configure", kAddOnID, "maxsongs=45", "destination=" + File("out.txt")});
	ASSERT_EQ(configured.exitCode, 0) << configured.err;
	// There is no polling here: the new value must be on disk when the command returns.
	EXPECT_EQ(stored_settings().GetInt32("maxsongs", 0), 45);

	// The cancelled 7 must not be stored. The value is read again after the quit below, so a save
	// on exit that let the 7 through would show as well.
	EXPECT_EQ(run_player({"configure", kAddOnID, "maxsongs=7", "--cancel"}).exitCode, 0);
	EXPECT_EQ(run_player({"configure", kAddOnID, "nosuchfield=1"}).exitCode, 1);
	EXPECT_EQ(run_player({"configure", "no-such-addon", "maxsongs=1"}).exitCode, 1);
	ASSERT_EQ(run_player({"quit"}).exitCode, 0);
	EXPECT_EQ(player.Process().Wait(10s), 0);
	EXPECT_EQ(stored_settings().GetInt32("maxsongs", 0), 45);
}

TEST_F(PlayerProcessTest, ClosingAnAddOnEmptiesTheClipboardAndKeepsPlaying)
{
	RunningPlayer player(WithAddOn({}));
	BMessenger published;
	ASSERT_TRUE(wait_for_condition([&] { return published_messenger(&published); }, 5s));
	ASSERT_EQ(run_player({"addon", "close", kAddOnID}).exitCode, 0);
	// Checked once without waiting: the publication must be gone when the close command returns.
	EXPECT_FALSE(published_messenger(&published));
	ProcessResult status = run_player({"status"});
	EXPECT_EQ(status.exitCode, 0);
	EXPECT_NE(status.out.find("add-ons: 0"), std::string::npos);
	// Closing an add-on that is not open fails, and so does opening one that is open already; in
	// between, the same add-on can be opened again.
	EXPECT_EQ(run_player({"addon", "close", kAddOnID}).exitCode, 1);
	EXPECT_EQ(run_player({"addon", "open", SONGTRAIL_PATH}).exitCode, 0);
	EXPECT_EQ(run_player({"addon", "open", SONGTRAIL_PATH}).exitCode, 1);
}

TEST_F(PlayerProcessTest, TheLiveEncoderWindowAnswersTitleScripting)
{
	RunningPlayer player({"--live-encoder"});
	// The messenger looks up the running application by signature, so it is made after
	// RunningPlayer has seen the player in the roster.
	BMessenger application(kPlayerSignature);
	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier("Title");
	// Specifiers are resolved from the last one added: first window 0 of the application, then the
	// title of that window. Swapping the two lines would ask for a different thing.
	request.AddSpecifier("Window", int32(0));
	BMessage reply;
	ASSERT_EQ(application.SendMessage(&request, &reply, 1000000, 2000000), B_OK);
	EXPECT_STREQ(reply.GetString("result", ""), "Live Encoder");
	ASSERT_EQ(run_player({"live-encoder", "close"}).exitCode, 0);
	BMessage count(B_COUNT_PROPERTIES);
	count.AddSpecifier("Window");
	ASSERT_EQ(application.SendMessage(&count, &reply, 1000000, 2000000), B_OK);
	// The fallback of -1 tells a reply without a result from a true count of 0.
	EXPECT_EQ(reply.GetInt32("result", -1), 0);
}

TEST_F(PlayerProcessTest, TheAddOnFileAsksThePlayerToOpenIt)
{
	// The launched player looks in its default add-on directory.
	fs::path addOns = fs::path(getenv("XDG_DATA_HOME")) / "overhear" / "add-ons";
	fs::create_directories(addOns);
	fs::copy_file(SONGTRAIL_PATH, addOns / "Songtrail", fs::copy_options::overwrite_existing);
	auto addOnOpen = [] { return run_player({"status"}).out.find(kAddOnID) != std::string::npos; };
	{
		RunningPlayer player({"--addon-dir", addOns.string()});
		// The add-on file is run as a program here; it finds the player running and has it open
		// the add-on.
		ASSERT_EQ(run_process({SONGTRAIL_PATH}).exitCode, 0);
		EXPECT_TRUE(wait_for_condition(addOnOpen, 5s));
	}
	// The first player is gone by now, so the add-on file has to get one launched. The registry
	// entry ties the signature to the program under test.
	ASSERT_EQ(BPrivate::registry_set(kPlayerSignature, SOUNDPLAY_PATH), B_OK);
	ASSERT_EQ(run_process({SONGTRAIL_PATH}).exitCode, 0);
	EXPECT_TRUE(wait_for_condition([] { return player_running(); }, 10s));
	EXPECT_TRUE(wait_for_condition(addOnOpen, 5s));
	// The launched player is not held by a RunningPlayer, so nothing else would stop it at the end
	// of the test.
	EXPECT_EQ(run_player({"quit"}).exitCode, 0);
	EXPECT_TRUE(wait_for_condition([] { return !player_running(); }, 10s));
}

} // namespace

TEST_F(PlayerProcessTest, PlaysAnM3UPlaylistAndHoldsTheWaitWhilePaused)
{
	// Long enough that the pause lands inside the first entry even when
	// starting the player and the commands before it are slow.
	write_audio(File("one.wav"), SongFormat::kWav, 4.0);
	write_audio(File("two.wav"), SongFormat::kWav, 0.4);
	{
		std::ofstream list(File("list.m3u"));
		// The list mixes line endings, comment lines, a blank line, a name relative to the list's
		// directory and an absolute path. Two entries must come of it, the relative one shown with
		// its full path.
		list << "#EXTM3U\r\n#EXTINF:1,One\r\none.wav\r\n\n" << File("two.wav") << "\n";
	}
	RunningPlayer player(WithAddOn({File("list.m3u")}));
	ProcessResult status = run_player({"status"});
	EXPECT_NE(status.out.find("playlist 0: 2 entries"), std::string::npos) << status.out;
	EXPECT_NE(status.out.find(File("one.wav")), std::string::npos) << status.out;

	ASSERT_EQ(run_player({"pause"}).exitCode, 0);
	EXPECT_NE(run_player({"status"}).out.find("state: paused"), std::string::npos);
	EXPECT_EQ(run_player({"pause"}).exitCode, 1);
	// Paused, the first entry neither ends nor advances.
	bigtime_t pausedAt = system_time();
	// The asterisk marks the current entry. Success here is the wait running out: for 1.5 s the
	// mark must stay on entry 1.
	EXPECT_FALSE(wait_for_condition(
		[] { return run_player({"status"}).out.find("* 1 ") == std::string::npos; }, 1500ms));
	ASSERT_EQ(run_player({"resume"}).exitCode, 0);
	ASSERT_TRUE(wait_for_condition([] { return logged_titles().size() == 2; }, 15s));
	EXPECT_GE(system_time() - pausedAt, 1500000);
	EXPECT_EQ(logged_titles(), (std::vector<std::string>{"two.wav", "one.wav"}));
}

// The sound server of the tests never answers: the player says so once and
// plays silently in real time, and the add-on logs the song as always;
// "output = null" in the player's settings or --output null ask for silence
// and need no word about it. A file libsndfile cannot read is skipped with
// a line in plain words.
TEST_F(PlayerProcessTest, WithoutASoundServerItSaysSoOnceAndPlaysSilently)
{
	write_audio(File("song.wav"), SongFormat::kWav, 1.5);
	// The start of an MP4 file, as an M4A song begins.
	std::ofstream(File("song.m4a"), std::ios::binary)
		<< std::string("\0\0\0\x20"
					   "ftypM4A \0\0\0\0M4A mp42isom\0\0\0\0",
			   32);
	const fs::path settings =
		fs::path(getenv("XDG_CONFIG_HOME")) / "overhear" / "SoundPlay" / "SoundPlay.conf";
	// A server that takes the connection and never answers: the socket
	// listens, nothing accepts.
	const std::string silent = File("silent.socket");
	int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(listener, 0);
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	ASSERT_LT(silent.size(), sizeof(address.sun_path));
	// The copy adds no terminating null. The zeroed address supplies it, and the strict size check
	// above leaves room for it.
	silent.copy(address.sun_path, silent.size());
	ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
	// The kernel completes connections into this backlog without an accept, so a client connects
	// and then waits for an answer that does not come.
	ASSERT_EQ(listen(listener, 8), 0);
	// This is a copy because the setenv calls below may invalidate the pointer getenv gave; the
	// old value is needed again at the end.
	const std::string nobody = getenv("PULSE_SERVER");
	struct Case {
		const char* what;
		std::vector<std::string> options;
		const char* setting; // nullptr: no settings file
		std::string server;
		size_t lines; // "no sound server answers" on standard error
		const char* reason;
	};
	// Two rows set the option against the settings file, and the option wins both times: "pulse"
	// over a stored "null" tries the server and reports it, "null" over a stored "pulse" stays
	// quiet.
	const std::vector<Case> cases = {
		{"chosen by what answers", {}, nullptr, nobody, 1, "Connection refused"},
		{"a server that never answers", {}, nullptr, "unix:" + silent, 1,
			"(no answer within 2 seconds); playing without sound\n"},
		{"asked for the server", {"--output", "pulse"}, "output = null\n", nobody, 1, ""},
		{"the setting", {}, "# silent here\noutput = null\n", "unix:" + silent, 0, ""},
		{"the option", {"--output", "null"}, "output = pulse\n", nobody, 0, ""},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		// The player inherits the environment when it starts, so the server has to be set before
		// the launch.
		setenv("PULSE_SERVER", test.server.c_str(), 1);
		// Each round starts with an empty log; otherwise the count of 1 at the end of the round
		// would include songs of the rounds before.
		fs::remove(settings_path());
		fs::remove(settings);
		if (test.setting != nullptr) {
			fs::create_directories(settings.parent_path());
			std::ofstream(settings) << test.setting;
		}
		std::vector<std::string> argv = {SOUNDPLAY_PATH, "--foreground"};
		argv.insert(argv.end(), test.options.begin(), test.options.end());
		argv.insert(argv.end(), {"--addon", SONGTRAIL_PATH, File("song.m4a"), File("song.wav")});
		bigtime_t started = system_time();
		// run_process returns only when the player has ended, so it runs on its own thread while
		// this one sends commands. The lambda copies argv, and should an ASSERT leave the test
		// early, the future's destructor still waits for the run.
		auto run = std::async(std::launch::async, [argv] { return run_process(argv, 30s); });
		ASSERT_TRUE(wait_for_condition([] { return player_running(); }, 10s));
		// The song's 1.5 s are shown in whole seconds, cut to 0:01.
		EXPECT_TRUE(wait_for_condition(
			[] { return run_player({"status"}).out.find(" / 0:01\n") != std::string::npos; }));
		EXPECT_TRUE(wait_for_condition(
			[] { return run_player({"status"}).out.find("state: stopped") != std::string::npos; },
			10s));
		// Silent, but in real time.
		EXPECT_GE(system_time() - started, 1500000);
		// The player stays up after its last entry, so it must be told to quit before run.get()
		// can return.
		EXPECT_EQ(run_player({"quit"}).exitCode, 0);
		ProcessResult result = run.get();
		EXPECT_EQ(result.exitCode, 0) << result.err;
		size_t lines = 0;
		// Each search starts one past the last match, so repeated messages are counted, even two
		// on one line.
		for (size_t at = result.err.find("no sound server answers"); at != std::string::npos;
			 at = result.err.find("no sound server answers", at + 1))
			lines++;
		EXPECT_EQ(lines, test.lines) << result.err;
		EXPECT_NE(result.err.find(test.reason), std::string::npos) << result.err;
		EXPECT_NE((result.out + result.err)
					  .find("skipping " + File("song.m4a")
						  + ": it is not in a format the player can play (WAV, AIFF, FLAC, Ogg "
							"Vorbis, Opus or MP3)\n"),
			std::string::npos)
			<< result.err;
		// Read after the player has exited, so its last save is done. The skipped file adds no
		// record; the silent song adds one.
		EXPECT_EQ(stored_log_count(), 1);
	}
	// The environment belongs to the whole test process, so later tests would otherwise inherit
	// the last case's server.
	setenv("PULSE_SERVER", nobody.c_str(), 1);
	close(listener);
	fs::remove(settings);
}
