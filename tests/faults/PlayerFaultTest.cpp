// Faults around the real player hosting the real add-on: the player killed
// under the server, damaged settings files and a settings directory that
// cannot be written.

#include "ReportRequest.h"
#include "ReportSchema.h"

#include "ChildProcess.h"
#include "ProcessRun.h"
#include "RawPeer.h"
#include "SongFiles.h"
#include "TestSupport.h"
#include "TitledSong.h"

#include <app/AppDefs.h>
#include <app/Clipboard.h>
#include <app/Message.h>
#include <app/Messenger.h>
#include <app/Roster.h>
#include <kernel/OS.h>
#include <private/app/MessengerPrivate.h>
#include <storage/Entry.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::count_of;
using testing_support::kPlayerSignature;
using testing_support::kServerSignature;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::wait_for_condition;
using testing_support::Watchdog;
using testing_support::write_file;
using testing_support::write_titled_song;
namespace fs = std::filesystem;

const char* const kAddOnID = "qvx-Songtrail";

std::string settings_path()
{
	return std::string(getenv("XDG_CONFIG_HOME")) + "/overhear/SoundPlay/add-ons/" + kAddOnID
		+ ".settings";
}

size_t logged_count(bigtime_t replyTimeout = 2000000)
{
	BMessenger logger;
	{
		BClipboard clipboard("overhear");
		if (!clipboard.Lock())
			return 0;
		bool found = clipboard.Data() != nullptr
			&& clipboard.Data()->FindMessenger("messenger", &logger) == B_OK;
		clipboard.Unlock();
		if (!found)
			return 0;
	}
	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier("logitem");
	BMessage reply;
	if (logger.SendMessage(&request, &reply, 1000000, replyTimeout) != B_OK)
		return 0;
	type_code type;
	int32 count = 0;
	reply.GetInfo("result", &type, &count);
	return static_cast<size_t>(count);
}

// The logger's messenger as the add-on published it, read without talking
// to the player.
BMessenger published_logger()
{
	BMessenger logger;
	BClipboard clipboard("overhear");
	if (clipboard.Lock()) {
		if (clipboard.Data() != nullptr)
			clipboard.Data()->FindMessenger("messenger", &logger);
		clipboard.Unlock();
	}
	return logger;
}

bool add_on_loaded()
{
	ProcessResult status = run_process({SOUNDPLAY_PATH, "status"}, 10s);
	return status.out.find(kAddOnID) != std::string::npos;
}

// A player in the foreground whose standard error is kept; Quit() ends it
// the ordinary way and gives what it printed.
class Player {
public:
	// `limit` bounds the whole run; a player with a large log needs more.
	explicit Player(std::vector<std::string> songs, std::chrono::seconds limit = 40s)
	{
		std::vector<std::string> argv = {SOUNDPLAY_PATH, "--foreground", "--output", "null",
			"--addon", SONGTRAIL_PATH};
		argv.insert(argv.end(), songs.begin(), songs.end());
		fRun = std::async(std::launch::async, [argv, limit] { return run_process(argv, limit); });
		EXPECT_TRUE(wait_for_condition([] { return be_roster->IsRunning(kPlayerSignature); }, 10s));
		EXPECT_TRUE(wait_for_condition(add_on_loaded, limit));
	}
	~Player()
	{
		if (fRun.valid())
			Quit();
	}

	ProcessResult Quit()
	{
		run_process({SOUNDPLAY_PATH, "quit"}, 10s);
		ProcessResult result = fRun.get();
		wait_for_condition([] { return !be_roster->IsRunning(kPlayerSignature); }, 5s);
		return result;
	}

private:
	std::future<ProcessResult> fRun;
};

struct Report {
	std::string document;
	bigtime_t took;
};

Report ask_for_report()
{
	BMessage request = testing_support::report_request();
	BMessage reply('NONE');
	bigtime_t start = system_time();
	BMessenger(kServerSignature).SendMessage(&request, &reply, 1000000, 5000000);
	return {reply.GetString("result", ""), system_time() - start};
}

class PlayerFaultTest : public ::testing::Test {
protected:
	explicit PlayerFaultTest(std::chrono::seconds limit = 60s)
		: fWatchdog(limit, "player fault test")
	{
	}
	void SetUp() override { fs::remove(settings_path()); }
	std::string Song(const char* leaf, const char* title)
	{
		std::string path = fSongs / leaf;
		write_titled_song(path, title);
		return path;
	}

	testing_support::TempDir fSongs;
	Watchdog fWatchdog;
};

// Logs of hundreds of megabytes or hundreds of thousands of records pass
// through the player several times: seconds in a plain build, up to a few
// minutes under the sanitizers, so every bound here is wide.
class PlayerLargeLogTest : public PlayerFaultTest {
protected:
	static constexpr std::chrono::seconds kLimit{240};
	PlayerLargeLogTest()
		: PlayerFaultTest(kLimit + 60s)
	{
	}
};

// Run on its own (RUN_SERIAL), so that other tests do not decide it.
class PlayerLargeReportTest : public PlayerLargeLogTest {};

TEST_F(PlayerFaultTest, PlayerKilledUnderTheServer)
{
	Player player({Song("one.wav", "Killed Song")});
	ASSERT_TRUE(wait_for_condition([] { return logged_count() == 1; }, 5s));
	ChildProcess server({OVERHEAR_SERVER_PATH});
	ASSERT_TRUE(wait_for_condition([] { return be_roster->IsRunning(kServerSignature); }, 10s));
	Report before = ask_for_report();
	EXPECT_NE(before.document.find("<title>Killed Song</title>"), std::string::npos)
		<< before.document;

	team_id team = be_roster->TeamFor(kPlayerSignature);
	ASSERT_GT(team, 0);
	ASSERT_EQ(kill(team, SIGKILL), 0);
	ProcessResult killed = player.Quit();
	EXPECT_EQ(killed.exitCode, -1) << "the player was not killed";

	// The clipboard still names the dead player's looper.
	Report after = ask_for_report();
	EXPECT_LT(after.took, 1000000);
	std::string why;
	EXPECT_TRUE(testing_support::validate_report(REPORT_SCHEMA_PATH, after.document, &why))
		<< why << "\n"
		<< after.document;
	EXPECT_EQ(after.document.find("<song>"), std::string::npos) << after.document;
	ProcessResult client = run_process({OVERHEAR_CLIENT_PATH}, 20s);
	EXPECT_EQ(client.exitCode, 0);
	EXPECT_TRUE(testing_support::validate_report(REPORT_SCHEMA_PATH, client.out, &why)) << why;
	server.Stop();
}

// A peer asks the player's logger for the log, many times over, on a team
// connection of its own and never reads: the replies fill its socket. The
// logger gives up on it at the write deadline and lets it go, and the
// server then gets the whole history for the client.
TEST_F(PlayerFaultTest, APeerThatNeverReadsTheLogHoldsUpNoReport)
{
	// A long title makes each reply large, so the replies that fit in the
	// logger's queue fill the socket too.
	const std::string title = "Unheld Song " + std::string(2000, 'x');
	Player player({Song("one.wav", title.c_str())});
	ChildProcess server({OVERHEAR_SERVER_PATH});
	ASSERT_TRUE(wait_for_condition([] { return be_roster->IsRunning(kServerSignature); }, 10s));
	// Through the server and the client only: this process must not reach
	// the player before the silent peer does.
	auto reportHasTheSong = [&] {
		std::string out = run_process({OVERHEAR_CLIENT_PATH}, 20s).out;
		return out.find("<title>" + title + "</title>") != std::string::npos;
	};
	ASSERT_TRUE(wait_for_condition(reportHasTheSong, 20s));
	BMessenger logger = published_logger();
	ASSERT_EQ(logger.Team(), be_roster->TeamFor(kPlayerSignature));

	// The first connection of this process to the player: the one the
	// player answers it on.
	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier("logitem");
	fault_testing::RawPeer silent(logger.Team());
	std::string requests = fault_testing::hello_bytes();
	for (uint32 sequence = 1; sequence <= 300; sequence++) {
		requests += fault_testing::request_frame(request,
			BPrivate::MessengerPrivate::Address(logger), sequence);
	}
	silent.Send(requests);
	// The logger's reader takes them all at once: a report asked for from
	// now on waits behind them in the logger's queue.
	ASSERT_TRUE(silent.AnsweredWithin(10s));
	EXPECT_TRUE(wait_for_condition(reportHasTheSong, 20s));
	EXPECT_TRUE(silent.ClosedWithin(20s));
	server.Stop();
}

TEST_F(PlayerFaultTest, DamagedSettingsAreSetAsideAndTheAddOnStartsWithDefaults)
{
	// A whole settings file to damage: one logged song, saved at a quit.
	std::string good;
	{
		Player player({Song("saved.wav", "Saved")});
		ASSERT_TRUE(wait_for_condition([] { return logged_count() == 1; }, 5s));
		player.Quit();
		good = read_file(settings_path());
		ASSERT_GT(good.size(), 16u);
	}
	BMessage wrongShape('sett');
	wrongShape.AddString("log", "not a message");
	wrongShape.AddString("maxsongs", "many");
	std::string wrongShapeBytes;
	ASSERT_EQ(wrongShape.Flatten(&wrongShapeBytes), B_OK);

	struct Case {
		const char* what;
		std::string bytes;
		bool setAside;
	};
	std::string flipped = good;
	flipped[0] = static_cast<char>(flipped[0] ^ 0x20);
	const Case cases[] = {
		{"empty", "", true},
		{"truncated to half", good.substr(0, good.size() / 2), true},
		{"one byte short", good.substr(0, good.size() - 1), true},
		{"a byte more", good + "x", true},
		{"its magic damaged", flipped, true},
		{"a message of the wrong shape", wrongShapeBytes, false},
	};
	fs::path directory = fs::path(settings_path()).parent_path();
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		for (const auto& entry : fs::directory_iterator(directory))
			fs::remove(entry.path());
		std::ofstream(settings_path(), std::ios::binary) << test.bytes;

		Player player({});
		EXPECT_EQ(logged_count(), 0u) << "the add-on did not start from its defaults";
		ProcessResult run = player.Quit();
		EXPECT_EQ(run.exitCode, 0) << run.err;

		std::vector<fs::path> aside;
		for (const auto& entry : fs::directory_iterator(directory)) {
			if (entry.path().filename().string().find(".corrupt-") != std::string::npos)
				aside.push_back(entry.path());
		}
		if (test.setAside) {
			ASSERT_EQ(aside.size(), 1u);
			EXPECT_EQ(read_file(aside.front().string()), test.bytes) << "the damaged file was lost";
			EXPECT_NE(run.err.find("cannot be read"), std::string::npos) << run.err;
			EXPECT_NE(run.err.find(settings_path()), std::string::npos) << run.err;
		} else {
			EXPECT_TRUE(aside.empty());
		}
		// What the quit wrote back is whole again.
		BMessage stored;
		std::string bytes = read_file(settings_path());
		EXPECT_EQ(stored.Unflatten(bytes.data(), bytes.size()), B_OK);
	}
}

// Makes a directory unwritable even for root (the immutable flag), or by
// its mode for anyone else. False when neither is possible here.
bool make_unwritable(const std::string& directory, bool unwritable)
{
	if (geteuid() != 0)
		return chmod(directory.c_str(), unwritable ? 0500 : 0700) == 0;
	int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return false;
	int flags = 0;
	bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
	if (done) {
		flags = unwritable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
		done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
	}
	close(fd);
	return done;
}

TEST_F(PlayerFaultTest, UnwritableSettingsDirectoryKeepsTheOldFile)
{
	{
		Player player({Song("first.wav", "First")});
		ASSERT_TRUE(wait_for_condition([] { return logged_count() == 1; }, 5s));
		player.Quit();
	}
	std::string old = read_file(settings_path());
	ASSERT_FALSE(old.empty());
	std::string directory = fs::path(settings_path()).parent_path().string();
	if (!make_unwritable(directory, true))
		GTEST_SKIP() << "cannot make " << directory << " unwritable here";

	ProcessResult run;
	{
		Player player({Song("second.wav", "Second")});
		EXPECT_TRUE(wait_for_condition([] { return logged_count() == 2; }, 5s));
		run = player.Quit();
	}
	EXPECT_TRUE(make_unwritable(directory, false));
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_NE(run.err.find("cannot save the settings"), std::string::npos) << run.err;
	EXPECT_EQ(read_file(settings_path()), old) << "the old settings file was not kept";
	for (const auto& entry : fs::directory_iterator(directory))
		EXPECT_EQ(entry.path().string(), settings_path()) << "a stray file was left";
}

TEST_F(PlayerFaultTest, TemporaryFilesOfWritersThatAreGoneAreRemovedAtStart)
{
	fs::path directory = fs::path(settings_path()).parent_path();
	fs::create_directories(directory);
	// A writer that has ended (its pid is free now) and one that still runs.
	ChildProcess ended([] { return 0; });
	ASSERT_EQ(ended.Wait(10s), 0);
	ChildProcess running({"sleep", "60"});
	ASSERT_TRUE(running.Started());
	std::string prefix = settings_path() + ".tmp-";
	const std::string stale = prefix + std::to_string(ended.Pid());
	const std::string live = prefix + std::to_string(running.Pid());
	const std::string notOurs[] = {settings_path() + ".tmp-12ab",
		(directory / "notes.txt").string(), (directory / ".tmp-1").string(), live};
	write_file(stale, std::string(4096, 'x'));
	for (const std::string& path : notOurs)
		write_file(path, "kept");

	Player player({});
	player.Quit();
	EXPECT_FALSE(fs::exists(stale)) << "the stale temporary file was left";
	for (const std::string& path : notOurs) {
		EXPECT_EQ(read_file(path), "kept") << path;
		fs::remove(path);
	}
	running.Stop();
}

// A stored settings message holding a log of `count` plain records, as the
// add-on writes it, with "maxsongs" -1 so that no logged song trims it. With
// `size` given, the last title is padded so that the file is that long.
std::string settings_with_log(int32 count, size_t titleBytes, size_t size = 0)
{
	BMessage log(0);
	for (int32 index = 0; index < count - 1; index++) {
		std::string title = "Song " + std::to_string(index);
		if (title.size() < titleBytes)
			title.resize(titleBytes, '.');
		BMessage record;
		record.AddString("title", title.c_str());
		record.AddInt32("date", 1000000 + index);
		record.AddString("class", "log_item");
		EXPECT_EQ(log.AddMessage("logitem", &record), B_OK);
	}
	// The fields as the add-on writes them, so that its first save finds
	// nothing changed.
	BMessage settings('sett');
	entry_ref destination;
	EXPECT_EQ(get_ref_for_path("/boot/home/Songtrail-output", &destination), B_OK);
	settings.AddRef("destination", &destination);
	settings.AddInt32("maxsongs", -1);
	auto lastRecord = [count](size_t length) {
		BMessage record;
		record.AddString("title", std::string(length, 'z').c_str());
		record.AddInt32("date", 1000000 + count - 1);
		record.AddString("class", "log_item");
		return record;
	};
	// Every size in the format is of fixed width, so a longer title makes
	// the file longer by exactly as many bytes.
	size_t titleLength = 1;
	if (size != 0) {
		BMessage emptyLog(0);
		BMessage withEmptyLog(settings);
		withEmptyLog.AddMessage("log", &emptyLog);
		BMessage shortest = lastRecord(1);
		size_t smallest = static_cast<size_t>(withEmptyLog.FlattenedSize()
			- emptyLog.FlattenedSize() + log.FlattenedSize() + shortest.FlattenedSize() + 4);
		EXPECT_GE(size, smallest);
		titleLength += size - smallest;
	}
	BMessage last = lastRecord(titleLength);
	EXPECT_EQ(log.AddMessage("logitem", &last), B_OK);
	EXPECT_EQ(settings.AddMessage("log", &log), B_OK);
	std::string bytes;
	EXPECT_EQ(settings.Flatten(&bytes), B_OK);
	if (size != 0) {
		EXPECT_EQ(bytes.size(), size);
	}
	return bytes;
}

TEST_F(PlayerLargeLogTest, ALogTooLargeToStoreLeavesTheOldFile)
{
#if defined(__SANITIZE_THREAD__)
	// Every byte of the half gigabyte goes through the race detector's
	// shadow memory several times: more than eight minutes, one thread.
	GTEST_SKIP() << "512 MiB through one thread is left to the other builds";
#endif
	// The file is as large as a message can be, so the one song the player
	// logs makes the log itself too large for one message.
	constexpr size_t kTitleBytes = 1024 * 1024;
	std::string old = settings_with_log(BMessage::kMaxFlattenedSize / kTitleBytes, kTitleBytes,
		BMessage::kMaxFlattenedSize);
	write_file(settings_path(), old);
	std::string song = fSongs / "one.wav";
	std::string why;
	ASSERT_TRUE(testing_support::write_song(song, 0.4, testing_support::SongFormat::kWav, &why))
		<< why;
	ASSERT_TRUE(
		testing_support::tag_song(song, {"Artist", "Album", std::string(2000, 't'), 0}, &why))
		<< why;

	// Standard error goes to a file, to be read while the player runs.
	std::string errors = fSongs / "stderr";
	ChildProcess player([&] {
		int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
			return 127;
		execl(SOUNDPLAY_PATH, SOUNDPLAY_PATH, "--foreground", "--output", "null", "--addon",
			SONGTRAIL_PATH, song.c_str(), static_cast<char*>(nullptr));
		return 127;
	});
	ASSERT_TRUE(player.Started());
	const std::string said = "cannot save the settings of add-on qvx-Songtrail";
	// The timed save after the song is logged is the one that fails.
	EXPECT_TRUE(
		wait_for_condition([&] { return read_file(errors).find(said) != std::string::npos; },
			kLimit))
		<< read_file(errors);
	run_process({SOUNDPLAY_PATH, "quit"}, kLimit);
	EXPECT_EQ(player.Wait(kLimit), 0);

	std::string err = read_file(errors);
	EXPECT_EQ(count_of(err, said), 1u) << err;
	EXPECT_NE(err.find("too large for one message"), std::string::npos) << err;
	EXPECT_NE(err.find("the old file stays"), std::string::npos) << err;
	std::string kept = read_file(settings_path());
	EXPECT_EQ(kept.size(), old.size());
	EXPECT_TRUE(kept == old) << "the old settings file was not kept byte for byte";
	for (const auto& entry : fs::directory_iterator(fs::path(settings_path()).parent_path()))
		EXPECT_EQ(entry.path().string(), settings_path()) << "a stray file was left";
	fs::remove(settings_path());
}

TEST_F(PlayerLargeLogTest, ALargeLogIsSavedAndLoadedWhole)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	// The sanitizers' allocators make each record some fifty times slower
	// (four minutes for 300,000 under ASan); a tenth checks the same path.
	constexpr int32 kStored = 30000;
#else
	constexpr int32 kStored = 300000;
#endif
	std::string stored = settings_with_log(kStored, 0);
	write_file(settings_path(), stored);
	{
		Player player({Song("new.wav", "Newest")}, kLimit);
		// The song is logged and saved: the file grows by its record.
		EXPECT_TRUE(
			wait_for_condition([&] { return fs::file_size(settings_path()) > stored.size(); },
				kLimit));
		ProcessResult run = player.Quit();
		EXPECT_EQ(run.exitCode, 0) << run.err;
		EXPECT_EQ(run.err, "");
	}
	BMessage settings;
	std::string bytes = read_file(settings_path());
	ASSERT_EQ(settings.Unflatten(bytes.data(), bytes.size()), B_OK);
	BMessage log;
	ASSERT_EQ(settings.FindMessage("log", &log), B_OK);
	type_code type;
	int32 count = 0;
	ASSERT_EQ(log.GetInfo("logitem", &type, &count), B_OK);
	ASSERT_EQ(count, kStored + 1);
	// Newest first, then the stored records in their order.
	BMessage record;
	ASSERT_EQ(log.FindMessage("logitem", 0, &record), B_OK);
	EXPECT_STREQ(record.GetString("title", ""), "Newest");
	for (int32 index : {0, 1, kStored / 2, kStored - 2}) {
		ASSERT_EQ(log.FindMessage("logitem", index + 1, &record), B_OK);
		EXPECT_EQ(record.GetString("title", ""), "Song " + std::to_string(index));
	}
	ASSERT_EQ(log.FindMessage("logitem", kStored, &record), B_OK);
	EXPECT_EQ(record.GetInt32("date", 0), 1000000 + kStored - 1);

	// A new player takes the whole log back.
	Player again({}, kLimit);
	EXPECT_EQ(logged_count(std::chrono::microseconds(kLimit).count()),
		static_cast<size_t>(kStored + 1));
	again.Quit();
	fs::remove(settings_path());
}

// A log of 400,000 songs, stored and loaded by the real add-on, reaches the
// client whole: every record, in order, in a valid document. A test of
// completeness, not of time: a busy machine may miss the client's 4 s, so
// the client asks again until a report comes.
TEST_F(PlayerLargeReportTest, AFourHundredThousandSongLogReportsWhole)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	// As above: a tenth of the log takes the same path within the bounds.
	constexpr int32 kStored = 40000;
#else
	constexpr int32 kStored = 400000;
#endif
	write_file(settings_path(), settings_with_log(kStored, 0));
	Player player({}, kLimit);
	ChildProcess server({OVERHEAR_SERVER_PATH});
	ASSERT_TRUE(wait_for_condition([] { return be_roster->IsRunning(kServerSignature); }, 10s));
	ProcessResult client;
	auto whole = [&] {
		client = run_process({OVERHEAR_CLIENT_PATH}, 60s);
		return count_of(client.out, "<song>") == static_cast<size_t>(kStored);
	};
	ASSERT_TRUE(wait_for_condition(whole, kLimit)) << count_of(client.out, "<song>") << " songs";
	EXPECT_EQ(client.exitCode, 0);
	size_t first = client.out.find("<filename>Song 0</filename>");
	size_t second = client.out.find("<filename>Song 1</filename>");
	size_t last = client.out.find("<date>" + std::to_string(1000000 + kStored - 1) + "</date>");
	EXPECT_NE(first, std::string::npos);
	EXPECT_LT(first, second);
	EXPECT_NE(last, std::string::npos);
	EXPECT_LT(second, last);
	std::string why;
	EXPECT_TRUE(testing_support::validate_report(REPORT_SCHEMA_PATH, client.out, &why)) << why;
	server.Stop();
	player.Quit();
	fs::remove(settings_path());
}

} // namespace
