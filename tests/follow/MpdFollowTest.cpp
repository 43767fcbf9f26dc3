// The follower following MPD run with a private configuration (null output,
// a private music directory, a socket in the test's directory), driven with
// mpc: played songs log with their tags, and MPD restarted under the
// follower is connected to again. An MPD that hangs up after each
// connection is one outage, said once, after the line that says which MPD
// the follower follows.

#include "FakeMpd.h"
#include "FollowHarness.h"

#include "ProcessRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using follow_testing::FakeMpd;
using follow_testing::FollowHarness;
using follow_testing::songs_in;
using follow_testing::tagged_song_xml;
using testing_support::ChildProcess;
using testing_support::run_process;
using testing_support::SongTags;
using testing_support::wait_for_condition;

namespace {

// Gives each test its own harness, music directory and running server. MPD is left to the test,
// which calls Song to make files, StartMpd, then Play.
class MpdFollowTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fMusic = fHarness.Directory() / "music";
		fSocket = fHarness.Directory() / "mpd.sock";
		std::filesystem::create_directory(fMusic);
		std::string config = fHarness.Directory() / "mpd.conf";
		// The temporary stream closes at the end of this statement, so the whole configuration is
		// on disk before MPD reads it.
		std::ofstream(config) << "music_directory \"" << fMusic << "\"\n"
							  << "db_file \"" << (fHarness.Directory() / "database") << "\"\n"
							  << "log_file \"" << (fHarness.Directory() / "mpd.log") << "\"\n"
							  << "bind_to_address \"" << fSocket << "\"\n"
							  << "zeroconf_enabled \"no\"\n"
							  << "audio_output {\n  type \"null\"\n  name \"null\"\n}\n";
		fConfig = config;
		ASSERT_TRUE(fHarness.StartServer());
	}

	void TearDown() override { fMpd.reset(); }

	void StartMpd()
	{
		fMpd =
			std::make_unique<ChildProcess>(std::vector<std::string>{"mpd", "--no-daemon", fConfig});
		// A status that succeeds shows that MPD answers commands, which the mere existence of its
		// socket would not.
		ASSERT_TRUE(wait_for_condition([&] { return Mpc({"status"}).exitCode == 0; }, 10s));
	}

	void StopMpd()
	{
		fMpd->Stop(10s);
		fMpd.reset();
	}

	// The -q keeps mpc from printing the player's status, so a test that needs to read the status
	// runs mpc without this helper.
	testing_support::ProcessResult Mpc(std::vector<std::string> words)
	{
		words.insert(words.begin(), {"mpc", "--host=" + fSocket, "-q"});
		return run_process(words, 15s);
	}

	// The update must finish before add, since MPD adds songs by their name in its database.
	// Clearing first makes the first file position 1 of the queue, which "play 1" relies on later.
	void Play(const std::vector<std::string>& files)
	{
		ASSERT_EQ(Mpc({"update", "--wait"}).exitCode, 0);
		ASSERT_EQ(Mpc({"clear"}).exitCode, 0);
		for (const std::string& file : files)
			ASSERT_EQ(Mpc({"add", file}).exitCode, 0) << file;
		ASSERT_EQ(Mpc({"play"}).exitCode, 0);
	}

	// Makes the file in the harness's directory, then moves it into the music directory below it;
	// a rename works there because both are on one file system. Returns the name relative to the
	// music directory, as mpc add wants it.
	std::string Song(const std::string& name, const SongTags& tags, double seconds = 2)
	{
		std::string made = fHarness.Song(name, seconds, tags);
		std::filesystem::rename(made, fMusic + "/" + name);
		return name;
	}

	FollowHarness fHarness;
	std::string fMusic;
	std::string fSocket;
	std::string fConfig;
	std::unique_ptr<ChildProcess> fMpd;
};

TEST_F(MpdFollowTest, PlayedSongsLogWithTheirTagsAndARestartedMpdIsFollowedAgain)
{
	testing_support::Watchdog watchdog(90s);
	// The tags hold characters that XML must escape, and the track numbers 3 and 12 cover padded
	// and unpadded output.
	const SongTags first{"Ann & Bo", "Songs <Live>", "Opening", 3};
	const SongTags second{"Cy", "Road", "Miles", 12};
	const SongTags third{"Di", "Back", "Return", 7};
	std::string one = Song("one.flac", first);
	std::string two = Song("two.flac", second);
	std::string three = Song("three.flac", third);

	StartMpd();
	// The music directory is what MPD tells the follower over its socket.
	ASSERT_TRUE(fHarness.StartFollower({"--mpd=" + fSocket}));
	Play({one, two});
	std::string document = fHarness.ReportWithSongs(2, 20s);
	std::vector<std::string> songs = songs_in(document);
	ASSERT_EQ(songs.size(), 2u) << document;
	// Newest first, so the song played second is at index 0.
	EXPECT_NE(songs[0].find(tagged_song_xml(second)), std::string::npos) << songs[0];
	EXPECT_NE(songs[1].find(tagged_song_xml(first)), std::string::npos) << songs[1];

	StopMpd();
	StartMpd();
	Play({three});
	// The count includes the two songs from before the restart, so they must still be there as
	// well.
	document = fHarness.ReportWithSongs(3, 30s);
	fHarness.ExpectValid(document);
	songs = songs_in(document);
	ASSERT_EQ(songs.size(), 3u) << document;
	EXPECT_NE(songs[0].find(tagged_song_xml(third)), std::string::npos) << songs[0];

	// SIGTERM takes the log back into the follower's own settings, and the
	// next follower starts with it (MPD stopped: nothing more to log).
	ASSERT_EQ(Mpc({"stop"}).exitCode, 0);
	EXPECT_EQ(fHarness.StopFollower(), 0);
	EXPECT_TRUE(std::filesystem::is_regular_file(
		fHarness.ConfigDirectory() / "overhear/overhear-follow/add-ons/qvx-Songtrail.settings"));
	EXPECT_FALSE(std::filesystem::exists(fHarness.ConfigDirectory() / "overhear/SoundPlay"));
	ASSERT_TRUE(fHarness.StartFollower({"--mpd=" + fSocket}));
	// Compares the full text of the three songs with what was logged before the stop, so a lost,
	// repeated or altered entry fails.
	EXPECT_EQ(songs_in(fHarness.ReportWithSongs(3, 10s)), songs);
}

TEST_F(MpdFollowTest, ASongOnRepeatSingleAndChosenAgainIsLoggedEachTimeItPlays)
{
	testing_support::Watchdog watchdog(90s);
	const SongTags tags{"Re", "Peat", "Once More", 9};
	const SongTags longer{"Lo", "Nger", "Chosen Again", 10};
	std::string song = Song("again.flac", tags);
	// Half of it is 4 s: time enough to pause it once it counted.
	std::string chosen = Song("chosen.flac", longer, 8);
	StartMpd();
	ASSERT_TRUE(fHarness.StartFollower({"--mpd=" + fSocket}));
	// Repeat and single together make MPD play the one song over and over. It lasts 2 s and counts
	// at 1 s, so three entries take three plays.
	ASSERT_EQ(Mpc({"repeat", "on"}).exitCode, 0);
	ASSERT_EQ(Mpc({"single", "on"}).exitCode, 0);
	Play({song});
	ASSERT_EQ(songs_in(fHarness.ReportWithSongs(3, 30s)).size(), 3u);
	ASSERT_EQ(Mpc({"stop"}).exitCode, 0);
	// Fetched again after the stop, because another play may have counted since the third was
	// seen; this is the baseline for the counts below.
	std::vector<std::string> songs = songs_in(fHarness.Report());
	for (const std::string& logged : songs)
		EXPECT_NE(logged.find(tagged_song_xml(tags)), std::string::npos) << logged;

	// Chosen again after it counted, while it is still the current song
	// (paused): the same song id, back at its start.
	ASSERT_EQ(Mpc({"single", "off"}).exitCode, 0);
	ASSERT_EQ(Mpc({"repeat", "off"}).exitCode, 0);
	size_t before = songs.size();
	Play({chosen});
	ASSERT_EQ(songs_in(fHarness.ReportWithSongs(before + 1, 20s)).size(), before + 1);
	ASSERT_EQ(Mpc({"pause"}).exitCode, 0);
	// The song must be paused between its mark at 4 s and its end at 8 s. Had it ended, playing it
	// again would no longer test a return to the start of the current song.
	ASSERT_NE(run_process({"mpc", "--host=" + fSocket, "status"}, 15s).out.find("[paused]"),
		std::string::npos)
		<< "it ended before the pause";
	// Plays the entry already in the queue; adding the file again would give it a new song id.
	ASSERT_EQ(Mpc({"play", "1"}).exitCode, 0);
	songs = songs_in(fHarness.ReportWithSongs(before + 2, 20s));
	// One entry for the listen before the pause and one for the listen after it, with none added
	// by the pause itself.
	ASSERT_EQ(songs.size(), before + 2);
	EXPECT_NE(songs[0].find(tagged_song_xml(longer)), std::string::npos) << songs[0];
	EXPECT_NE(songs[1].find(tagged_song_xml(longer)), std::string::npos) << songs[1];
}

TEST_F(MpdFollowTest, MpvAndMpdPlayingAtOnceUnderOneFollowerAreBothLogged)
{
	testing_support::Watchdog watchdog(90s);
	const char* plugin = "/usr/lib/mpv-mpris/mpris.so";
	if (!std::filesystem::exists(plugin))
		GTEST_SKIP() << "mpv-mpris is not installed (scripts/install-deps.sh installs it)";
	// Must come before the follower and mpv start, as both take the bus address from the
	// environment. It goes at the end of the test body, before the fixture stops the follower.
	follow_testing::SessionBus bus;
	ASSERT_TRUE(bus.Up());
	const SongTags fromMpd{"Md", "Daemon", "From MPD", 1};
	const SongTags fromMpv{"Mv", "Player", "From mpv", 2};
	std::string daemonSong = Song("mpd.flac", fromMpd, 4);
	std::string playerSong = fHarness.Song("mpv.flac", 4, fromMpv);
	StartMpd();
	ASSERT_TRUE(fHarness.StartFollower({"--mpd=" + fSocket}));
	Play({daemonSong});
	ChildProcess mpv({"mpv", "--no-config", "--ao=null", "--no-video", "--no-terminal",
		std::string("--script=") + plugin, playerSong});
	std::string document = fHarness.ReportWithSongs(2, 30s);
	std::vector<std::string> songs = songs_in(document);
	ASSERT_EQ(songs.size(), 2u) << document;
	// The two players reach their marks independently, so either song may be the newest; the tags
	// are looked for in the whole document.
	EXPECT_NE(document.find(tagged_song_xml(fromMpd)), std::string::npos) << document;
	EXPECT_NE(document.find(tagged_song_xml(fromMpv)), std::string::npos) << document;
}

// Needs no server, since what it checks is the follower's standard error.
TEST(MpdOutageTest, AnMpdThatHangsUpAfterEachConnectionIsSaidOnceAndOnceWhenItIsBack)
{
	testing_support::Watchdog watchdog(90s);
	FollowHarness harness;
	std::string socket = harness.Directory() / "mpd.sock";
	std::string errors = harness.Directory() / "follower.err";
	FakeMpd mpd(socket);
	ASSERT_TRUE(mpd.Up());
	// Set before the follower starts, so that its first connection is already cut off.
	mpd.SetMode(FakeMpd::Mode::kHangUp);
	ASSERT_TRUE(harness.StartFollower({"--mpd=" + socket}, errors));
	// Counts the lines that contain the text, reading the file afresh each time because the
	// follower is still writing to it.
	auto said = [&](const std::string& what) {
		std::ifstream in(errors);
		std::string line;
		int count = 0;
		while (std::getline(in, line))
			count += line.find(what) != std::string::npos;
		return count;
	};
	// Each of these connections was greeted and answered before it went.
	ASSERT_TRUE(wait_for_condition([&] { return mpd.Connections() >= 5; }, 30s));
	EXPECT_EQ(said("overhear-follow: following MPD at " + socket), 1)
		<< testing_support::read_file(errors);
	EXPECT_EQ(said("no connection to MPD"), 1) << testing_support::read_file(errors);
	// Being greeted and answered is not enough for the follower to report a connection; it must
	// also last.
	EXPECT_EQ(said("connected to MPD"), 0) << testing_support::read_file(errors);

	mpd.SetMode(FakeMpd::Mode::kAnswer);
	EXPECT_TRUE(wait_for_condition([&] { return said("connected to MPD") == 1; }, 40s))
		<< testing_support::read_file(errors);
	// Still one, so the outage was not reported again on the way to recovery.
	EXPECT_EQ(said("no connection to MPD"), 1) << testing_support::read_file(errors);
	EXPECT_EQ(harness.StopFollower(), 0);
}

TEST(MpdOutageTest, AnMpdThatGreetsAndNeverAnswersHoldsUpNoStop)
{
	testing_support::Watchdog watchdog(90s);
	FollowHarness harness;
	std::string socket = harness.Directory() / "mpd.sock";
	std::string errors = harness.Directory() / "follower.err";
	FakeMpd mpd(socket);
	ASSERT_TRUE(mpd.Up());
	mpd.SetMode(FakeMpd::Mode::kSilent);

	// Stopped while it waits for the answer to its first commands.
	ASSERT_TRUE(harness.StartFollower({"--mpd=" + socket}));
	ASSERT_TRUE(wait_for_condition([&] { return mpd.CommandsReceived() >= 1; }, 10s));
	// The 2 s grace is shorter than the 3 s the follower waits for an answer. If the stop had to
	// sit out that wait, the follower would be killed and this would be -1.
	EXPECT_EQ(harness.StopFollower(2s), 0);

	// Left alone, it gives up on the answer after 3 s and tries again.
	ASSERT_TRUE(harness.StartFollower({"--mpd=" + socket}, errors));
	EXPECT_TRUE(wait_for_condition(
		[&] {
			return testing_support::read_file(errors).find(
					   "no connection to MPD (no answer within 3 s)")
				!= std::string::npos;
		},
		20s))
		<< testing_support::read_file(errors);
	// Counted after the message appeared, so a higher number means a new try made after giving up.
	int connections = mpd.Connections();
	EXPECT_TRUE(wait_for_condition([&] { return mpd.Connections() > connections; }, 10s));
	EXPECT_EQ(harness.StopFollower(2s), 0);
}

TEST(MpdTcpTest, AnMpdOnLoopbackTcpIsFollowedByItsHostName)
{
	testing_support::Watchdog watchdog(60s);
	FollowHarness harness;
	std::string music = harness.Directory() / "music";
	std::filesystem::create_directory(music);
	const SongTags tags{"Tc", "Port", "Over TCP", 6};
	std::filesystem::rename(harness.Song("tcp.flac", 2, tags), music + "/tcp.flac");
	FakeMpd mpd;
	ASSERT_TRUE(mpd.Up());
	// MPD is given no album and no track number, while the expected entry has "Port" and 06. A
	// match therefore shows that the tags were read from the file in the music directory.
	mpd.SetSong(follow_testing::mpd_song_lines("tcp.flac", 3, 2.0, "Tc", "Over TCP"));
	ASSERT_TRUE(harness.StartServer());
	// "localhost" is looked up off the event thread.
	ASSERT_TRUE(harness.StartFollower(
		{"--mpd=localhost:" + std::to_string(mpd.Port()), "--music-dir=" + music}));
	std::vector<std::string> songs = songs_in(harness.ReportWithSongs(1, 20s));
	ASSERT_EQ(songs.size(), 1u);
	EXPECT_NE(songs[0].find(tagged_song_xml(tags)), std::string::npos) << songs[0];
	EXPECT_EQ(harness.StopFollower(2s), 0);
}

TEST(MpdTcpTest, ASongWithNoLocalFileLogsWithTheTagsMpdTells)
{
	testing_support::Watchdog watchdog(60s);
	FollowHarness harness;
	const SongTags tags{"Far", "Away", "No File Here", 4};
	FakeMpd mpd;
	ASSERT_TRUE(mpd.Up());
	// No file of this name is made, so all four tags in the expected entry can come only from
	// these lines. The duration of 2 s puts the mark at 1 s.
	mpd.SetSong(
		follow_testing::mpd_song_lines("remote.flac", 5, 2.0, "Far", "No File Here", "Away", 4));
	ASSERT_TRUE(harness.StartServer());
	// No music directory: MPD tells none over TCP.
	ASSERT_TRUE(harness.StartFollower({"--mpd=127.0.0.1:" + std::to_string(mpd.Port())}));
	std::vector<std::string> songs = songs_in(harness.ReportWithSongs(1, 20s));
	ASSERT_EQ(songs.size(), 1u);
	EXPECT_NE(songs[0].find(tagged_song_xml(tags)), std::string::npos) << songs[0];
	EXPECT_EQ(harness.StopFollower(2s), 0);
}

} // namespace
