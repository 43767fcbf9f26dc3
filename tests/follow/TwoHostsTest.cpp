// The two hosts of the add-on at once: the stand-in player (SoundPlay with
// the real Songtrail) beside the follower following MPD, each logging songs.
// Each publishes its logger in the clipboard "overhear", which names one;
// whichever quits first, the report goes on showing the other's history, and
// what the follower logs afterwards keeps reaching it.

#include "FollowHarness.h"

#include "ProcessRun.h"
#include "RosterProcess.h"

#include <app/Clipboard.h>
#include <app/Messenger.h>
#include <app/Roster.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using follow_testing::FollowHarness;
using follow_testing::songs_in;
using testing_support::ChildProcess;
using testing_support::kPlayerSignature;
using testing_support::RosterProcess;
using testing_support::run_process;
using testing_support::SongTags;
using testing_support::wait_for_condition;

namespace {

// The titles of the document's songs, newest first.
std::vector<std::string> titles_of(const std::string& document)
{
	std::vector<std::string> titles;
	for (const std::string& song : songs_in(document)) {
		size_t start = song.find("<title>");
		size_t end = song.find("</title>");
		if (start != std::string::npos && end != std::string::npos)
			titles.push_back(song.substr(start + 7, end - start - 7));
	}
	return titles;
}

// The team whose logger the clipboard "overhear" names, or -1.
team_id published_team()
{
	BClipboard clipboard("overhear");
	BMessenger logger;
	if (!clipboard.Lock())
		return -1;
	bool found = clipboard.Data() != nullptr
		&& clipboard.Data()->FindMessenger("messenger", &logger) == B_OK;
	clipboard.Unlock();
	return found ? logger.Team() : -1;
}

uint32 publication_commits()
{
	return BClipboard("overhear").SystemCount();
}

class TwoHostsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fMusic = fHarness.Directory() / "music";
		fSocket = fHarness.Directory() / "mpd.sock";
		std::filesystem::create_directory(fMusic);
		std::string config = fHarness.Directory() / "mpd.conf";
		std::ofstream(config) << "music_directory \"" << fMusic << "\"\n"
							  << "db_file \"" << (fHarness.Directory() / "database") << "\"\n"
							  << "log_file \"" << (fHarness.Directory() / "mpd.log") << "\"\n"
							  << "bind_to_address \"" << fSocket << "\"\n"
							  << "zeroconf_enabled \"no\"\n"
							  << "audio_output {\n  type \"null\"\n  name \"null\"\n}\n";
		fMpd = std::make_unique<ChildProcess>(std::vector<std::string>{"mpd", "--no-daemon", config});
		ASSERT_TRUE(wait_for_condition([&] { return Mpc({"status"}).exitCode == 0; }, 10s));
		ASSERT_TRUE(fHarness.StartServer());
		ASSERT_TRUE(fHarness.StartFollower({"--mpd=" + fSocket}));
	}

	void TearDown() override
	{
		fPlayer.reset();
		fKilledPlayer.reset();
		fMpd.reset();
	}

	testing_support::ProcessResult Mpc(std::vector<std::string> words)
	{
		words.insert(words.begin(), {"mpc", "--host=" + fSocket, "-q"});
		return run_process(words, 15s);
	}

	// Plays one song of two seconds, titled `title`, in MPD (the followed
	// player); the follower logs it after one.
	void Follow(const std::string& title)
	{
		std::string name = title + ".flac";
		std::string made = fHarness.Song(name, 2, SongTags{"Followed", "Album", title, 1});
		std::filesystem::rename(made, fMusic + "/" + name);
		ASSERT_EQ(Mpc({"update", "--wait"}).exitCode, 0);
		ASSERT_EQ(Mpc({"clear"}).exitCode, 0);
		ASSERT_EQ(Mpc({"add", name}).exitCode, 0);
		ASSERT_EQ(Mpc({"play"}).exitCode, 0);
	}

	// The stand-in player with the real add-on, playing songs of two seconds
	// titled `titles` one after the other. Ended by its quit command, or,
	// when `killed`, left to the test to kill.
	void StartPlayer(const std::vector<std::string>& titles, bool killed = false)
	{
		std::vector<std::string> argv{SOUNDPLAY_PATH, "--foreground", "--output", "null",
			"--addon", SONGTRAIL_PATH};
		for (const std::string& title : titles)
			argv.push_back(fHarness.Song(title + ".flac", 2, SongTags{"Played", "Album", title, 1}));
		if (killed) {
			fKilledPlayer = std::make_unique<ChildProcess>(argv);
			ASSERT_TRUE(
				wait_for_condition([] { return be_roster->IsRunning(kPlayerSignature); }, 10s));
			return;
		}
		fPlayer = std::make_unique<RosterProcess>(argv, kPlayerSignature,
			std::vector<std::string>{SOUNDPLAY_PATH, "quit"});
		ASSERT_TRUE(fPlayer->Up());
	}

	team_id PlayerTeam() { return be_roster->TeamFor(kPlayerSignature); }
	team_id FollowerTeam() { return be_roster->TeamFor("application/x-vnd.overhear-follow"); }

	// Asks for reports until the songs are `titles` (newest first) or
	// `limit` passes; the last document, checked to be valid.
	std::string ReportOf(const std::vector<std::string>& titles,
		std::chrono::milliseconds limit = 20s)
	{
		std::string document;
		wait_for_condition(
			[&] {
				document = fHarness.Report();
				return titles_of(document) == titles;
			},
			limit);
		fHarness.ExpectValid(document);
		return document;
	}

	FollowHarness fHarness;
	std::string fMusic;
	std::string fSocket;
	std::unique_ptr<ChildProcess> fMpd;
	std::unique_ptr<RosterProcess> fPlayer;
	std::unique_ptr<ChildProcess> fKilledPlayer;
};

using Titles_t = std::vector<std::string>;

// The host the page says logged the songs, from its HTML.
std::string page_host()
{
	testing_support::ProcessResult page = testing_support::run_program(OVERHEAR_PAGE_PATH, {}, 30s);
	const std::string open = "<dt>Songs logged by</dt><dd>";
	size_t at = page.out.find(open);
	if (at == std::string::npos)
		return "none in: " + page.err;
	at += open.size();
	return page.out.substr(at, page.out.find('<', at) - at);
}

// The player, started second, is what the report shows, also while the
// follower logs (nobody takes it back while it runs). Once the player quits,
// the follower's history is shown again, with what it logged meanwhile,
// and what it logs next.
TEST_F(TwoHostsTest, ThePlayerQuittingFirstLeavesTheFollowersHistoryReported)
{
	testing_support::Watchdog watchdog(120s);
	Follow("F1");
	EXPECT_EQ(titles_of(ReportOf({"F1"})), Titles_t({"F1"}));

	StartPlayer({"P1"});
	EXPECT_EQ(titles_of(ReportOf({"P1"})), Titles_t({"P1"}));
	EXPECT_EQ(published_team(), PlayerTeam());
	EXPECT_EQ(page_host(), "SoundPlay");
	// Logged by the follower while the report shows the player's history.
	Follow("F2");
	EXPECT_FALSE(
		wait_for_condition([&] { return titles_of(fHarness.Report()) != Titles_t({"P1"}); }, 4s))
		<< "the publication changed hands while both ran";

	EXPECT_EQ(fPlayer->End(), 0);
	EXPECT_EQ(titles_of(ReportOf({"F2", "F1"})), Titles_t({"F2", "F1"}))
		<< "the player took the follower's history with it";
	EXPECT_EQ(published_team(), FollowerTeam());
	// The report's applications name only the player, now not running: the
	// page names the host whose history it shows.
	EXPECT_EQ(page_host(), "overhear-follow");
	Follow("F3");
	EXPECT_EQ(titles_of(ReportOf({"F3", "F2", "F1"})), Titles_t({"F3", "F2", "F1"}));
}

// The follower quitting first leaves the player's publication as it is: the
// report goes on showing the player's history, and its next songs.
TEST_F(TwoHostsTest, TheFollowerQuittingFirstLeavesThePlayersHistoryReported)
{
	testing_support::Watchdog watchdog(120s);
	Follow("F1");
	EXPECT_EQ(titles_of(ReportOf({"F1"})), Titles_t({"F1"}));
	// Long enough that the last songs end after the follower has gone.
	StartPlayer({"P1", "P2", "P3"});
	EXPECT_EQ(titles_of(ReportOf({"P1"})), Titles_t({"P1"}));
	team_id player = PlayerTeam();
	ASSERT_EQ(published_team(), player);
	uint32 commits = publication_commits();

	EXPECT_EQ(fHarness.StopFollower(), 0);
	// Not touched on the way out: no commit, the player's logger named.
	EXPECT_EQ(publication_commits(), commits) << "the follower changed the player's publication";
	EXPECT_EQ(published_team(), player);
	EXPECT_EQ(titles_of(ReportOf({"P3", "P2", "P1"})), Titles_t({"P3", "P2", "P1"}));
}

// The follower made second, then quitting, empties the clipboard (it holds
// the follower's own logger): the player, still running, makes its
// publication again, and the report shows the player's history.
TEST_F(TwoHostsTest, APublicationTakenAwayIsMadeAgain)
{
	testing_support::Watchdog watchdog(120s);
	EXPECT_EQ(fHarness.StopFollower(), 0);
	StartPlayer({"P1", "P2", "P3"});
	EXPECT_EQ(titles_of(ReportOf({"P1"})), Titles_t({"P1"}));
	ASSERT_TRUE(fHarness.StartFollower({"--mpd=" + fSocket}));
	Follow("F1");
	EXPECT_EQ(titles_of(ReportOf({"F1"})), Titles_t({"F1"}));

	EXPECT_EQ(fHarness.StopFollower(), 0);
	EXPECT_EQ(titles_of(ReportOf({"P3", "P2", "P1"})), Titles_t({"P3", "P2", "P1"}))
		<< "the player's history was not shown again";
	EXPECT_EQ(published_team(), PlayerTeam());
}

// A player killed with SIGKILL leaves its messenger behind: the follower
// takes the publication back from the dead logger.
TEST_F(TwoHostsTest, ThePublicationOfAKilledHostIsTakenBack)
{
	testing_support::Watchdog watchdog(120s);
	Follow("F1");
	EXPECT_EQ(titles_of(ReportOf({"F1"})), Titles_t({"F1"}));
	StartPlayer({"P1"}, true);
	EXPECT_EQ(titles_of(ReportOf({"P1"})), Titles_t({"P1"}));

	kill(fKilledPlayer->Pid(), SIGKILL);
	fKilledPlayer->Wait(10s);
	EXPECT_EQ(titles_of(ReportOf({"F1"})), Titles_t({"F1"}));
	Follow("F2");
	EXPECT_EQ(titles_of(ReportOf({"F2", "F1"})), Titles_t({"F2", "F1"}));
}

} // namespace
