/*
 * Runs the programs of a follower test for real and reads back what they logged. SessionBus and
 * FollowHarness each point an environment variable at a private place, and child processes inherit
 * it, so both objects must exist before the processes meant to use them start. Report runs the
 * client once; ReportWithSongs repeats that until songs_in finds enough songs. The destructors end
 * the child processes before they put the environment back.
 */
#include "FollowHarness.h"

#include "ProcessRun.h"
#include "ReportSchema.h"

#include <app/Roster.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::kServerSignature;
using testing_support::run_process;
using testing_support::wait_for_condition;

namespace follow_testing {

namespace {

constexpr const char kFollowSignature[] = "application/x-vnd.overhear-follow";

std::string two_digits(int value)
{
	char text[16];
	snprintf(text, sizeof(text), "%02d", value);
	return text;
}

// Goes over the input once, so the ampersand of an entity it has just added is not escaped again.
std::string escaped(const std::string& text)
{
	std::string out;
	for (char c : text) {
		switch (c) {
			case '&':
				out += "&amp;";
				break;
			case '<':
				out += "&lt;";
				break;
			case '>':
				out += "&gt;";
				break;
			default:
				out += c;
		}
	}
	return out;
}

} // namespace

SessionBus::SessionBus()
	: SessionBus("")
{
}

SessionBus::SessionBus(const std::string& path)
{
	std::string socket = path.empty() ? fDirectory / "bus" : path;
	const char* old = getenv("DBUS_SESSION_BUS_ADDRESS");
	fOldAddress = old != nullptr ? old : "";
	fAddress = "unix:path=" + socket;
	fDaemon = std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon", "--session",
		"--address=" + fAddress, "--nofork", "--nopidfile"});
	// The daemon makes the socket file itself, so the file's appearance is the sign that it has
	// come up.
	fUp = fDaemon->Started()
		&& wait_for_condition([&] { return std::filesystem::exists(socket); }, 10s);
	setenv("DBUS_SESSION_BUS_ADDRESS", fAddress.c_str(), 1);
}

SessionBus::~SessionBus()
{
	fDaemon.reset();
	if (fOldAddress.empty())
		unsetenv("DBUS_SESSION_BUS_ADDRESS");
	else
		setenv("DBUS_SESSION_BUS_ADDRESS", fOldAddress.c_str(), 1);
}

FollowHarness::FollowHarness()
{
	const char* config = getenv("XDG_CONFIG_HOME");
	fOldConfig = config != nullptr ? config : "";
	setenv("XDG_CONFIG_HOME", fConfig.Path().c_str(), 1);
}

FollowHarness::~FollowHarness()
{
	if (fFollower != nullptr)
		StopFollower();
	fServer.reset();
	// A variable that was unset comes back set but empty, which XDG programs are to treat alike.
	setenv("XDG_CONFIG_HOME", fOldConfig.c_str(), 1);
}

bool FollowHarness::StartServer()
{
	fServer = std::make_unique<
		testing_support::RosterProcess>(std::vector<std::string>{OVERHEAR_SERVER_PATH},
		kServerSignature);
	return fServer->Up();
}

bool FollowHarness::StartFollower(const std::vector<std::string>& options,
	const std::string& errors)
{
	std::vector<std::string> argv{OVERHEAR_FOLLOW_PATH, "--addon", SONGTRAIL_PATH};
	argv.insert(argv.end(), options.begin(), options.end());
	// The shell takes the follower's path as $0 and its options as "$@", and the file's name from
	// ERRORS, so none of them needs quoting. The exec puts the follower in the shell's place under
	// the same process id, so the signal from StopFollower reaches the follower itself.
	if (!errors.empty())
		argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2> \"$ERRORS\""});
	if (!errors.empty())
		setenv("ERRORS", errors.c_str(), 1);
	fFollower = std::make_unique<ChildProcess>(argv);
	return wait_for_condition([] { return be_roster->IsRunning(kFollowSignature); }, 10s);
}

testing_support::ProcessResult FollowHarness::FollowerCommand(const std::vector<std::string>& words)
{
	std::vector<std::string> argv{OVERHEAR_FOLLOW_PATH};
	argv.insert(argv.end(), words.begin(), words.end());
	return testing_support::run_process(argv, 70s);
}

bool FollowHarness::FollowerRunning()
{
	return fFollower != nullptr && fFollower->IsRunning();
}

int FollowHarness::StopFollower(std::chrono::milliseconds grace)
{
	fFollower->Stop(grace);
	int status = fFollower->Wait(10s);
	fFollower.reset();
	// The roster may list the follower a little longer than its process lives. Without this wait,
	// a StartFollower right afterwards could take the old entry for the new process.
	wait_for_condition([] { return !be_roster->IsRunning(kFollowSignature); }, 10s);
	return status;
}

std::string FollowHarness::Report()
{
	testing_support::ProcessResult run = run_process({OVERHEAR_CLIENT_PATH}, 15s);
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(run.err, "");
	return run.out;
}

std::string FollowHarness::ReportWithSongs(size_t count, std::chrono::milliseconds limit)
{
	std::string document;
	// Each try goes through Report, so a single failed client run fails the test even if a later
	// one succeeds. When the limit passes, the last document is returned, so callers check the
	// count themselves.
	wait_for_condition(
		[&] {
			document = Report();
			return songs_in(document).size() >= count;
		},
		limit);
	return document;
}

void FollowHarness::ExpectValid(const std::string& document)
{
	std::string why;
	EXPECT_TRUE(testing_support::validate_report(REPORT_SCHEMA_PATH, document, &why))
		<< why << "\n"
		<< document.substr(0, 4096);
}

std::string FollowHarness::Song(const std::string& name, double seconds,
	const testing_support::SongTags& tags)
{
	std::string path = fDirectory / name;
	std::string why;
	EXPECT_TRUE(testing_support::write_tagged_song(path, testing_support::TaggedFormat::kFlac,
		seconds, tags, &why))
		<< why;
	return path;
}

std::vector<std::string> songs_in(const std::string& document)
{
	std::vector<std::string> songs;
	for (size_t at = document.find("<song>"); at != std::string::npos;) {
		size_t end = document.find("</song>", at);
		if (end == std::string::npos)
			break;
		// 7 is the length of the closing tag, which stays in the piece.
		songs.push_back(document.substr(at, end + 7 - at));
		at = document.find("<song>", end);
	}
	return songs;
}

// Starts at the attribs element, so tests search for it inside a song and leave what comes before
// uncompared. A track of 4 shows as 04.
std::string tagged_song_xml(const testing_support::SongTags& tags)
{
	return "<attribs><title>" + escaped(tags.title) + "</title><artist>" + escaped(tags.artist)
		+ "</artist><album>" + escaped(tags.album) + "</album><track>" + two_digits(tags.track)
		+ "</track></attribs></song>";
}

} // namespace follow_testing
