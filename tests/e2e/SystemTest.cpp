// The whole system in real processes: the player with the real Songtrail
// add-on plays real audio files that carry "Audio:*" attributes, the real
// OverhearServer answers, and OverhearClient runs as a program; its output is
// what a person sees. Every process shares this binary's private machine
// directory; each test has its own configuration directory, so the player's
// stored history starts empty.

#include "ReportSchema.h"
#include "SongFiles.h"
#include "TaggedSongs.h"

#include "ProcessRun.h"
#include "RosterProcess.h"
#include "TestSupport.h"

#include <app/Roster.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testing_support::count_of;
using testing_support::kPlayerSignature;
using testing_support::kServerSignature;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::RosterProcess;
using testing_support::run_process;
using testing_support::run_program;
using testing_support::SongFormat;
using testing_support::SongTags;
using testing_support::TaggedFormat;
using testing_support::TempDir;
using testing_support::wait_for_condition;

// The paths come from the build, and the tests read them through the fixture's copy. The
// installed-tree test replaces all four by position, so the order player, add-on, server, client
// must stay.
struct Programs {
	std::string player = SOUNDPLAY_PATH;
	std::string addOn = SONGTRAIL_PATH;
	std::string server = OVERHEAR_SERVER_PATH;
	std::string client = OVERHEAR_CLIENT_PATH;
};

// One song to generate: MakeSongs writes the audio under this file name and stores the attributes
// only when `tags` is set.
struct Song {
	std::string file;
	SongFormat format;
	double seconds;
	std::optional<SongTags> tags; // none: logged by its file name
};

// What the document says about a song logged with its attributes, after its
// date.
std::string attribs_xml(const std::string& title, const std::string& artist,
	const std::string& album, const std::string& track)
{
	// The closing song tag and its newline belong to the text, so a match proves that nothing
	// follows the track inside the song. The values go in as given: callers pass text already
	// escaped for XML and the track with two digits.
	return "<attribs><title>" + title + "</title><artist>" + artist + "</artist><album>" + album
		+ "</album><track>" + track + "</track></attribs></song>\n";
}

// What the document says about one song, after its date.
std::string song_xml(const Song& song, const std::string& title, const std::string& artist,
	const std::string& album, const std::string& track)
{
	// Without tags the four text arguments are ignored, which is why callers pass empty strings
	// for such a song.
	if (!song.tags)
		return "<fileinfo><filename>" + song.file + "</filename></fileinfo></song>\n";
	return attribs_xml(title, artist, album, track);
}

// Cuts out the player's status element with both of its tags, for comparison as a whole. A
// document without it gives a text that no expected status equals.
std::string sound_play_status(const std::string& document)
{
	size_t start = document.find("<SoundPlay>");
	size_t end = document.find("</SoundPlay>");
	if (start == std::string::npos || end == std::string::npos)
		return "(no SoundPlay element)";
	// The closing tag is 12 characters long, so the result ends just after its final bracket.
	return document.substr(start, end + 12 - start);
}

// The text from the module's opening tag up to its closing tag, dates included, so that two
// reports can be compared exactly. A report without the module gives an empty string.
std::string song_history(const std::string& document)
{
	size_t start = document.find("<SoundPlayModule>");
	size_t end = document.find("</SoundPlayModule>");
	if (start == std::string::npos || end == std::string::npos)
		return "";
	return document.substr(start, end - start);
}

class SystemTest : public ::testing::Test {
protected:
	// Child processes inherit this environment, so the variable has to point at the private
	// directory before a test starts the player or the server.
	void SetUp() override
	{
		const char* config = getenv("XDG_CONFIG_HOME");
		// An unset variable is remembered as an empty string, which the XDG base directory rules
		// treat the same way.
		fOldConfig = config != nullptr ? config : "";
		setenv("XDG_CONFIG_HOME", fConfig.Path().c_str(), 1);
	}

	void TearDown() override
	{
		// Both processes are let go while the variable still names the private directory; the old
		// value returns only afterwards. Resetting a pointer that a test never filled, or has
		// already reset, does nothing.
		fPlayer.reset();
		fServer.reset();
		setenv("XDG_CONFIG_HOME", fOldConfig.c_str(), 1);
	}

	// Returns the paths in the order of `songs`, which becomes the order of the player's
	// arguments.
	std::vector<std::string> MakeSongs(const std::vector<Song>& songs)
	{
		std::vector<std::string> paths;
		for (const Song& song : songs) {
			std::string path = fSongs / song.file;
			std::string why;
			// Google Test's ASSERT macros work only in functions that return void, so failures
			// here are recorded with EXPECT and the loop goes on.
			EXPECT_TRUE(testing_support::write_song(path, song.seconds, song.format, &why)) << why;
			if (song.tags) {
				EXPECT_TRUE(testing_support::tag_song(path, *song.tags, &why)) << why;
			}
			paths.push_back(path);
		}
		return paths;
	}

	// Takes the songs as trailing arguments; an empty list starts a player with nothing to play.
	// The second command line, with \"quit\", is how this player is asked to end.
	void StartPlayer(const std::vector<std::string>& files)
	{
		std::vector<std::string> argv{fPrograms.player, "--foreground", "--output", "null",
			"--addon", fPrograms.addOn};
		argv.insert(argv.end(), files.begin(), files.end());
		fPlayer = std::make_unique<RosterProcess>(argv, kPlayerSignature,
			std::vector<std::string>{fPrograms.player, "quit"});
		// A failed assertion leaves this helper only; the failure is recorded and the calling test
		// continues with its next statement.
		ASSERT_TRUE(fPlayer->Up());
	}

	void StopPlayer()
	{
		// The exit status is checked before the object goes, so a player that ends badly fails the
		// test. TearDown then finds an empty pointer.
		EXPECT_EQ(fPlayer->End(), 0);
		fPlayer.reset();
	}

	void StartServer()
	{
		fServer = std::make_unique<RosterProcess>(std::vector<std::string>{fPrograms.server},
			kServerSignature);
		ASSERT_TRUE(fServer->Up());
	}

	// One run of the client, as a person would run it: exit status 0,
	// nothing on standard error, and the document with one newline.
	std::string Report()
	{
		ProcessResult run = run_process({fPrograms.client}, 15s);
		EXPECT_EQ(run.exitCode, 0);
		EXPECT_EQ(run.err, "");
		// Empty output passes here, because the client prints nothing and still exits with 0 when
		// no server runs. A test that needs a document has to check its content.
		if (!run.out.empty()) {
			// The closing tag with its newline is 12 characters, so its last occurrence must start
			// 12 before the end: no second newline and no trailing text.
			EXPECT_EQ(run.out.rfind("</overhear>\n"), run.out.size() - 12) << run.out;
			EXPECT_EQ(run.out.find("<overhear>"), 0u) << run.out;
		}
		return run.out;
	}

	// Asks until `count` songs are listed (the player plays in real time).
	std::string ReportWithSongs(size_t count)
	{
		std::string document;
		// Each attempt is a full client run with all the checks of Report(). The wait ends at
		// `count` or more, and its result is not needed because the comparison below decides.
		wait_for_condition(
			[&] {
				document = Report();
				return count_of(document, "<song>") >= count;
			},
			20s);
		// Demands the exact number: with 4 expected, a fifth song ends the wait but fails here, as
		// does a timeout with 3.
		EXPECT_EQ(count_of(document, "<song>"), count) << document;
		return document;
	}

	void ExpectValid(const std::string& document)
	{
		std::string why;
		EXPECT_TRUE(testing_support::validate_report(REPORT_SCHEMA_PATH, document, &why))
			<< why << "\n"
			<< document;
	}

	// Runs the player program a second time with a command, such as \"live-encoder open\", for the
	// player that is already running.
	std::string PlayerCommand(const std::vector<std::string>& words)
	{
		ProcessResult run = run_program(fPrograms.player, words, 10s);
		EXPECT_EQ(run.exitCode, 0) << run.err;
		return run.out;
	}

	Programs fPrograms;
	TempDir fSongs;
	TempDir fConfig;
	std::string fOldConfig;
	// Filled only by the installed-tree test. Members are destroyed in reverse order, so the
	// process objects below go before the directories above them.
	std::unique_ptr<TempDir> fPrefix;
	std::unique_ptr<RosterProcess> fPlayer;
	std::unique_ptr<RosterProcess> fServer;
};

TEST_F(SystemTest, PlayedSongsReachTheClientNewestFirstWithTheirAttributes)
{
	testing_support::Watchdog watchdog(90s);
	// Listed in playing order. The tags read artist, album, title, track, while song_xml() takes
	// title, artist, album, track, so the expected texts below name the same values in another
	// order.
	const std::vector<Song> songs = {
		{"first.wav", SongFormat::kWav, 0.4, SongTags{"Ann & Bo", "Songs <Live>", "Opening", 3}},
		{"second.flac", SongFormat::kFlac, 0.5, SongTags{"Cy", "Road", "Miles", 12}},
		{"untagged.wav", SongFormat::kWav, 0.3, std::nullopt},
		{"fourth.flac", SongFormat::kFlac, 0.3,
			SongTags{"D\xc3\xa9sir\xc3\xa9", "\"Quotes\"", "Last", 1}},
	};
	StartServer();
	StartPlayer(MakeSongs(songs));

	std::string document = ReportWithSongs(songs.size());
	ExpectValid(document);
	// The reverse of the playing order. Ampersands and angle brackets arrive escaped, quotation
	// marks and the UTF-8 title artist unchanged, and track 3 is padded to \"03\".
	const std::string expected[] = {
		song_xml(songs[3], "Last", "D\xc3\xa9sir\xc3\xa9", "\"Quotes\"", "01"),
		song_xml(songs[2], "", "", "", ""),
		song_xml(songs[1], "Miles", "Cy", "Road", "12"),
		song_xml(songs[0], "Opening", "Ann &amp; Bo", "Songs &lt;Live&gt;", "03"),
	};
	// Each search starts where the last match began, so a song that stands earlier in the document
	// is not found and the assertion reports it.
	size_t previous = 0;
	for (const std::string& song : expected) {
		size_t at = document.find(song, previous);
		ASSERT_NE(at, std::string::npos) << "missing or out of order: " << song << "\n" << document;
		previous = at;
	}
	EXPECT_EQ(sound_play_status(document),
		"<SoundPlay><Status>Running</Status><LiveEncoder>Not running</LiveEncoder></SoundPlay>");

	PlayerCommand({"live-encoder", "open"});
	document = Report();
	ExpectValid(document);
	EXPECT_EQ(sound_play_status(document),
		"<SoundPlay><Status>Running</Status><LiveEncoder>Running</LiveEncoder></SoundPlay>");
	// Opening the encoder must change the status only; the history still holds the same four
	// songs.
	EXPECT_EQ(count_of(document, "<song>"), songs.size());

	PlayerCommand({"live-encoder", "close"});
	EXPECT_EQ(sound_play_status(Report()),
		"<SoundPlay><Status>Running</Status><LiveEncoder>Not running</LiveEncoder></SoundPlay>");
}

TEST_F(SystemTest, SongsTaggedByOrdinaryToolsLogTheirOwnTags)
{
	testing_support::Watchdog watchdog(90s);
	struct TaggedSong {
		std::string file;
		TaggedFormat format;
		SongTags tags;
	};
	// The positions matter: paths[3], the MP3 file, is made read-only below, and paths[4] gets the
	// stored title.
	const TaggedSong songs[] = {
		{"one.flac", TaggedFormat::kFlac, {"Flac Artist", "Flac Album", "Flac Title", 1}},
		{"two.ogg", TaggedFormat::kOggVorbis, {"Ogg Artist", "Ogg Album", "Ogg Title", 2}},
		{"three.opus", TaggedFormat::kOpus, {"Opus Artist", "Opus Album", "Opus Title", 3}},
		{"four.mp3", TaggedFormat::kMp3, {"Mp3 Artist", "Mp3 Album", "Mp3 Title", 14}},
		{"stored.flac", TaggedFormat::kFlac, {"Tag Artist", "Tag Album", "Tag Title", 5}},
	};
	std::vector<std::string> paths;
	for (const TaggedSong& song : songs) {
		std::string why;
		paths.push_back(fSongs / song.file);
		ASSERT_TRUE(
			testing_support::write_tagged_song(paths.back(), song.format, 0.4, song.tags, &why))
			<< why;
	}
	// A stored attribute wins over its tag.
	ProcessResult stored =
		run_process({"setfattr", "-n", "user.Audio:Title", "-v", "Stored Title", paths[4]});
	ASSERT_EQ(stored.exitCode, 0) << stored.err;
	// Someone else's file, which nobody here may write.
	if (geteuid() == 0) {
		ASSERT_EQ(chown(paths[3].c_str(), 65534, 65534), 0);
	}
	// Done after the tags are written. The mode takes write permission from the owner as well, yet
	// the report must still show this file's own tags, track 14 among them.
	ASSERT_EQ(chmod(paths[3].c_str(), 0444), 0);

	StartServer();
	StartPlayer(paths);
	std::string document = ReportWithSongs(std::size(songs));
	ExpectValid(document);
	// The last file given comes first. Only its title was stored as an attribute, so artist, album
	// and track 5 still come from the tags inside the file.
	const std::string expected[] = {
		attribs_xml("Stored Title", "Tag Artist", "Tag Album", "05"),
		attribs_xml("Mp3 Title", "Mp3 Artist", "Mp3 Album", "14"),
		attribs_xml("Opus Title", "Opus Artist", "Opus Album", "03"),
		attribs_xml("Ogg Title", "Ogg Artist", "Ogg Album", "02"),
		attribs_xml("Flac Title", "Flac Artist", "Flac Album", "01"),
	};
	size_t previous = 0;
	for (const std::string& song : expected) {
		size_t at = document.find(song, previous);
		ASSERT_NE(at, std::string::npos) << "missing or out of order: " << song << "\n" << document;
		previous = at;
	}
}

TEST_F(SystemTest, StoppedPlayerIsReportedAndTheHistoryComesBackWithIt)
{
	testing_support::Watchdog watchdog(90s);
	const std::vector<Song> songs = {
		{"one.wav", SongFormat::kWav, 0.3, SongTags{"A", "B", "One", 1}},
		{"two.flac", SongFormat::kFlac, 0.3, SongTags{"A", "B", "Two", 2}},
	};
	StartServer();
	StartPlayer(MakeSongs(songs));
	std::string history = song_history(ReportWithSongs(songs.size()));
	// An empty history would equal that of any report without the module, and the final comparison
	// would then prove nothing.
	ASSERT_FALSE(history.empty());

	StopPlayer();
	std::string document = Report();
	ExpectValid(document);
	EXPECT_EQ(sound_play_status(document), "<SoundPlay><Status>Not running</Status></SoundPlay>");
	// With the add-on gone its module fails and is left out.
	EXPECT_EQ(document.find("<SoundPlayModule>"), std::string::npos) << document;
	// The rest of the report must survive the loss of the player's module.
	EXPECT_NE(document.find("<SystemModule>"), std::string::npos) << document;

	// No files are given, so any songs listed now can only come from the history the first player
	// stored in this test's configuration directory.
	StartPlayer({});
	ASSERT_TRUE(wait_for_condition([&] { return song_history(Report()) == history; }, 10s))
		<< "history before: " << history << "\nnow: " << Report();
}

// --- the installed tree ---------------------------------------------------

bool is_executable(const std::string& path)
{
	struct stat st;
	// A missing file, a directory or a file without the owner's execute bit gives false; links are
	// followed.
	return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

TEST_F(SystemTest, InstalledTreeRunsOnItsOwn)
{
	testing_support::Watchdog watchdog(120s);
	// Kept by the fixture: the installed programs must outlive TearDown.
	fPrefix = std::make_unique<TempDir>();
	const TempDir& prefix = *fPrefix;
	ProcessResult install = run_process({CMAKE_COMMAND_PATH, "--install", BUILD_DIRECTORY,
											"--prefix", prefix.Path().string()},
		60s);
	ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

	// Paths below the prefix. The add-on is listed with the programs, so it too has to be
	// installed with its execute bit.
	const char* programs[] = {"bin/OverhearServer", "bin/OverhearClient", "bin/SoundPlay",
		"bin/ohattr", "bin/ohres", "bin/ohtag", "bin/overhear-page", "bin/overhear-listens",
		"bin/overhear-follow", "bin/overhear-register", "lib/overhear/add-ons/Songtrail"};
	for (const char* program : programs)
		EXPECT_TRUE(is_executable(prefix / program)) << program;
	// The tools for people, the installed script among them, tell their version.
	for (const char* tool : {"ohattr", "ohres", "ohtag", "overhear-page", "overhear-listens",
			 "overhear-follow", "overhear-register"}) {
		ProcessResult version = run_process({prefix / (std::string("bin/") + tool), "--version"});
		EXPECT_EQ(version.exitCode, 0) << tool << ": " << version.err;
		EXPECT_EQ(version.out, std::string(tool) + " (Overhear) " OVERHEAR_VERSION "\n");
	}
	EXPECT_TRUE(std::filesystem::exists(prefix / "lib/overhear/libohkits.so"));
	// The service must start the copy under this prefix. The newline right after the path means
	// that the server gets no arguments.
	std::string unit = read_file(prefix / "lib/systemd/user/overhear-server.service");
	EXPECT_NE(unit.find("ExecStart=" + (prefix / "bin/OverhearServer") + "\n"), std::string::npos)
		<< unit;
	std::string pageUnit = read_file(prefix / "lib/systemd/user/overhear-page.service");
	EXPECT_NE(pageUnit.find("ExecStart=" + (prefix / "bin/overhear-page") + " --output"),
		std::string::npos)
		<< pageUnit;
	EXPECT_TRUE(std::filesystem::exists(prefix / "lib/systemd/user/overhear-page.timer"));
	std::string listens = read_file(prefix / "lib/systemd/user/overhear-listens.service");
	EXPECT_NE(listens.find("ExecStart=" + (prefix / "bin/overhear-listens") + " submit "),
		std::string::npos)
		<< listens;

	// From here on the fixture's helpers run the installed programs, so this assignment has to
	// precede every StartServer(), StartPlayer() and Report() below.
	fPrograms = {prefix / "bin/SoundPlay", prefix / "lib/overhear/add-ons/Songtrail",
		prefix / "bin/OverhearServer", prefix / "bin/OverhearClient"};
	EXPECT_EQ(Report(), "") << "no server runs yet";

	ProcessResult registered = run_process({prefix / "bin/overhear-register", "--quiet"}, 20s);
	EXPECT_EQ(registered.exitCode, 0) << registered.err;
	// The slash of the application's type is written as %2f in the file name. XDG_DATA_HOME must
	// already be set for the test run, since the fixture sets only the configuration directory.
	std::string entry = read_file(std::string(getenv("XDG_DATA_HOME"))
		+ "/overhear/registry/application%2fx-vnd.marcone-soundplay");
	EXPECT_NE(entry.find(prefix / "bin/SoundPlay"), std::string::npos) << entry;

	StartServer();
	const std::vector<Song> songs = {
		{"installed.wav", SongFormat::kWav, 0.3, SongTags{"I", "N", "S", 4}}};
	StartPlayer(MakeSongs(songs));
	std::string document = ReportWithSongs(1);
	ExpectValid(document);
	EXPECT_NE(document.find(song_xml(songs[0], "S", "I", "N", "04")), std::string::npos)
		<< document;
}

} // namespace
