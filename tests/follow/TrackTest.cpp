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
	// The byte 0xFF never occurs in UTF-8, so this name is not valid text and comes back empty
	// rather than carrying the bad byte along.
	EXPECT_EQ(last_part("/music/\xff.flac"), "");
}

TEST(TrackTest, AStreamTitleArtistDashTitleWithNoArtistIsSplit)
{
	struct Case {
		const char* artist;
		const char* title;
		const char* splitArtist;
		const char* splitTitle;
	};
	// A split needs an empty artist and text on both sides of " - ", spaces included. The first
	// separator counts: "A - B - C" gives "A" and "B - C". Otherwise both strings stay as they
	// were.
	const Case cases[] = {
		{"", "Band - Tune", "Band", "Tune"},
		{"", "A - B - C", "A", "B - C"},
		{"Told", "Band - Tune", "Told", "Band - Tune"},
		{"", "Band-Tune", "", "Band-Tune"},
		{"", " - Tune", "", " - Tune"},
		{"", "Band - ", "", "Band - "},
		{"", "", "", ""},
	};
	for (const Case& c : cases) {
		std::string artist = c.artist;
		std::string title = c.title;
		follow::split_stream_title(&artist, &title);
		EXPECT_EQ(artist, c.splitArtist) << c.title;
		EXPECT_EQ(title, c.splitTitle) << c.title;
	}
}

TEST(TrackTest, HugeNamesAreCutAtACharacterBoundary)
{
	std::string title;
	for (int i = 0; i < 100000; i++)
		title += "\xc3\xa9";
	std::string name = track_name("", title, "");
	// The title is 200000 bytes of two-byte characters. The lower bound leaves room for a cut that
	// steps back to a character's start.
	EXPECT_LE(name.size(), 1024u);
	EXPECT_GE(name.size(), 1022u);
	EXPECT_TRUE(follow::is_valid_utf8(name));
	// Refused are a lead byte with nothing after it, an encoded surrogate and an overlong slash; a
	// whole four-byte character passes.
	EXPECT_FALSE(follow::is_valid_utf8("\xc3"));
	EXPECT_FALSE(follow::is_valid_utf8("\xed\xa0\x80"));
	EXPECT_FALSE(follow::is_valid_utf8("\xc0\xaf"));
	EXPECT_TRUE(follow::is_valid_utf8("\xf0\x9f\x8e\xb5"));
}

TEST(TrackTest, AnArtistListKeepsABoundedFew)
{
	follow::ArtistList pair;
	EXPECT_TRUE(pair.Add("Ann"));
	EXPECT_TRUE(pair.Add("Bo"));
	EXPECT_EQ(pair.Text(), "Ann, Bo");

	follow::ArtistList many;
	int taken = 0;
	for (int i = 0; i < 100000 && many.Add(("Artist " + std::to_string(i)).c_str()); i++)
		taken++;
	// The name that fills the list is kept but answered with false, so the loop ends without
	// counting it: 31 counted, and "Artist 31" is the 32nd.
	EXPECT_EQ(taken + 1, static_cast<int>(follow::kMaxArtists));
	EXPECT_FALSE(many.Add("more"));
	EXPECT_EQ(many.Text().rfind("Artist 31"), many.Text().size() - 9);

	follow::ArtistList long_names;
	std::string long_name;
	for (int i = 0; i < 1000; i++)
		long_name += "\xc3\xa9";
	// One name of 2000 bytes uses up the room alone: it is cut between characters, and false says
	// that no more fits.
	EXPECT_FALSE(long_names.Add(long_name.c_str()));
	EXPECT_LE(long_names.Text().size(), follow::kMaxNameBytes);
	EXPECT_TRUE(follow::is_valid_utf8(long_names.Text()));
}

} // namespace
