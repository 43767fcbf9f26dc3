// How a followed player's track becomes a path and a name: file URLs to
// local paths, and the names of tracks with and without tags.

#include "Track.h"

#include <gtest/gtest.h>

namespace {

using follow::last_part;
using follow::path_from_file_url;
using follow::track_name;

TEST(TrackTest, FileUrlsBecomeLocalPathsAndOtherUrlsNone)
{
	struct Case {
		const char* url;
		const char* path;
	} cases[] = {
		{"file:///music/a.flac", "/music/a.flac"},
		{"file://localhost/music/a.flac", "/music/a.flac"},
		{"file:///music/My%20Song%20%231.flac", "/music/My Song #1.flac"},
		{"file:///music/D%C3%A9sir%C3%A9.flac", "/music/D\xc3\xa9sir\xc3\xa9.flac"},
		// Bytes that are no UTF-8 are still a file's name.
		{"file:///music/%FF%FE.flac", "/music/\xff\xfe.flac"},
		// A bad escape is taken as it is written.
		{"file:///music/100%.flac", "/music/100%.flac"},
		{"file:///music/a.flac?start=3", "/music/a.flac"},
		{"file:///music/a%00b.flac", ""},
		{"file://otherhost/music/a.flac", ""},
		{"file://", ""},
		{"http://radio.example/stream", ""},
		{"", ""},
	};
	for (const Case& c : cases)
		EXPECT_EQ(path_from_file_url(c.url), c.path) << c.url;
}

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
