// The entries of M3U playlists: paths, file:// addresses percent-decoded,
// and what is skipped with a reason (streams, other machines, bad escapes).

#include "PlaylistFile.h"

#include <support/Errors.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using player::m3u_entry_path;

TEST(PlaylistFileTest, TurnsEntriesIntoPaths)
{
	// Each pair is an entry and the path expected for a list in /lists. Relative entries are
	// joined to that directory as they stand, so "./" stays in the path and the colon in
	// "./c:/d.wav" does not make a scheme.
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"/music/a.flac", "/music/a.flac"},
		{"a.flac", "/lists/a.flac"},
		{"sub/b c.flac", "/lists/sub/b c.flac"},
		{"01%20Song.flac", "/lists/01%20Song.flac"}, // plain paths are not decoded
		{"file:///music/01%20Caf%C3%A9.flac", "/music/01 Caf\xC3\xA9.flac"},
		{"file:///music/%e6%97%a5%E6%9C%AC.ogg", "/music/\xE6\x97\xA5\xE6\x9C\xAC.ogg"},
		{"file:///music/100%25.wav", "/music/100%.wav"},
		{"FILE:///music/a.wav", "/music/a.wav"},
		{"file://localhost/music/a%2Bb.wav", "/music/a+b.wav"},
		{"./c:/d.wav", "/lists/./c:/d.wav"},
	};
	for (const auto& [entry, expected] : cases) {
		std::string path;
		std::string why;
		ASSERT_EQ(m3u_entry_path(entry, "/lists", &path, &why), B_OK) << entry << ": " << why;
		EXPECT_EQ(path, expected) << entry;
	}
}

TEST(PlaylistFileTest, SkipsWhatItCannotPlayWithAReason)
{
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"http://radio.example/stream", "streams are not played"},
		{"HTTPS://radio.example/a.mp3", "streams are not played"},
		{"file://otherhost/music/a.wav", "another machine"},
		{"file://", "another machine"},
		{"file:///music/bad%2", "malformed %-escape"},
		{"file:///music/bad%", "malformed %-escape"},
		{"file:///music/bad%G1.wav", "malformed %-escape"},
		{"file:///music/bad%1G.wav", "malformed %-escape"},
		{"file:///music/nul%00.wav", "malformed %-escape"},
		{"ftp://host/a.wav", "only files and file:// addresses are played"},
	};
	for (const auto& [entry, words] : cases) {
		std::string path;
		std::string why;
		EXPECT_EQ(m3u_entry_path(entry, "/lists", &path, &why), B_BAD_VALUE) << entry;
		EXPECT_NE(why.find(words), std::string::npos) << entry << ": " << why;
	}
}

TEST(PlaylistFileTest, ReadsAListAndNamesEachSkippedEntry)
{
	testing_support::TempDir directory;
	std::string list = directory / "list.m3u";
	// The list mixes a byte order mark, both kinds of line end, comment lines, an empty line and
	// trailing blanks. The stream is a temporary, so the file is flushed and closed before it is
	// read.
	std::ofstream(list) << "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,One\r\none.wav\r\n"
						<< "http://radio.example/live\n\nfile:///m/two%20.wav  \n"
						<< "file:///m/%zz.wav\n";
	std::vector<std::string> paths;
	std::string warnings;
	std::string why;
	// Skipped entries do not fail the list: the call gives B_OK and reports them in `warnings`.
	ASSERT_EQ(player::read_m3u(list, &paths, &warnings, &why), B_OK) << why;
	// The blanks after "two%20.wav" are dropped, while the space decoded from %20 stays.
	EXPECT_EQ(paths, (std::vector<std::string>{directory / "one.wav", "/m/two .wav"}));
	EXPECT_EQ(warnings,
		"SoundPlay: skipping http://radio.example/live in " + list
			+ ": it is a stream, and streams are not played\n"
			+ "SoundPlay: skipping file:///m/%zz.wav in " + list
			+ ": it has a malformed %-escape\n");
}

} // namespace
