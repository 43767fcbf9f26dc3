// The errors of the player as a user meets them: exit statuses and the words
// on standard error of the real program, a first start that can play
// nothing, quit followed at once by another command, and where the output
// of a player that went to the background goes.

#include <app/Roster.h>
#include <kernel/OS.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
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
using testing_support::read_file;
using testing_support::run_process;
using testing_support::run_program;
using testing_support::SongFormat;
using testing_support::wait_for_condition;
namespace fs = std::filesystem;

ProcessResult run_player(const std::vector<std::string>& arguments)
{
	return run_program(SOUNDPLAY_PATH, arguments, 30s);
}

bool player_running()
{
	return be_roster->IsRunning(kPlayerSignature);
}

// Where file descriptor `fd` of process `pid` leads.
std::string fd_target(pid_t pid, int fd)
{
	std::error_code error;
	return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error)
		.string();
}

// The lines of /proc/PID/status that start with one of `keys`.
std::string status_lines(pid_t pid, const std::vector<std::string>& keys)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string lines;
	std::string line;
	while (std::getline(in, line)) {
		for (const std::string& key : keys) {
			if (line.rfind(key, 0) == 0)
				lines += line + "\n";
		}
	}
	return lines;
}

struct Case {
	std::vector<std::string> arguments;
	int exitCode;
	std::string errorWords;
};

class PlayerErrorsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::string why;
		ASSERT_TRUE(write_song(fTemp / "song.wav", 3.0, SongFormat::kWav, &why)) << why;
	}
	void TearDown() override
	{
		// A player that went to the background was started by this test.
		team_id left = be_roster->TeamFor(kPlayerSignature);
		if (left > 0) {
			run_player({"quit"});
			if (be_roster->TeamFor(kPlayerSignature) == left)
				kill(left, SIGKILL);
		}
	}

	void Expect(const std::vector<Case>& cases)
	{
		for (const Case& c : cases) {
			std::string label = testing::PrintToString(c.arguments);
			ProcessResult result = run_player(c.arguments);
			EXPECT_FALSE(result.timedOut) << label;
			EXPECT_EQ(result.exitCode, c.exitCode) << label << ": " << result.err;
			EXPECT_NE(result.err.find(c.errorWords), std::string::npos)
				<< label << ": " << result.err;
		}
	}

	std::string Song() const { return fTemp / "song.wav"; }

	testing_support::TempDir fTemp;
	testing_support::Watchdog fWatchdog{120s, "player errors test"};
};

TEST_F(PlayerErrorsTest, AFirstStartThatCannotStartSaysWhyAndLeavesNoPlayer)
{
	Expect({
		{{"/nonexistent.flac"}, 1, "SoundPlay: skipping /nonexistent.flac: it does not exist\n"},
		{{"/nonexistent.flac"}, 1, "SoundPlay: nothing to play"},
		{{Song() + "/inside.flac"}, 1,
			"skipping " + Song() + "/inside.flac: a part of its path is not a directory\n"},
		{{fTemp.Path()}, 1,
			"skipping " + fTemp.Path().string() + ": it is a directory, not a regular file\n"},
		{{"/nonexistent.m3u"}, 1,
			"SoundPlay: cannot read the playlist /nonexistent.m3u: it does not exist\n"},
		{{"--foreground", "/nonexistent.flac"}, 1, "nothing to play"},
		{{"--addon", "/nonexistent/Songtrail", Song()}, 1,
			"cannot open the add-on /nonexistent/Songtrail"},
		{{"--addon=/nonexistent/Songtrail"}, 1, "cannot open the add-on /nonexistent/Songtrail"},
		{{"-fa", "/nonexistent/Songtrail"}, 1, "cannot open the add-on /nonexistent/Songtrail"},
	});
	EXPECT_FALSE(player_running());
}

TEST_F(PlayerErrorsTest, UsageErrorsAndMissingPlayersHaveTheirOwnStatus)
{
	Expect({
		{{"--bogus"}, 2, "SoundPlay: unknown option --bogus"},
		{{"-fx"}, 2, "unknown option -x"},
		{{"--addon"}, 2, "the option --addon needs a value"},
		{{"addon", "open"}, 2, "use \"addon open PATH|ID\""},
		{{"configure", "qvx-Songtrail", "maxsongs=abc"}, 2,
			"maxsongs takes a whole number from 0 to 2147483647, not \"abc\""},
		{{"configure", "qvx-Songtrail", "maxsongs=2147483648"}, 2, "whole number"},
		{{"configure", "qvx-Songtrail", "maxsongs=-1"}, 2, "whole number"},
		// Refused only when it is no count: this one goes to the player.
		{{"configure", "qvx-Songtrail", "maxsongs=2147483647"}, 3, "no player is running"},
		{{"status"}, 3, "no player is running"},
		{{"quit"}, 3, "no player is running"},
	});
	ProcessResult version = run_player({"--version"});
	EXPECT_EQ(version.exitCode, 0);
	EXPECT_EQ(version.out.rfind("SoundPlay (Overhear) ", 0), 0u) << version.out;
	ProcessResult help = run_player({"--help"});
	EXPECT_NE(help.out.find("--addon=PATH"), std::string::npos);
}

TEST_F(PlayerErrorsTest, TheRunningPlayerRefusesTheSameRequests)
{
	ChildProcess player({SOUNDPLAY_PATH, "--foreground", "--addon", SONGTRAIL_PATH, Song()});
	ASSERT_TRUE(wait_for_condition(player_running, 10s));
	{
		std::ofstream list(fTemp / "list.m3u");
		list << "http://radio.example/live\nfile://" << fTemp.Path().string()
			 << "/song%2Ewav\nfile:///bad%zz.wav\n";
	}
	Expect({
		{{"/nonexistent.flac"}, 1, "nothing to play"},
		{{"--addon", "/nonexistent/Songtrail"}, 1, "cannot open the add-on"},
		{{"configure", "qvx-Songtrail", "maxsongs=abc"}, 2, "whole number"},
		{{"play", fTemp / "list.m3u"}, 0, "streams are not played"},
		{{"play", fTemp / "list.m3u"}, 0, "malformed %-escape"},
	});
	// Warnings never reach standard output.
	ProcessResult played = run_player({"play", fTemp / "list.m3u", "/nonexistent.flac"});
	EXPECT_EQ(played.exitCode, 0);
	EXPECT_EQ(played.out, "playing 1 entry\n");
	EXPECT_NE(played.err.find("skipping /nonexistent.flac"), std::string::npos) << played.err;
	ProcessResult status = run_player({"status"});
	EXPECT_NE(status.out.find("playlist 0: 1 entry\n"), std::string::npos) << status.out;
	EXPECT_EQ(run_player({"quit"}).exitCode, 0);
	EXPECT_EQ(player.Wait(10s), 0);
}

TEST_F(PlayerErrorsTest, QuitReturnsOnceThePlayerIsGone)
{
	for (int round = 0; round < 20; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		ChildProcess player({SOUNDPLAY_PATH, "--foreground", "--addon", SONGTRAIL_PATH, Song()});
		ASSERT_TRUE(wait_for_condition(player_running, 10s));
		ProcessResult quit = run_player({"quit"});
		ASSERT_EQ(quit.exitCode, 0) << quit.err;
		// Gone when quit returns, not some time later: no roster entry, and
		// the process has exited (all that is left waits for this test to
		// reap it).
		EXPECT_FALSE(player_running());
		EXPECT_EQ(status_lines(player.Pid(), {"State:", "Threads:"}),
			"State:\tZ (zombie)\nThreads:\t1\n");
		ProcessResult status = run_player({"status"});
		EXPECT_EQ(status.exitCode, 3) << status.err;
		EXPECT_EQ(status.err, "SoundPlay: no player is running\n");
		EXPECT_EQ(player.Wait(10s), 0);
	}
}

TEST_F(PlayerErrorsTest, InTheBackgroundStandardErrorStaysWhereTheCallerSentIt)
{
	// Add-ons are not loaded from a directory anyone may write: a warning
	// the running player itself prints, later, on its standard error.
	fs::path open = fTemp.Path() / "open";
	fs::create_directory(open);
	fs::permissions(open, fs::perms::all);
	std::string log = fTemp / "err.log";
	// Standard output stays run_process's pipe; it returns only once the
	// player let go of it.
	ProcessResult start =
		run_process({"sh", "-c", "log=$1; shift; exec \"$@\" 2>\"$log\"", "sh", log, SOUNDPLAY_PATH,
						"--addon-dir", open.string(), Song(), "/nonexistent.flac"},
			30s);
	ASSERT_FALSE(start.timedOut);
	ASSERT_EQ(start.exitCode, 0) << read_file(log);
	EXPECT_EQ(start.out, "playing 1 entry\n");
	EXPECT_NE(read_file(log).find("SoundPlay: skipping /nonexistent.flac"), std::string::npos);

	team_id team = be_roster->TeamFor(kPlayerSignature);
	ASSERT_GT(team, 0);
	EXPECT_EQ(fd_target(team, STDOUT_FILENO), "/dev/null");
	EXPECT_EQ(fd_target(team, STDERR_FILENO), log);
	EXPECT_EQ(run_player({"addon", "open", "qvx-Songtrail"}).exitCode, 1);
	EXPECT_TRUE(wait_for_condition(
		[&] {
			return read_file(log).find(
					   "SoundPlay: not loading add-ons from " + open.string() + ": ")
				!= std::string::npos;
		},
		5s))
		<< read_file(log);
	EXPECT_EQ(run_player({"quit"}).exitCode, 0);
	EXPECT_FALSE(player_running());
}

TEST_F(PlayerErrorsTest, InTheBackgroundATerminalIsLetGo)
{
	int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	ASSERT_GE(master, 0);
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	std::string terminal = ptsname(master);
	// Held here too, so that what the player wrote stays readable.
	int held = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
	ASSERT_GE(held, 0);
	std::string song = Song();
	ChildProcess start([&] {
		int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
		dup2(slave, STDOUT_FILENO);
		dup2(slave, STDERR_FILENO);
		execl(SOUNDPLAY_PATH, SOUNDPLAY_PATH, song.c_str(), "/nonexistent.flac",
			static_cast<char*>(nullptr));
		return 127;
	});
	ASSERT_EQ(start.Wait(20s), 0);
	team_id team = be_roster->TeamFor(kPlayerSignature);
	ASSERT_GT(team, 0);
	EXPECT_EQ(fd_target(team, STDOUT_FILENO), "/dev/null");
	EXPECT_EQ(fd_target(team, STDERR_FILENO), "/dev/null");

	// The start was reported on the terminal before it was let go.
	std::string shown;
	pollfd readable = {master, POLLIN, 0};
	while (poll(&readable, 1, 0) > 0) {
		char buffer[4096];
		ssize_t got = read(master, buffer, sizeof(buffer));
		if (got <= 0)
			break;
		shown.append(buffer, got);
	}
	EXPECT_NE(shown.find("playing 1 entry"), std::string::npos) << shown;
	EXPECT_NE(shown.find("skipping /nonexistent.flac"), std::string::npos) << shown;
	EXPECT_EQ(run_player({"quit"}).exitCode, 0);
	close(held);
	close(master);
}

} // namespace
