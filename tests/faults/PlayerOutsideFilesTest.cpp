// The real player with the real add-on against what a path from outside
// can be instead of a song, a playlist or a settings file (a FIFO, a link to
// a device), against settings and add-on directories that another user could
// write, and without a home directory; and how it ends on a stop signal then.

#include "ChildProcess.h"
#include "ProcessRun.h"
#include "SongFiles.h"
#include "TestSupport.h"
#include "TitledSong.h"

#include <app/Clipboard.h>
#include <app/Message.h>
#include <app/Messenger.h>
#include <app/Roster.h>
#include <kernel/OS.h>
#include <private/app/RosterPrivate.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::count_of;
using testing_support::kPlayerSignature;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::run_program;
using testing_support::wait_for_condition;
using testing_support::Watchdog;
using testing_support::write_titled_song;
namespace fs = std::filesystem;

const char* const kAddOnID = "qvx-Songtrail";
// "Within a few seconds": the player's own grace is 5 s; the rest is room
// for a loaded machine.
constexpr bigtime_t kStopLimit = 10 * 1000 * 1000;

fs::path settings_directory()
{
	return fs::path(getenv("XDG_CONFIG_HOME")) / "overhear" / "SoundPlay" / "add-ons";
}

std::string settings_path()
{
	return (settings_directory() / (std::string(kAddOnID) + ".settings")).string();
}

// The titles of the add-on's log, newest first, asked across processes.
std::vector<std::string> logged_titles()
{
	std::vector<std::string> titles;
	BMessenger logger;
	{
		BClipboard clipboard("overhear");
		if (!clipboard.Lock())
			return titles;
		bool found = clipboard.Data() != nullptr
			&& clipboard.Data()->FindMessenger("messenger", &logger) == B_OK;
		clipboard.Unlock();
		if (!found)
			return titles;
	}
	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier("logitem");
	BMessage reply;
	if (logger.SendMessage(&request, &reply, 1000000, 2000000) != B_OK)
		return titles;
	BMessage record;
	for (int32 i = 0; reply.FindMessage("result", i, &record) == B_OK; i++)
		titles.emplace_back(record.GetString("title", ""));
	return titles;
}

bool add_on_loaded()
{
	return run_process({SOUNDPLAY_PATH, "status"}, 10s).out.find(kAddOnID) != std::string::npos;
}

ProcessResult player_command(const std::vector<std::string>& arguments)
{
	return run_program(SOUNDPLAY_PATH, arguments, 10s);
}

// A player in the foreground with the add-on, whose standard error is kept;
// Terminate() ends it with SIGTERM.
class Player {
public:
	explicit Player(std::vector<std::string> arguments, bool withAddOn = true)
	{
		std::vector<std::string> argv = {SOUNDPLAY_PATH, "--foreground", "--output", "null"};
		if (withAddOn)
			argv.insert(argv.end(), {"--addon", SONGTRAIL_PATH});
		argv.insert(argv.end(), arguments.begin(), arguments.end());
		fRun = std::async(std::launch::async, [argv] { return run_process(argv, 40s); });
		EXPECT_TRUE(wait_for_condition([] { return be_roster->IsRunning(kPlayerSignature); }, 10s));
		if (withAddOn) {
			EXPECT_TRUE(wait_for_condition(add_on_loaded, 10s));
		}
	}
	~Player()
	{
		if (fRun.valid())
			Terminate();
	}

	// What the player printed, and in `took` how long it took to end after
	// the signal.
	ProcessResult Terminate(bigtime_t* took = nullptr)
	{
		team_id team = be_roster->TeamFor(kPlayerSignature);
		bigtime_t start = system_time();
		if (team > 0)
			kill(team, SIGTERM);
		ProcessResult result = fRun.get();
		if (took != nullptr)
			*took = system_time() - start;
		wait_for_condition([] { return !be_roster->IsRunning(kPlayerSignature); }, 5s);
		return result;
	}

private:
	std::future<ProcessResult> fRun;
};

class PlayerOutsideFilesTest : public ::testing::Test {
protected:
	void SetUp() override { fs::remove_all(settings_directory()); }
	void TearDown() override { fs::remove_all(settings_directory()); }

	testing_support::TempDir fFiles;
	Watchdog fWatchdog{150s, "player outside files test"};
};

TEST_F(PlayerOutsideFilesTest, FifosAndDevicesNeitherFreezeNorAbortThePlayer)
{
	const std::string next = fFiles / "next.wav";
	write_titled_song(next, "Next");
	const std::string first = fFiles / "first.wav";
	write_titled_song(first, "First", 20.0);
	const std::string victim = fFiles / "victim.wav";
	const std::string fifo = fFiles / "fifo.wav";
	const std::string fifoList = fFiles / "fifo.m3u";
	const std::string zeroList = fFiles / "zero.m3u";
	const std::string settings = settings_path();

	auto makeFifo = [](const std::string& path) {
		fs::remove(path);
		ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
	};
	auto linkToZero = [](const std::string& path) {
		fs::remove(path);
		fs::create_symlink("/dev/zero", path);
	};
	struct Case {
		const char* what;
		std::function<void()> beforeStart;
		std::vector<std::string> started;
		std::function<void()> whilePlaying;
		std::vector<std::string> command;
		std::string said; // once, by the player or in the command's answer
	};
	const std::string notRegularFifo = ": it is a FIFO, not a regular file";
	const std::string notRegularDevice = ": it is a character device, not a regular file";
	const Case cases[] = {
		{"a listed song replaced by a FIFO", [&] { write_titled_song(victim, "Victim"); },
			{first, victim, next}, [&] { makeFifo(victim); }, {"next"},
			"skipping " + victim + notRegularFifo},
		{"play fifo.wav", [&] { makeFifo(fifo); }, {}, nullptr, {"play", fifo, next},
			"skipping " + fifo + notRegularFifo},
		{"a playlist that is a FIFO", [&] { makeFifo(fifoList); }, {}, nullptr,
			{"play", fifoList, next}, "cannot read the playlist " + fifoList + notRegularFifo},
		{"a playlist linked to /dev/zero", [&] { linkToZero(zeroList); }, {}, nullptr,
			{"play", zeroList, next}, "cannot read the playlist " + zeroList + notRegularDevice},
		{"a FIFO at the settings path",
			[&] {
				fs::create_directories(settings_directory());
				makeFifo(settings);
			},
			{next}, nullptr, {}, settings + " cannot be read (it is a FIFO, not a regular file)"},
		{"the settings path linked to /dev/zero",
			[&] {
				fs::create_directories(settings_directory());
				linkToZero(settings);
			},
			{next}, nullptr, {},
			settings + " cannot be read (it is a character device, not a regular file)"},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		fs::remove_all(settings_directory());
		test.beforeStart();
		if (testing::Test::HasFatalFailure())
			return;

		std::string told;
		ProcessResult run;
		bigtime_t took = 0;
		{
			Player player(test.started);
			if (test.whilePlaying != nullptr)
				test.whilePlaying();
			if (!test.command.empty()) {
				ProcessResult answer = player_command(test.command);
				EXPECT_EQ(answer.exitCode, 0) << answer.out << answer.err;
				told = answer.out + answer.err;
			}
			// The next song still plays and is logged.
			EXPECT_TRUE(wait_for_condition(
				[] { return logged_titles() == std::vector<std::string>{"Next"}; }, 10s));
			run = player.Terminate(&took);
		}
		EXPECT_LT(took, kStopLimit) << "the player outlived its SIGTERM";
		EXPECT_EQ(run.exitCode, 0) << run.err;
		EXPECT_EQ(count_of(told + run.err, test.said), 1u) << told << run.err;
		// The stop saved the log: a regular settings file holding the song.
		EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(settings)));
		EXPECT_NE(read_file(settings).find("Next"), std::string::npos);
	}
}

TEST_F(PlayerOutsideFilesTest, AnAddOnThatNeverReturnsDoesNotOutliveTheStopSignals)
{
	struct Case {
		const char* what;
		std::vector<int> signals;
		std::string said;
	};
	const Case cases[] = {
		{"SIGTERM", {SIGTERM},
			"SoundPlay: not stopped 5 s after the stop signal; exiting without "
			"saving what was not saved yet\n"},
		{"SIGINT", {SIGINT},
			"SoundPlay: not stopped 5 s after the stop signal; exiting without "
			"saving what was not saved yet\n"},
		// Two kinds, so that the second is not merged into the first.
		{"SIGTERM, then SIGINT", {SIGTERM, SIGINT},
			"SoundPlay: a second stop signal; exiting "
			"without saving what was not saved yet\n"},
	};
	const std::string mark = fFiles / "loaded";
	setenv("OVERHEAR_STUCK_ADDON_MARK", mark.c_str(), 1);
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		fs::remove(mark);
		std::vector<std::string> argv = {SOUNDPLAY_PATH, "--foreground", "--output", "null",
			"--addon", STUCK_ADDON_PATH};
		auto run = std::async(std::launch::async, [argv] { return run_process(argv, 40s); });
		team_id team = -1;
		EXPECT_TRUE(wait_for_condition(
			[&] {
				team = be_roster->TeamFor(kPlayerSignature);
				return team > 0 && fs::exists(mark);
			},
			10s));
		bigtime_t start = system_time();
		for (int signal : test.signals)
			kill(team, signal);
		ProcessResult result = run.get();
		EXPECT_LT(system_time() - start, kStopLimit) << "the player outlived its stop signal";
		EXPECT_EQ(result.exitCode, 1) << result.err;
		EXPECT_EQ(count_of(result.err, test.said), 1u) << result.err;
		wait_for_condition([] { return !be_roster->IsRunning(kPlayerSignature); }, 5s);
	}
	unsetenv("OVERHEAR_STUCK_ADDON_MARK");
}

TEST_F(PlayerOutsideFilesTest, AnAddOnThatHandsBackNoSettingsKeepsItsStoredFile)
{
	const std::string stored = (settings_directory() / "overhear-test-stuck.settings").string();
	fs::create_directories(settings_directory());
	BMessage old('sett');
	old.AddString("kept", "yes");
	std::string oldBytes;
	ASSERT_EQ(old.Flatten(&oldBytes), B_OK);
	std::ofstream(stored, std::ios::binary) << oldBytes;

	const std::string mark = fFiles / "loaded";
	setenv("OVERHEAR_STUCK_ADDON_MARK", mark.c_str(), 1);
	setenv("OVERHEAR_STUCK_ADDON_SILENT", "1", 1);
	ProcessResult run;
	{
		Player player({"--addon", STUCK_ADDON_PATH}, false);
		EXPECT_TRUE(wait_for_condition([&] { return fs::exists(mark); }, 10s));
		// The quit takes the settings back once more.
		EXPECT_EQ(player_command({"quit"}).exitCode, 0);
		run = player.Terminate();
	}
	unsetenv("OVERHEAR_STUCK_ADDON_SILENT");
	unsetenv("OVERHEAR_STUCK_ADDON_MARK");
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(count_of(run.err,
				  "SoundPlay: cannot save the settings of add-on overhear-test-stuck to " + stored
					  + ": it handed back none (it is busy, or they are too large for one "
						"message); "
						"the old file stays\n"),
		1u)
		<< run.err;
	EXPECT_EQ(read_file(stored), oldBytes);
}

// Makes `directory` writable by others or hands it to user 65534; false when
// that cannot be done here (changing the owner needs root).
bool open_to_others(const fs::path& directory, bool otherOwner)
{
	if (otherOwner)
		return geteuid() == 0 && chown(directory.c_str(), 65534, 65534) == 0;
	return chmod(directory.c_str(), 0777) == 0;
}

TEST_F(PlayerOutsideFilesTest, SettingsAndAddOnsInDirectoriesOthersControlAreNotLoaded)
{
	// A stored log such as whoever controls the directory could forge.
	std::string forgedBytes;
	{
		const std::string song = fFiles / "forged.wav";
		write_titled_song(song, "Forged");
		Player player({song});
		ASSERT_TRUE(
			wait_for_condition([] { return logged_titles() == std::vector<std::string>{"Forged"}; },
				10s));
		player.Terminate();
		forgedBytes = read_file(settings_path());
		ASSERT_NE(forgedBytes.find("Forged"), std::string::npos);
	}

	const fs::path addOns = fFiles.Path() / "add-ons";
	struct Case {
		const char* what;
		bool otherOwner;
		std::string reason; // how the refusal names the directory
	};
	const Case cases[] = {
		{"mode 0777", false, " can be written by other users (mode 0777)"},
		{"owned by user 65534", true, " belongs to user 65534, not to user 0"},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		fs::remove_all(settings_directory());
		fs::create_directories(settings_directory());
		std::ofstream(settings_path(), std::ios::binary) << forgedBytes;
		fs::remove_all(addOns);
		fs::create_directories(addOns);
		fs::copy_file(SONGTRAIL_PATH, addOns / "Songtrail");
		if (!open_to_others(settings_directory(), test.otherOwner)
			|| !open_to_others(addOns, test.otherOwner)) {
			std::cout << "[  SKIPPED ] " << test.what << ": needs root\n";
			continue;
		}

		ProcessResult run;
		{
			Player player({"--addon-dir", addOns.string()}, false);
			ProcessResult open = player_command({"addon", "open", kAddOnID});
			EXPECT_EQ(open.exitCode, 1) << "an add-on was loaded from " << addOns;
			ProcessResult byPath = player_command({"addon", "open", SONGTRAIL_PATH});
			EXPECT_EQ(byPath.exitCode, 0) << byPath.out << byPath.err;
			EXPECT_TRUE(wait_for_condition(add_on_loaded, 10s));
			EXPECT_TRUE(logged_titles().empty()) << "the forged log was loaded";
			run = player.Terminate();
		}
		EXPECT_EQ(run.exitCode, 0) << run.err;
		EXPECT_EQ(count_of(run.err,
					  "SoundPlay: not loading add-ons from " + addOns.string() + ": "
						  + addOns.string() + test.reason + "\n"),
			1u)
			<< run.err;
		EXPECT_EQ(count_of(run.err,
					  "SoundPlay: not loading the settings of add-on qvx-Songtrail: "
						  + settings_directory().string() + test.reason
						  + "; starting it with its defaults\n"),
			1u)
			<< run.err;
		EXPECT_EQ(read_file(settings_path()), forgedBytes) << "the refused directory was written";
	}
}

// A player run as user `uid` (root only) with the environment `setUp` makes,
// in a machine directory of that user's; what it printed lands in files.
class PlayerAsUser {
public:
	PlayerAsUser(uid_t uid, std::function<void()> setUp, const std::string& song)
		: fDirectory(MakeDirectory(uid))
	{
		std::string machine = fDirectory + "/machine";
		mkdir(machine.c_str(), 0700);
		chown(machine.c_str(), uid, uid);
		std::string songCopy = fDirectory + "/song.wav";
		fs::copy_file(song, songCopy);
		chown(songCopy.c_str(), uid, uid);
		std::string out = fDirectory + "/out";
		std::string err = fDirectory + "/err";
		// The lambda runs in the child, so its changes to the environment and the user do not
		// reach the test. It copies what it captures.
		fProcess = std::make_unique<ChildProcess>([=] {
			// With these three gone the player has to work out its directories from the home
			// directory, which setUp() then takes away.
			unsetenv("XDG_CONFIG_HOME");
			unsetenv("XDG_DATA_HOME");
			unsetenv("XDG_RUNTIME_DIR");
			setenv("OVERHEAR_MACHINE_DIR", machine.c_str(), 1);
			setUp();
			// The dup2() copies do not inherit O_CLOEXEC, so descriptors 0, 1 and 2 survive
			// execl() while the ones opened here are closed.
			int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
			int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
			int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
			// The groups must be changed before setuid(): once the process is no longer root it
			// may not change them. A failure here gives exit code 126 and a failed execl() gives
			// 127, so neither can pass for the 0 the test expects.
			if (outFd < 0 || errFd < 0 || null < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0
				|| dup2(null, 0) < 0 || setgroups(0, nullptr) != 0 || setgid(uid) != 0
				|| setuid(uid) != 0)
				return 126;
			execl(SOUNDPLAY_PATH, SOUNDPLAY_PATH, "--foreground", "--output", "null", "--addon",
				SONGTRAIL_PATH, songCopy.c_str(), static_cast<char*>(nullptr));
			return 127;
		});
	}
	~PlayerAsUser()
	{
		// The process object goes first, then the directory its output lands in. The error code
		// keeps remove_all() from throwing out of a destructor, which would end the test program.
		fProcess.reset();
		std::error_code ignored;
		fs::remove_all(fDirectory, ignored);
	}

	std::string Out() const { return read_file(fDirectory + "/out"); }
	std::string Err() const { return read_file(fDirectory + "/err"); }
	ChildProcess& Process() { return *fProcess; }

private:
	// Outside the test's own private directory, which that user cannot
	// enter.
	static std::string MakeDirectory(uid_t uid)
	{
		// mkdtemp() writes the chosen name over the X's in place, so `pattern` holds the real path
		// afterwards. The directory is made with mode 0700, so the user can enter it only after
		// the chown().
		std::string pattern = (fs::temp_directory_path() / "overhear-test-user-XXXXXX").string();
		if (mkdtemp(pattern.data()) == nullptr)
			return std::string();
		chown(pattern.c_str(), uid, uid);
		return pattern;
	}

	std::string fDirectory;
	std::unique_ptr<ChildProcess> fProcess;
};

// What the player used to fall back to without a home.
const char* const kSharedFallbacks[] = {"/tmp/.config/overhear", "/tmp/.local/share/overhear"};

TEST_F(PlayerOutsideFilesTest, WithoutAHomeNothingSharedIsUsed)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "running the player as another user needs root";
	// A user the password database does not know, so there is no home at all.
	uid_t stranger = 0;
	for (uid_t candidate = 61000; candidate < 61100 && stranger == 0; candidate++) {
		if (getpwuid(candidate) == nullptr)
			stranger = candidate;
	}
	ASSERT_NE(stranger, 0u);
	std::vector<std::string> preexisting;
	for (const char* path : kSharedFallbacks) {
		if (fs::exists(path))
			preexisting.push_back(path);
	}
	const std::string song = fFiles / "song.wav";
	write_titled_song(song, "Homeless");

	struct Case {
		const char* what;
		std::function<void()> setUp;
	};
	const Case cases[] = {
		{"HOME unset", [] { unsetenv("HOME"); }},
		{"HOME empty", [] { setenv("HOME", "", 1); }},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		PlayerAsUser player(stranger, test.setUp, song);
		ASSERT_TRUE(player.Process().Started());
		EXPECT_TRUE(wait_for_condition(
			[&] {
				return player.Out().find("playing 1 entry") != std::string::npos
					|| !player.Process().IsRunning();
			},
			10s))
			<< player.Err();
		bigtime_t start = system_time();
		kill(player.Process().Pid(), SIGTERM);
		EXPECT_EQ(player.Process().Wait(10s), 0) << player.Err();
		EXPECT_LT(system_time() - start, kStopLimit);
		EXPECT_EQ(count_of(player.Err(),
					  "SoundPlay: not loading the settings of add-on "
					  "qvx-Songtrail: the user has no home directory"),
			1u)
			<< player.Err();
		for (const char* path : kSharedFallbacks) {
			if (std::find(preexisting.begin(), preexisting.end(), path) == preexisting.end()) {
				EXPECT_FALSE(fs::exists(path)) << path << " was made";
			}
		}
	}
}

// The launch registry names the program a launch runs: another user who
// could write its directory, or who owns an entry or a link on the way,
// could have the user run anything. Running the Songtrail file as a
// program (it asks the roster to launch the player) and BRoster::Launch
// itself must then run nothing, and the program says once why.
TEST_F(PlayerOutsideFilesTest, ALaunchRegistryOthersControlRunsNothing)
{
	const fs::path registry = fs::path(getenv("XDG_DATA_HOME")) / "overhear" / "registry";
	const std::string key = "application%2fx-vnd.marcone-soundplay";
	const fs::path entry = registry / key;
	const fs::path marker = fFiles.Path() / "planted-ran";
	// What another user plants: a program that leaves a mark when run.
	const fs::path planted = fFiles.Path() / "planted.sh";
	std::ofstream(planted) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
	fs::permissions(planted, fs::perms(0755));
	const bool root = geteuid() == 0;
	const std::string user = std::to_string(geteuid());
	auto ownedByOther = [](const fs::path& path) {
		ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0) << path;
	};
	auto writeEntry = [&](const fs::path& path, fs::perms mode) {
		fs::remove(path);
		std::ofstream(path) << planted.string() << "\n";
		fs::permissions(path, mode);
	};
	// The registry as the user's programs leave it: 0700, entries 0600.
	auto ownRegistry = [&] {
		fs::remove_all(registry);
		ASSERT_EQ(BPrivate::registry_set(kPlayerSignature, planted.c_str()), B_OK);
		ASSERT_EQ(fs::status(registry).permissions(), fs::perms(0700));
		ASSERT_EQ(fs::status(entry).permissions(), fs::perms(0600));
	};
	if (root)
		ownedByOther(planted);

	// Seen to work first: the user's own registry is used, so a mark below
	// means the planted program would have run.
	ownRegistry();
	ProcessResult run = run_process({SONGTRAIL_PATH}, 20s);
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(run.err, "");
	ASSERT_TRUE(wait_for_condition([&] { return fs::exists(marker); }, 10s))
		<< "the own registry was not used";
	fs::remove(marker);

	struct Case {
		const char* what;
		bool needsRoot;
		std::function<void()> make;
		fs::path refused; // the directory or entry that is refused
		std::string reason;
	};
	const fs::path elsewhere = fFiles.Path() / "elsewhere";
	const std::string link = " is a symbolic link that belongs to user 65534, not to user " + user;
	const Case cases[] = {
		{"the directory open to all, the entry planted", false,
			[&] {
				fs::remove_all(registry);
				fs::create_directories(registry);
				fs::permissions(registry, fs::perms(0777));
				writeEntry(entry, fs::perms(0644));
				if (root)
					ownedByOther(entry);
			},
			registry, " can be written by other users (mode 0777)"},
		{"the directory another user's", true,
			[&] {
				fs::remove_all(registry);
				fs::create_directories(registry);
				writeEntry(entry, fs::perms(0644));
				ownedByOther(entry);
				fs::permissions(registry, fs::perms(0755));
				ownedByOther(registry);
			},
			registry, " belongs to user 65534, not to user " + user},
		{"the directory reached through another user's link", true,
			[&] {
				ownRegistry();
				fs::remove_all(elsewhere);
				fs::rename(registry, elsewhere);
				fs::create_directory_symlink(elsewhere, registry);
				ownedByOther(registry);
			},
			registry, link},
		{"an entry of another user's", true,
			[&] {
				ownRegistry();
				ownedByOther(entry);
			},
			entry, " belongs to user 65534, not to user " + user},
		{"an entry others may write", false,
			[&] {
				ownRegistry();
				fs::permissions(entry, fs::perms(0666));
			},
			entry, " can be written by other users (mode 0666)"},
		{"an entry reached through another user's link", true,
			[&] {
				ownRegistry();
				fs::remove(elsewhere.string() + "-entry");
				fs::rename(entry, elsewhere.string() + "-entry");
				fs::create_symlink(elsewhere.string() + "-entry", entry);
				ownedByOther(entry);
			},
			entry, link},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		if (test.needsRoot && !root) {
			std::cout << "[  SKIPPED ] " << test.what << ": needs root\n";
			continue;
		}
		test.make();
		run = run_process({SONGTRAIL_PATH}, 20s);
		EXPECT_EQ(run.exitCode, 0) << run.err;
		const std::string what = test.refused == entry ? "entry " : "";
		EXPECT_EQ(run.err,
			"Songtrail: not using the launch registry " + what + test.refused.string() + ": "
				+ test.refused.string() + test.reason + "\n");
		BMessage request('!int');
		EXPECT_EQ(be_roster->Launch(kPlayerSignature, &request), B_LAUNCH_FAILED_APP_NOT_FOUND);
		// A launch that ran it would have left the mark by now; give a slow
		// one a moment more.
		EXPECT_FALSE(wait_for_condition([&] { return fs::exists(marker); }, 500ms))
			<< "the planted program ran";
		fs::remove(marker);
		fs::remove_all(registry);
	}
	fs::remove_all(registry);
}

} // namespace
