// The follower following mpv over a private session bus, through the
// mpv-mpris plug-in: what mpv plays reaches OverhearServer's document with
// its tags, a song skipped before half of it played is not logged, and mpv
// quitting and starting again is followed. A player it is told to ignore is
// never followed (scripted players).

#include "FollowHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using follow_testing::FollowHarness;
using follow_testing::SessionBus;
using follow_testing::songs_in;
using follow_testing::tagged_song_xml;
using testing_support::ChildProcess;
using testing_support::SongTags;
using testing_support::wait_for_condition;

namespace {

std::string mpris_plugin()
{
	for (const char* path : {"/usr/lib/mpv-mpris/mpris.so", "/etc/mpv/scripts/mpris.so"}) {
		if (std::filesystem::exists(path))
			return path;
	}
	return "";
}

// mpv with the MPRIS plug-in, no sound device and no video, driven through
// its JSON IPC socket.
class Mpv {
public:
	Mpv(const std::string& socket, const std::vector<std::string>& files,
		const std::vector<std::string>& options = {})
		: fSocket(socket)
	{
		std::vector<std::string> argv{"mpv", "--no-config", "--ao=null", "--no-video",
			"--no-terminal", "--script=" + mpris_plugin(), "--input-ipc-server=" + socket};
		argv.insert(argv.end(), options.begin(), options.end());
		argv.insert(argv.end(), files.begin(), files.end());
		fProcess = std::make_unique<ChildProcess>(argv);
	}

	// Sends one command line; mpv's answer to it, empty when the socket does
	// not take it or no answer comes within 5 s.
	std::string Command(const std::string& json)
	{
		int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address{};
		address.sun_family = AF_UNIX;
		snprintf(address.sun_path, sizeof(address.sun_path), "%s", fSocket.c_str());
		timeval limit{5, 0};
		bool sent = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) == 0
			&& connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
		std::string line = json + "\n";
		sent = sent && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
		// Events mpv sends every client may come first; the answer is the
		// line with an "error" field.
		std::string received;
		std::string answer;
		char buffer[4096];
		ssize_t got;
		while (sent && answer.empty() && (got = read(fd, buffer, sizeof(buffer))) > 0) {
			received.append(buffer, static_cast<size_t>(got));
			for (size_t end; answer.empty() && (end = received.find('\n')) != std::string::npos;) {
				std::string reply = received.substr(0, end);
				received.erase(0, end + 1);
				if (reply.find(R"("error":)") != std::string::npos)
					answer = reply;
			}
		}
		if (fd >= 0)
			close(fd);
		return answer;
	}

	// Waits until mpv has its first entry loaded.
	bool Loaded()
	{
		return wait_for_condition(
			[&] {
				return Command(R"({"command":["get_property","playlist-playing-pos"]})")
						   .find(R"("data":0,)")
					!= std::string::npos;
			},
			10s);
	}

	// Whether mpv did what the command line asked.
	bool Run(const std::string& json)
	{
		return Command(json).find(R"("error":"success")") != std::string::npos;
	}

	// Where mpv is in its track, in seconds; -1 when it does not say.
	double Position()
	{
		std::string answer = Command(R"({"command":["get_property","time-pos"]})");
		size_t data = answer.find(R"("data":)");
		return data == std::string::npos ? -1 : strtod(answer.c_str() + data + 7, nullptr);
	}

	bool Ended(std::chrono::milliseconds limit) { return fProcess->Wait(limit) == 0; }

private:
	std::string fSocket;
	std::unique_ptr<ChildProcess> fProcess;
};

class MprisFollowTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (mpris_plugin().empty())
			GTEST_SKIP() << "mpv-mpris is not installed (scripts/install-deps.sh installs it)";
		ASSERT_TRUE(fBus.Up());
		ASSERT_TRUE(fHarness.StartServer());
		ASSERT_TRUE(fHarness.StartFollower({"--player", "mpv"}));
	}

	std::string Socket(const char* name) { return fHarness.Directory() / name; }

	SessionBus fBus;
	FollowHarness fHarness;
};

TEST_F(MprisFollowTest, SongsPlayedInMpvAreLoggedNewestFirstWithTheirTagsAcrossARestart)
{
	testing_support::Watchdog watchdog(90s);
	const SongTags first{"Ann & Bo", "Songs <Live>", "Opening", 3};
	const SongTags second{"Cy", "Road", "Miles", 12};
	const SongTags third{"D\xc3\xa9sir\xc3\xa9", "Later", "Again", 1};
	std::string one = fHarness.Song("one.flac", 2, first);
	std::string two = fHarness.Song("two.flac", 2, second);
	std::string three = fHarness.Song("three.flac", 2, third);

	{
		Mpv mpv(Socket("mpv1.sock"), {one, two});
		ASSERT_TRUE(mpv.Ended(30s));
	}
	std::string document = fHarness.ReportWithSongs(2, 20s);
	// mpv gone: the follower keeps running and waits for it.
	ASSERT_TRUE(fHarness.FollowerRunning());
	{
		Mpv mpv(Socket("mpv2.sock"), {three});
		ASSERT_TRUE(mpv.Ended(30s));
	}
	document = fHarness.ReportWithSongs(3, 20s);
	fHarness.ExpectValid(document);
	std::vector<std::string> songs = songs_in(document);
	ASSERT_EQ(songs.size(), 3u) << document;
	EXPECT_NE(songs[0].find(tagged_song_xml(third)), std::string::npos) << songs[0];
	EXPECT_NE(songs[1].find(tagged_song_xml(second)), std::string::npos) << songs[1];
	EXPECT_NE(songs[2].find(tagged_song_xml(first)), std::string::npos) << songs[2];
}

TEST_F(MprisFollowTest, ASongSoughtTo90PercentAndSkippedBeforeHalfOfItPlayedIsNotLogged)
{
	testing_support::Watchdog watchdog(90s);
	const SongTags skipped{"S", "Skip", "Skipped", 1};
	const SongTags kept{"K", "Keep", "Kept", 2};
	const SongTags last{"L", "Keep", "Last", 3};
	// Half of the skipped song is 20 s: the skip comes long before that. At
	// 90 % it still has 4 s to play, so a slow turn between the seek and the
	// skip never lets mpv end it and go on to the next song itself (the skip
	// would then skip that one). The last song is logged well after the
	// skipped one would have been. The songs kept play 4 s past their mark,
	// room for a slow turn of the follower on a loaded machine under the
	// sanitizers.
	std::string skip = fHarness.Song("skip.flac", 40, skipped);
	std::string keep = fHarness.Song("keep.flac", 8, kept);
	std::string end = fHarness.Song("last.flac", 8, last);

	Mpv mpv(Socket("mpv.sock"), {skip, keep, end});
	// Sought and skipped once mpv plays the first entry: before, there is
	// nothing to seek in. Where it is (past half) is not what it played.
	ASSERT_TRUE(mpv.Loaded());
	ASSERT_TRUE(wait_for_condition([&] { return mpv.Position() >= 0; }, 10s));
	ASSERT_TRUE(mpv.Run(R"({"command":["seek",90,"absolute-percent"]})"));
	ASSERT_TRUE(mpv.Run(R"({"command":["playlist-next"]})"));
	ASSERT_TRUE(mpv.Ended(30s));

	std::string document = fHarness.ReportWithSongs(2, 20s);
	fHarness.ExpectValid(document);
	std::vector<std::string> songs = songs_in(document);
	ASSERT_EQ(songs.size(), 2u) << document;
	EXPECT_NE(songs[0].find(tagged_song_xml(last)), std::string::npos) << songs[0];
	EXPECT_NE(songs[1].find(tagged_song_xml(kept)), std::string::npos) << songs[1];
}

TEST_F(MprisFollowTest, ASongPausedAt40PercentForLongerThanItLastsCountsOnlyOnceHalfOfItPlayed)
{
	testing_support::Watchdog watchdog(90s);
	const SongTags tags{"Pa", "Used", "Paused Long", 4};
	// Half of it is 5 s; paused at 4 s for 11 s, longer than the song. The
	// second before the mark leaves room for a slow turn of the test.
	std::string song = fHarness.Song("paused.flac", 10, tags);
	Mpv mpv(Socket("mpv.sock"), {song}, {"--pause"});
	ASSERT_TRUE(mpv.Loaded());
	ASSERT_TRUE(mpv.Run(R"({"command":["set_property","pause",false]})"));
	ASSERT_TRUE(wait_for_condition([&] { return mpv.Position() >= 4.0; }, 20s));
	ASSERT_TRUE(mpv.Run(R"({"command":["set_property","pause",true]})"));
	double pausedAt = mpv.Position();
	ASSERT_LT(pausedAt, 5.0) << "paused too late to tell";
	std::this_thread::sleep_for(11s);
	EXPECT_EQ(songs_in(fHarness.Report()).size(), 0u)
		<< "counted while paused at " << pausedAt << " s";

	ASSERT_TRUE(mpv.Run(R"({"command":["set_property","pause",false]})"));
	ASSERT_TRUE(mpv.Ended(30s));
	std::vector<std::string> songs = songs_in(fHarness.ReportWithSongs(1, 20s));
	ASSERT_EQ(songs.size(), 1u);
	EXPECT_NE(songs[0].find(tagged_song_xml(tags)), std::string::npos) << songs[0];
}

TEST_F(MprisFollowTest, ASongLoopedForThreeRoundsIsLoggedThreeTimes)
{
	testing_support::Watchdog watchdog(90s);
	const SongTags tags{"Lo", "Op", "Round", 5};
	std::string song = fHarness.Song("loop.flac", 2, tags);
	{
		Mpv mpv(Socket("mpv.sock"), {song}, {"--loop-file=2"});
		ASSERT_TRUE(mpv.Ended(30s));
	}
	std::vector<std::string> songs = songs_in(fHarness.ReportWithSongs(3, 20s));
	ASSERT_EQ(songs.size(), 3u);
	for (const std::string& logged : songs)
		EXPECT_NE(logged.find(tagged_song_xml(tags)), std::string::npos) << logged;
}

TEST_F(MprisFollowTest, APlayingPlayerIsFollowedRatherThanANewerPausedOne)
{
	testing_support::Watchdog watchdog(90s);
	const SongTags played{"P", "Plays", "Playing", 1};
	const SongTags paused{"Q", "Waits", "Paused", 2};
	// Followed from its start, the paused song would be logged after 3 s,
	// before the playing one ends at 4 s.
	std::string playing = fHarness.Song("playing.flac", 4, played);
	std::string waiting = fHarness.Song("paused.flac", 6, paused);

	Mpv first(Socket("first.sock"), {playing});
	ASSERT_TRUE(first.Loaded());
	// The second mpv's bus name is an instance one (mpv.instancePID), which
	// --player mpv names too.
	Mpv second(Socket("second.sock"), {waiting}, {"--pause"});
	ASSERT_TRUE(second.Loaded());
	ASSERT_TRUE(first.Ended(30s));
	// mpv may go before it answers.
	second.Command(R"({"command":["quit"]})");
	ASSERT_TRUE(second.Ended(10s));

	std::string document = fHarness.ReportWithSongs(1, 10s);
	std::vector<std::string> songs = songs_in(document);
	ASSERT_EQ(songs.size(), 1u) << document;
	EXPECT_NE(songs[0].find(tagged_song_xml(played)), std::string::npos) << songs[0];
}

TEST(MprisLateBusTest, WithoutASessionBusTheFollowerSaysSoOnceAndFollowsTheBusThatComes)
{
	testing_support::Watchdog watchdog(90s);
	if (mpris_plugin().empty())
		GTEST_SKIP() << "mpv-mpris is not installed (scripts/install-deps.sh installs it)";
	FollowHarness harness;
	std::string socket = harness.Directory() / "late-bus";
	std::string errors = harness.Directory() / "follower.err";
	setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
	ASSERT_TRUE(harness.StartServer());
	ASSERT_TRUE(harness.StartFollower({}, errors));
	auto said = [&](const std::string& what) {
		std::ifstream in(errors);
		std::string line;
		int count = 0;
		while (std::getline(in, line))
			count += line.find(what) != std::string::npos;
		return count;
	};
	ASSERT_TRUE(wait_for_condition([&] { return said("no D-Bus session bus") == 1; }, 10s));

	SessionBus bus(socket);
	ASSERT_TRUE(bus.Up());
	const SongTags tags{"Late", "Bus", "Arrives", 1};
	std::string song = harness.Song("late.flac", 2, tags);
	ASSERT_TRUE(
		wait_for_condition([&] { return said("connected to the D-Bus session bus") == 1; }, 40s));
	Mpv mpv(harness.Directory() / "mpv.sock", {song});
	ASSERT_TRUE(mpv.Ended(30s));
	std::string document = harness.ReportWithSongs(1, 20s);
	std::vector<std::string> songs = songs_in(document);
	ASSERT_EQ(songs.size(), 1u) << document;
	EXPECT_NE(songs[0].find(tagged_song_xml(tags)), std::string::npos) << songs[0];
	EXPECT_EQ(said("no D-Bus session bus"), 1);
}

TEST(MprisIgnoredPlayerTest, AnIgnoredPlayerPlayingAloneLogsNothingAndTheNextOneIsFollowed)
{
	testing_support::Watchdog watchdog(90s);
	SessionBus bus;
	ASSERT_TRUE(bus.Up());
	FollowHarness harness;
	const SongTags heard{"H", "Heard", "Followed", 1};
	std::string file = harness.Song("heard.flac", 2, heard);
	std::string done = harness.Directory() / "ignored-done";
	ASSERT_TRUE(harness.StartServer());
	ASSERT_TRUE(harness.StartFollower({"--ignore-player", "browser"}));

	// An instance of the ignored player, alone on the bus: ten tracks, each
	// held three times as long as it takes to count, and it plays on.
	std::vector<std::string> steps{FAKE_PLAYER_PATH, "browser.instance42", "status=Playing",
		"length=200", "ping"};
	for (int i = 0; i < 10; i++) {
		steps.insert(steps.end(),
			{"track=/video/" + std::to_string(i), "title=Video " + std::to_string(i), "send",
				"wait=300"});
	}
	steps.push_back("touch=" + done);
	ChildProcess ignored(steps);
	ASSERT_TRUE(wait_for_condition([&] { return std::filesystem::exists(done); }, 30s));

	ChildProcess player({FAKE_PLAYER_PATH, "music", "status=Playing", "track=/heard", "length=2000",
		"url=file://" + file, "send"});
	std::string document = harness.ReportWithSongs(1, 20s);
	std::vector<std::string> songs = songs_in(document);
	ASSERT_EQ(songs.size(), 1u) << document;
	EXPECT_NE(songs[0].find(tagged_song_xml(heard)), std::string::npos) << songs[0];
}

// The follower's shorter "two minutes", for the tests that set it.
class LongestWait {
public:
	explicit LongestWait(const char* milliseconds)
	{
		setenv("OVERHEAR_FOLLOW_LONGEST_WAIT_MS", milliseconds, 1);
	}
	~LongestWait() { unsetenv("OVERHEAR_FOLLOW_LONGEST_WAIT_MS"); }
};

TEST(MprisNoFileTest, TracksWithNoLocalFileLogWithTheirTagsAndAStreamWithNoLengthCountsInTheEnd)
{
	testing_support::Watchdog watchdog(90s);
	SessionBus bus;
	ASSERT_TRUE(bus.Up());
	FollowHarness harness;
	LongestWait wait("1500");
	ASSERT_TRUE(harness.StartServer());
	ASSERT_TRUE(harness.StartFollower({}));

	// A track with tags and no url, as a streaming service's player tells it.
	const SongTags told{"Tel", "Ling", "Told", 7};
	{
		ChildProcess player({FAKE_PLAYER_PATH, "service", "status=Playing", "track=/t/1",
			"length=2000", "artist=Tel", "album=Ling", "title=Told", "number=7", "send"});
		std::vector<std::string> songs = songs_in(harness.ReportWithSongs(1, 20s));
		ASSERT_EQ(songs.size(), 1u);
		EXPECT_NE(songs[0].find(tagged_song_xml(told)), std::string::npos) << songs[0];
	}
	// A stream: no length, no artist, its title "Artist - Title".
	ChildProcess radio({FAKE_PLAYER_PATH, "radio", "status=Playing", "track=/r/1", "length=0",
		"url=http://radio.example/live", "title=Band - Tune", "send"});
	std::vector<std::string> songs = songs_in(harness.ReportWithSongs(2, 20s));
	ASSERT_EQ(songs.size(), 2u);
	EXPECT_NE(songs[0].find("<attribs><title>Tune</title><artist>Band</artist><album></album>"),
		std::string::npos)
		<< songs[0];
	// The files that stood for the two go once the add-on read them.
	std::filesystem::path standIns =
		harness.ConfigDirectory() / "overhear/overhear-follow/tracks";
	EXPECT_TRUE(wait_for_condition([&] { return std::filesystem::is_empty(standIns); }, 10s));
}

TEST(MprisSavedLogTest, ASongLoggedIsOnDiskWithinSecondsWhileTheFollowerRunsOn)
{
	testing_support::Watchdog watchdog(90s);
	SessionBus bus;
	ASSERT_TRUE(bus.Up());
	FollowHarness harness;
	ASSERT_TRUE(harness.StartServer());
	ASSERT_TRUE(harness.StartFollower({}));
	ChildProcess player({FAKE_PLAYER_PATH, "service", "status=Playing", "track=/t/1",
		"length=2000", "artist=Sa", "album=Ved", "title=On Disk Soon", "send"});
	ASSERT_EQ(songs_in(harness.ReportWithSongs(1, 20s)).size(), 1u);
	// The log in the settings file, with no stop to save it: a kill now
	// loses nothing.
	std::string settings =
		harness.ConfigDirectory() / "overhear/overhear-follow/add-ons/qvx-Songtrail.settings";
	EXPECT_TRUE(wait_for_condition(
		[&] {
			return std::filesystem::exists(settings)
				&& testing_support::read_file(settings).find("On Disk Soon") != std::string::npos;
		},
		10s));
}

TEST(MprisTwoPlayersTest, TwoPlayersPlayingAtOnceHaveEachTheirSongsLogged)
{
	testing_support::Watchdog watchdog(90s);
	SessionBus bus;
	ASSERT_TRUE(bus.Up());
	FollowHarness harness;
	ASSERT_TRUE(harness.StartServer());
	ASSERT_TRUE(harness.StartFollower({}));
	// Both play on; the one started later is the one the follower names.
	ChildProcess first({FAKE_PLAYER_PATH, "alpha", "status=Playing", "track=/a/1", "length=2000",
		"artist=Al", "album=Pha", "title=First Player", "send"});
	ChildProcess second({FAKE_PLAYER_PATH, "beta", "status=Playing", "track=/b/1", "length=2000",
		"artist=Be", "album=Ta", "title=Second Player", "send"});
	std::string document = harness.ReportWithSongs(2, 20s);
	ASSERT_EQ(songs_in(document).size(), 2u) << document;
	EXPECT_NE(document.find("<title>First Player</title>"), std::string::npos) << document;
	EXPECT_NE(document.find("<title>Second Player</title>"), std::string::npos) << document;
}

TEST(MprisConfigureTest, ConfigureSetsTheBoundOfTheLogTheRunningFollowerKeeps)
{
	testing_support::Watchdog watchdog(120s);
	SessionBus bus;
	ASSERT_TRUE(bus.Up());
	FollowHarness harness;
	EXPECT_EQ(harness.FollowerCommand({"configure", "qvx-Songtrail", "maxsongs=2"}).exitCode, 3)
		<< "no follower runs";
	ASSERT_TRUE(harness.StartServer());
	ASSERT_TRUE(harness.StartFollower({}));
	testing_support::ProcessResult bad =
		harness.FollowerCommand({"configure", "qvx-Songtrail", "maxsongs=many"});
	EXPECT_EQ(bad.exitCode, 2);
	EXPECT_NE(bad.err.find("maxsongs takes a whole number"), std::string::npos) << bad.err;
	testing_support::ProcessResult done =
		harness.FollowerCommand({"configure", "qvx-Songtrail", "maxsongs=2"});
	ASSERT_EQ(done.exitCode, 0) << done.err;
	EXPECT_NE(done.out.find("configured qvx-Songtrail"), std::string::npos) << done.out;

	// Three songs, one player after the other: two are kept.
	for (int i = 1; i <= 3; i++) {
		std::string title = "Kept " + std::to_string(i);
		ChildProcess player({FAKE_PLAYER_PATH, "service", "status=Playing",
			"track=/t/" + std::to_string(i), "length=1000", "artist=Bo", "album=Und",
			"title=" + title, "send"});
		ASSERT_TRUE(wait_for_condition(
			[&] {
				return harness.Report().find("<title>" + title + "</title>") != std::string::npos;
			},
			20s))
			<< title;
	}
	std::vector<std::string> songs = songs_in(harness.Report());
	ASSERT_EQ(songs.size(), 2u);
	EXPECT_NE(songs[0].find("Kept 3"), std::string::npos) << songs[0];
	EXPECT_NE(songs[1].find("Kept 2"), std::string::npos) << songs[1];
}

TEST(MprisFollowedPlayerTest, TheFollowerSaysWhichPlayerItFollowsAtStartAndAtEachChange)
{
	testing_support::Watchdog watchdog(90s);
	SessionBus bus;
	ASSERT_TRUE(bus.Up());
	FollowHarness harness;
	std::string errors = harness.Directory() / "follower.err";
	auto lines = [&] {
		std::ifstream in(errors);
		std::vector<std::string> said;
		for (std::string line; std::getline(in, line);)
			said.push_back(line);
		return said;
	};
	auto saidLast = [&](const std::string& line) {
		return wait_for_condition([&] { return !lines().empty() && lines().back() == line; }, 20s);
	};
	ASSERT_TRUE(harness.StartFollower({}, errors));
	EXPECT_TRUE(saidLast("overhear-follow: waiting for an MPRIS player"));

	auto alpha = std::make_unique<ChildProcess>(std::vector<std::string>{FAKE_PLAYER_PATH, "alpha",
		"status=Playing", "track=/a", "title=A", "length=60000", "ping"});
	EXPECT_TRUE(saidLast("overhear-follow: following alpha"));
	// The newer of two playing players is followed, until it goes.
	auto beta = std::make_unique<ChildProcess>(std::vector<std::string>{FAKE_PLAYER_PATH, "beta",
		"status=Playing", "track=/b", "title=B", "length=60000", "ping"});
	EXPECT_TRUE(saidLast("overhear-follow: following beta"));
	beta.reset();
	EXPECT_TRUE(saidLast("overhear-follow: following alpha"));
	alpha.reset();
	EXPECT_TRUE(saidLast("overhear-follow: waiting for an MPRIS player"));
	EXPECT_EQ(lines(),
		(std::vector<std::string>{"overhear-follow: waiting for an MPRIS player",
			"overhear-follow: following alpha", "overhear-follow: following beta",
			"overhear-follow: following alpha", "overhear-follow: waiting for an MPRIS player"}));
	EXPECT_EQ(harness.StopFollower(), 0);
}

} // namespace
