// The requests overhear-listens makes of Last.fm and Libre.fm
// (listens/LastfmClient.h): api_sig, the form encoding, the parameters of
// track.scrobble and the meanings of its ignored codes. The expected
// signatures and forms were computed apart from this code, with python3's
// hashlib.md5 and urllib.parse over the same parameters sorted by name.

#include "LastfmClient.h"

#include <gtest/gtest.h>

namespace {

using listens::LastfmParameters;

TEST(LastfmRequestTest, SignsTheSortedParametersWithoutFormatThenTheSecret)
{
	struct Case {
		LastfmParameters parameters;
		std::string secret;
		std::string signature;
	};
	const Case cases[] = {
		// md5("api_keyKEYmethodauth.getSessiontokenTOKSECRET")
		{{{"token", "TOK"}, {"method", "auth.getSession"}, {"api_key", "KEY"}}, "SECRET",
			"0bf279e021f3a81b4553dd7e76cf72ad"},
		// format and callback are left out; trackNumber[0] sorts before track[0].
		{{{"artist[0]", "Band"}, {"track[0]", "Song & 1"}, {"timestamp[0]", "1700000000"},
			 {"album[0]", "\xc3\x84 B"}, {"trackNumber[0]", "3"}, {"method", "track.scrobble"},
			 {"sk", "sess"}, {"api_key", "KEY"}, {"format", "json"}, {"callback", "f"}},
			"sec", "c88ab24b20d4ff96917f3ac94b719e8f"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(listens::lastfm_signature(c.parameters, c.secret), c.signature);
}

TEST(LastfmRequestTest, EncodesTheFormByteByByte)
{
	LastfmParameters parameters = {{"artist[0]", "Band"}, {"track[0]", "Song & 1"},
		{"album[0]", "\xc3\x84 B"}, {"trackNumber[0]", "3"}, {"format", "json"},
		{"x", "a+b=c~._-"}};
	EXPECT_EQ(listens::lastfm_form(parameters),
		"album%5B0%5D=%C3%84%20B&artist%5B0%5D=Band&format=json&trackNumber%5B0%5D=3"
		"&track%5B0%5D=Song%20%26%201&x=a%2Bb%3Dc~._-");
}

TEST(LastfmRequestTest, ScrobblesEachListenByItsIndex)
{
	listens::Listen first{1700000000, false, "Song", "Band", "Record", "03", "a.flac"};
	listens::Listen second{1700000300, false, "Other", "Band", "", "side A", "b.flac"};
	LastfmParameters expected = {{"artist[0]", "Band"}, {"track[0]", "Song"},
		{"timestamp[0]", "1700000000"}, {"album[0]", "Record"}, {"trackNumber[0]", "3"},
		{"artist[1]", "Band"}, {"track[1]", "Other"}, {"timestamp[1]", "1700000300"}};
	EXPECT_EQ(listens::scrobble_parameters({first, second}), expected);
}

TEST(LastfmRequestTest, NamesTheIgnoredCodes)
{
	const std::pair<int, std::string> cases[] = {{1, "artist ignored"}, {2, "track ignored"},
		{3, "timestamp too old"}, {4, "timestamp too new"}, {5, "daily scrobble limit reached"},
		{99, "ignored"}};
	for (const auto& [code, meaning] : cases)
		EXPECT_EQ(listens::ignored_meaning(code), meaning) << code;
}

} // namespace
