// How a followed player's track is named: with and without tags, and cut
// to a size a log entry can carry.

#include "Track.h"

#include <gtest/gtest.h>

namespace {

using follow::last_part;
using follow::track_name;

TEST(TrackTest, NamesAreArtistAndTitleOrTheTitleOrTheFileName)
{
	EXPECT_EQ(track_name("Ann", "Alpha", "a.flac"), "Ann - Alpha");
	EXPECT_EQ(track_name("", "Alpha", "a.flac"), "Alpha");
	EXPECT_EQ(track_name("Ann", "", "a.flac"), "a.flac");
	EXPECT_EQ(last_part("/music/a.flac"), "a.flac");
	EXPECT_EQ(last_part("http://radio.example/live"), "live");
	EXPECT_EQ(last_part("/music/\xff.flac"), "");
}

TEST(TrackTest, HugeNamesAreCutAtACharacterBoundary)
{
	std::string title;
	for (int i = 0; i < 100000; i++)
		title += "\xc3\xa9";
	std::string name = track_name("", title, "");
	EXPECT_LE(name.size(), 1024u);
	EXPECT_GE(name.size(), 1022u);
	EXPECT_TRUE(follow::is_valid_utf8(name));
	EXPECT_FALSE(follow::is_valid_utf8("\xc3"));
	EXPECT_FALSE(follow::is_valid_utf8("\xed\xa0\x80"));
	EXPECT_FALSE(follow::is_valid_utf8("\xc0\xaf"));
	EXPECT_TRUE(follow::is_valid_utf8("\xf0\x9f\x8e\xb5"));
}

} // namespace
