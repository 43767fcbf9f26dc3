// The follower against a hostile MPRIS peer on a private session bus:
// properties of the wrong types, a huge title, a url to a FIFO and one to
// /dev/zero, a path that is no UTF-8, a flood of signals and a call never
// answered. The follower neither crashes nor hangs, opens neither the FIFO
// nor the device, the document stays valid, and the good track at the end
// is logged with its tags.

#include "FollowHarness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using follow_testing::FollowHarness;
using follow_testing::SessionBus;
using follow_testing::songs_in;
using follow_testing::tagged_song_xml;
using testing_support::ChildProcess;
using testing_support::SongTags;

namespace {

TEST(HostilePeerTest, TheFollowerSurvivesAndTheDocumentStaysValid)
{
	testing_support::Watchdog watchdog(120s);
	SessionBus bus;
	ASSERT_TRUE(bus.Up());
	FollowHarness harness;
	const SongTags good{"Gi", "Fine", "Good", 4};
	const SongTags odd{"Od", "Bytes", "Odd", 5};
	std::string goodFile = harness.Song("good.flac", 2, good);
	std::string oddFile = harness.Directory() / "\xff\xfe odd.flac";
	std::rename(harness.Song("odd.flac", 2, odd).c_str(), oddFile.c_str());
	std::string fifo = harness.Directory() / "fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

	ASSERT_TRUE(harness.StartServer());
	ASSERT_TRUE(harness.StartFollower({}));
	ChildProcess peer({HOSTILE_PEER_PATH, goodFile, fifo, oddFile});

	std::string document;
	ASSERT_TRUE(testing_support::wait_for_condition(
		[&] {
			document = harness.Report();
			std::vector<std::string> songs = songs_in(document);
			return !songs.empty() && songs[0].find(tagged_song_xml(good)) != std::string::npos;
		},
		60s))
		<< document.substr(0, 4096);
	harness.ExpectValid(document);
	ASSERT_TRUE(harness.FollowerRunning());
	for (const std::string& song : songs_in(document))
		EXPECT_LE(song.size(), 2048u) << song.substr(0, 200);
	// No reader ever waits on the FIFO.
	int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
	EXPECT_EQ(writer, -1);
	EXPECT_EQ(errno, ENXIO);
	if (writer >= 0)
		close(writer);
	// Still answering: it stops on SIGTERM as it should.
	EXPECT_EQ(harness.StopFollower(), 0);
}

} // namespace
