// The follower against players that hand over huge metadata: an MPRIS
// player on a private session bus whose track has a million artists (20 MB
// of them), sent both as its answer to GetAll and as a PropertiesChanged
// signal, and an MPD whose current song has 400,000 Artist tags (6 MB). The
// follower reads them one by one and keeps a bounded few, so the
// well-behaved track that follows is logged within a bounded wait and
// SIGTERM still ends it (before, the event thread was held for minutes).

#include "FakeMpd.h"
#include "FollowHarness.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace std::chrono_literals;
using follow_testing::FakeMpd;
using follow_testing::FollowHarness;
using follow_testing::SessionBus;
using follow_testing::songs_in;
using follow_testing::tagged_song_xml;
using testing_support::ChildProcess;
using testing_support::SongTags;

namespace {

TEST(HugeMetadataTest, AMillionArtistsInMprisMetadataHoldNothingUp)
{
	testing_support::Watchdog watchdog(120s);
	SessionBus bus;
	ASSERT_TRUE(bus.Up());
	FollowHarness harness;
	const SongTags good{"Gi", "Fine", "Good", 4};
	std::string goodFile = harness.Song("good.flac", 2, good);
	ASSERT_TRUE(harness.StartServer());
	ASSERT_TRUE(harness.StartFollower({}));

	// The huge track first, as the answer to the follower's GetAll (the
	// ping waits for that call) and then as a signal; then the good one.
	ChildProcess player({FAKE_PLAYER_PATH, "huge", "status=Playing", "track=/huge", "title=Huge",
		"length=600000", "artists=1000000", "ping", "send", "wait=200", "artists=1", "track=/good",
		"title=Good", "length=2000", "url=file://" + goodFile, "send"});

	std::string document;
	ASSERT_TRUE(testing_support::wait_for_condition(
		[&] {
			document = harness.Report();
			std::vector<std::string> songs = songs_in(document);
			return !songs.empty() && songs[0].find(tagged_song_xml(good)) != std::string::npos;
		},
		40s))
		<< document.substr(0, 4096);
	harness.ExpectValid(document);
	ASSERT_TRUE(harness.FollowerRunning());
	EXPECT_EQ(songs_in(document).size(), 1u) << document.substr(0, 4096);
	EXPECT_EQ(harness.StopFollower(), 0);
}

TEST(HugeMetadataTest, FourHundredThousandArtistTagsFromMpdHoldNothingUp)
{
	testing_support::Watchdog watchdog(120s);
	FollowHarness harness;
	std::string music = harness.Directory() / "music";
	std::filesystem::create_directory(music);
	const SongTags sane{"Sa", "Ne", "Sane", 2};
	std::filesystem::rename(harness.Song("sane.flac", 2, sane), music + "/sane.flac");
	std::string socket = harness.Directory() / "mpd.sock";
	FakeMpd mpd(socket);
	ASSERT_TRUE(mpd.Up());
	std::string huge = "file: huge.flac\n";
	for (int i = 0; i < 400000; i++)
		huge += "Artist: A" + std::to_string(i) + "\n";
	mpd.SetSong(huge + "Title: Huge\nduration: 600.000\nId: 1\n");

	ASSERT_TRUE(harness.StartServer());
	ASSERT_TRUE(harness.StartFollower({"--mpd=" + socket, "--music-dir=" + music}));
	ASSERT_TRUE(testing_support::wait_for_condition([&] { return mpd.SongsServed() >= 1; }, 10s));
	mpd.SetSong(follow_testing::mpd_song_lines("sane.flac", 2, 2.0, "Sa", "Sane"));

	std::string document = harness.ReportWithSongs(1, 30s);
	std::vector<std::string> songs = songs_in(document);
	ASSERT_EQ(songs.size(), 1u) << document.substr(0, 4096);
	EXPECT_NE(songs[0].find(tagged_song_xml(sane)), std::string::npos) << songs[0];
	harness.ExpectValid(document);
	// SIGTERM ends it, well within the harness's 10 s.
	EXPECT_EQ(harness.StopFollower(), 0);
}

} // namespace
