// file:// addresses to local paths, for playlists and followed players alike:
// what is decoded, and what is refused with a reason.

#include "FileUrl.h"

#include <support/Errors.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using player::path_from_file_url;

TEST(FileUrlTest, LocalAddressesBecomePaths)
{
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"file:///music/a.flac", "/music/a.flac"},
		{"file://localhost/music/a.flac", "/music/a.flac"},
		{"FILE://LocalHost/music/a.wav", "/music/a.wav"},
		{"file:///music/My%20Song%20%231.flac", "/music/My Song #1.flac"},
		{"file:///music/D%C3%A9sir%C3%A9.flac", "/music/D\xc3\xa9sir\xc3\xa9.flac"},
		{"file:///music/%e6%97%a5%E6%9C%AC.ogg", "/music/\xE6\x97\xA5\xE6\x9C\xAC.ogg"},
		// Bytes that are no UTF-8 are still a file's name.
		{"file:///music/%FF%FE.flac", "/music/\xff\xfe.flac"},
		{"file:///music/100%25.wav", "/music/100%.wav"},
		{"file:///music/a.flac?start=3", "/music/a.flac"},
		{"file:///music/a.flac#t=10", "/music/a.flac"},
		// An escape after the query is not part of the path, malformed or not.
		{"file:///music/a.flac?x=%zz", "/music/a.flac"},
	};
	for (const auto& [url, expected] : cases) {
		std::string path;
		std::string why;
		ASSERT_EQ(path_from_file_url(url, &path, &why), B_OK) << url << ": " << why;
		EXPECT_EQ(path, expected) << url;
	}
}

TEST(FileUrlTest, RefusesOtherAddressesWithAReason)
{
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"http://radio.example/stream", "not a file:// address"},
		{"", "not a file:// address"},
		{"file:/music/a.wav", "not a file:// address"},
		{"file://otherhost/music/a.wav", "another machine"},
		{"file://localhost", "another machine"},
		{"file://", "another machine"},
		{"file:///music/100%.flac", "malformed %-escape"},
		{"file:///music/bad%2", "malformed %-escape"},
		{"file:///music/bad%G1.wav", "malformed %-escape"},
		{"file:///music/bad%1G.wav", "malformed %-escape"},
		// A NUL would end the path early at every call that takes it.
		{"file:///music/a%00b.flac", "malformed %-escape"},
	};
	for (const auto& [url, words] : cases) {
		std::string path;
		std::string why;
		EXPECT_EQ(path_from_file_url(url, &path, &why), B_BAD_VALUE) << url;
		EXPECT_NE(why.find(words), std::string::npos) << url << ": " << why;
	}
}

} // namespace
