// The journal of overhear-listens in real processes and on real files: the
// old queue's files (as the version before the journal wrote them, with the
// add-on's log of that run) taken over, damaged or not; state directories
// and journals of other users or open to them refused; a damaged journal and
// one of a newer schema left as they are; one recorder at a time with readers
// beside it; kills; a full disk.

#include "ListensFixture.h"
#include "SmallDisk.h"

#include <sys/mount.h>

namespace {

using namespace listens_testing;

// Runs the listens tool as real processes against a fake service, with the state directory on real
// files. Tests play songs or plant old files, run commands to the end with Tool or SubmitOnce, or
// leave one running with StartTool. They then hold exit codes, messages, status and exported lines
// against what the service received. Order matters in most of these tests: a journal has to exist
// before it can be spoiled, and a disk has to fill at a known point between recording and the
// service's answer.
const std::string kOldState = OLD_STATE_DIR;

// The listens the version before the journal left in its queue or set aside,
// and the one it never handed on: "Waits two".
const std::tuple<int64_t, std::string, std::string> kWaitsTwo{1799055745, "Waits two",
	"Old Queue"};

// Gives each piece its newline back, so that joining the pieces rebuilds a text that ends in one.
// An unterminated last line gains a newline it did not have, and an empty text gives no lines at
// all.
std::vector<std::string> split_lines(const std::string& text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line + "\n");
	return lines;
}

// The stream is a temporary that closes at the end of its statement, so the bytes are in the file
// before the mode changes. Using chmod rather than a creation mode makes the result independent of
// the umask and also works on a file that is already there.
void write_file(const std::string& path, const std::string& text, mode_t mode = 0600)
{
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
	chmod(path.c_str(), mode);
}

class JournalTest : public ListensTest {
protected:
	// A state directory of its own for each case of a test.
	void UseStateDirectory(const TempDir& dir)
	{
		// The tool's processes inherit this variable, so commands started later work in the new
		// directory. fStateDir has to name the same place, since the helpers below plant and look
		// for files through it.
		setenv("XDG_STATE_HOME", dir.Path().c_str(), 1);
		fStateDir = dir / "overhear/listens";
		std::filesystem::create_directories(fStateDir);
		// create_directories leaves the modes to the umask, which often gives 0755, and the tool
		// refuses a state directory with that mode.
		chmod((dir / "overhear").c_str(), 0700);
		chmod(fStateDir.c_str(), 0700);
	}

	// The old queue's files in the state directory, the queue as given.
	void PlantOldFiles(const std::string& queue)
	{
		// Only the queue varies between cases; the other two files are copied unchanged from the
		// saved state.
		write_file(fStateDir + "/queue", queue);
		for (const char* name : {"state.json", "refused.jsonl"})
			write_file(fStateDir + "/" + name, read_file(kOldState + "/" + name));
	}

	// A takeover moves the old files into a directory with this prefix; rfind with position 0
	// tests for the prefix alone. Without such a directory the result is empty, which the caller
	// has to check before building paths from it.
	std::string OldQueueDirectory()
	{
		for (const auto& entry : std::filesystem::directory_iterator(fStateDir))
			if (entry.path().filename().string().rfind("old-queue-", 0) == 0)
				return entry.path();
		return "";
	}

	std::string IntegrityCheck() { return Sql("PRAGMA integrity_check"); }
};

// Five listens are in the log and in the old files: three the old version had sent, one it saw
// refused, and "Waits two". Whatever the damage to the queue, the service may receive only that
// last one, because the log and the other old files still account for the rest.
TEST_F(JournalTest, TheOldQueueIsTakenOverWithNothingLostOrSentTwiceDamagedOrNot)
{
	testing_support::Watchdog watchdog(200s);
	RestartPlayerWith(kOldState + "/" + kAddOnID + ".settings");
	WaitForLogged(5);
	const std::string queue = read_file(kOldState + "/queue");
	const std::vector<std::string> lines = split_lines(queue);
	ASSERT_EQ(lines.size(), 2u);
	// Works on a copy and flips a single bit, so the line keeps its length: 'a' (0x61) would
	// become 'A' (0x41). The position must lie inside the line, as nothing checks it.
	auto flipped = [](std::string line, size_t at) {
		line[at] ^= 0x20;
		return line;
	};
	// The queue text is what gets planted, and damaged says whether the tool must report it. In
	// the last case the remaining line is whole, yet the loss of the line after it has to be
	// noticed too.
	struct Case {
		const char* what;
		std::string queue;
		bool recordFirst; // record runs before the first submit
		bool damaged;
	} cases[] = {
		{"as written", queue, false, false},
		{"recorded before the first submit", queue, true, false},
		{"a byte of line 1 flipped", flipped(lines[0], 40) + lines[1], false, true},
		{"a byte of line 2 flipped", lines[0] + flipped(lines[1], 60), false, true},
		{"the last line torn", lines[0] + lines[1].substr(0, lines[1].size() / 2), false, true},
		{"line 2 removed", lines[0], false, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// State and service are new for each case; a journal left from the case before would
		// already hold the five listens and hide a failed takeover.
		TempDir state;
		UseStateDirectory(state);
		PlantOldFiles(c.queue);
		TempDir serviceDir;
		FakeService service(serviceDir, 0, {});
		// Gathers the messages of both runs, because in the case that records first the takeover
		// may be announced before submit ever starts.
		std::string err;
		// record names no service, so the old outcomes cannot be credited to one yet. All five
		// listens are kept, but the takeover stays pending until the first submit.
		if (c.recordFirst) {
			ProcessResult record = Tool({"record", "--once"});
			EXPECT_EQ(record.exitCode, 0) << record.err;
			err += record.err;
			json status = Status();
			EXPECT_EQ(status["kept"], 5) << status;
			EXPECT_EQ(status["takeover_pending"], true) << status;
		}
		ProcessResult run = SubmitOnce(service.Url());
		EXPECT_EQ(run.exitCode, 0) << run.err;
		err += run.err;
		// Only the listen the old version never handed on arrives.
		EXPECT_EQ(service.Kept(),
			(std::vector<std::tuple<int64_t, std::string, std::string>>{kWaitsTwo}))
			<< err;
		EXPECT_EQ(service.Duplicates(), 0u);
		json status = ServiceStatus(service.Url());
		ASSERT_TRUE(status.is_object()) << Status();
		// Four is the old version's three plus "Waits two". With the one old refusal that makes
		// the five listens kept, so nothing is left queued.
		EXPECT_EQ(status["sent"], 4) << status;
		EXPECT_EQ(status["refused"], 1) << status;
		EXPECT_EQ(status["queued"], 0) << status;
		EXPECT_EQ(status["latest_refusals"][0]["reason"], "HTTP 400: track_name is malformed");
		EXPECT_EQ(Status()["kept"], 5);

		EXPECT_NE(err.find("took over the queue of the version before the journal"),
			std::string::npos)
			<< err;
		// Compares both ways: damage has to be reported, and an intact queue must not be called
		// damaged.
		EXPECT_EQ(err.find("is damaged") != std::string::npos, c.damaged) << err;
		// The old files are kept aside as they were.
		std::string aside = OldQueueDirectory();
		ASSERT_FALSE(aside.empty());
		// Compared with the planted text rather than the saved original, so a damaged queue has to
		// be kept with its damage.
		EXPECT_EQ(read_file(aside + "/queue"), c.queue);
		EXPECT_EQ(read_file(aside + "/state.json"), read_file(kOldState + "/state.json"));
		EXPECT_EQ(read_file(aside + "/refused.jsonl"), read_file(kOldState + "/refused.jsonl"));
		for (const char* name : {"queue", "state.json", "refused.jsonl"})
			EXPECT_FALSE(std::filesystem::exists(fStateDir + "/" + name)) << name;

		// A second run must find everything settled. The request count stays the same although the
		// run announces its check at start, so only a listen sent again could raise it.
		size_t requests = service.Requests().size();
		ProcessResult again = SubmitOnce(service.Url());
		EXPECT_EQ(again.exitCode, 0) << again.err;
		// Only the check at start is said.
		EXPECT_EQ(again.err, "overhear-listens: delivering to " + service.Url() + " as tester\n");
		EXPECT_EQ(service.Requests().size(), requests);
	}
}

// Each way of spoiling is tried with commands that write and commands that only read. All have to
// stop with exit code 1 and a single line, before anything is sent, printed or taken over.
TEST_F(JournalTest, AStateDirectoryOrJournalOfAnotherUserOrOpenToOthersIsRefused)
{
	testing_support::Watchdog watchdog(120s);
	FakeService service(fFiles, 0, {});
	struct Case {
		const char* what;
		// Called with the state directory once the journal exists, so a case can change either the
		// directory or the file in it.
		std::function<void(const std::string& dir)> spoil;
		const char* said;
	} cases[] = {
		{"a directory others can enter", [](const std::string& dir) { chmod(dir.c_str(), 0755); },
			"is open to other users (mode 0755)"},
		{"a directory the group may write",
			[](const std::string& dir) { chmod(dir.c_str(), 0770); },
			"is open to other users (mode 0770)"},
		{"a directory of another user",
			[](const std::string& dir) { EXPECT_EQ(chown(dir.c_str(), 65534, 65534), 0); },
			"belongs to user 65534"},
		{"a journal others can read",
			[](const std::string& dir) { chmod((dir + "/journal.sqlite").c_str(), 0644); },
			"journal.sqlite is open to other users (mode 0644)"},
		{"a journal of another user",
			[](const std::string& dir) {
				// Giving a file away needs root's rights. The result is checked because a chown
				// that failed would leave a journal the tool rightly accepts.
				EXPECT_EQ(chown((dir + "/journal.sqlite").c_str(), 65534, 65534), 0);
			},
			"journal.sqlite belongs to user 65534"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir state;
		UseStateDirectory(state);
		// The journal is made first, while the directory is still acceptable. The old files are
		// planted only afterwards, since this run would otherwise take them over itself and leave
		// nothing to show that the refused commands kept away from them.
		ProcessResult made = Tool({"record", "--once"});
		ASSERT_TRUE(std::filesystem::exists(JournalFile())) << made.err;
		// Another user's queue, planted to be submitted under this user's token.
		PlantOldFiles(read_file(kOldState + "/queue"));
		c.spoil(fStateDir);
		for (std::vector<std::string> args : {std::vector<std::string>{"record", "--once"},
				 {"submit", "--url", service.Url(), "--token-file", fTokenFile, "--once"},
				 {"status"}, {"export"}}) {
			ProcessResult run = Tool(args);
			EXPECT_EQ(run.exitCode, 1) << args[0];
			EXPECT_NE(run.err.find(c.said), std::string::npos) << args[0] << ": " << run.err;
			// Exactly one newline means one message, with no follow-on errors from a command that
			// went on after the refusal.
			EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
			EXPECT_EQ(run.out, "");
		}
		EXPECT_TRUE(service.Requests().empty());
		EXPECT_TRUE(std::filesystem::exists(fStateDir + "/queue")) << "nothing was taken over";
	}
}

// Both kinds of journal must stop every command listed, including forget and requeue, which would
// change it. The file is compared byte for byte, so a repair or a migration attempted on the way
// would show as well.
TEST_F(JournalTest, ADamagedOrNewerJournalIsRefusedAndLeftAsItIs)
{
	testing_support::Watchdog watchdog(120s);
	std::vector<Song> songs;
	for (int i = 0; i < 6; i++)
		songs.push_back({"d" + std::to_string(i) + ".wav", 0.25,
			SongTags{"Damage", "Set", "Song " + std::to_string(i), i + 1}});
	Play(songs);
	WaitForLogged(songs.size());
	FakeService service(fFiles, 0, {});
	struct Case {
		const char* what;
		std::function<void()> spoil;
		const char* said;
		bool recover; // the line says how to recover
	} cases[] = {
		{"bytes overwritten in the middle",
			[&] {
				std::string bytes = read_file(JournalFile());
				// The loop below skips the first two pages and the last, so the file needs enough
				// pages in between to hit some that are in use.
				ASSERT_GE(bytes.size(), 8u * 4096);
				// With 32768 bytes the offsets run from 8192 to 24576, five pages in steps of
				// SQLite's default page size. The file header on the first page survives, so the
				// file still passes for a database. The first 8 bytes of each page stay as well,
				// which keeps the b-tree page type while the content after it turns to nonsense.
				for (size_t at = 2 * 4096; at < bytes.size() - 4096; at += 4096)
					for (size_t i = 8; i < 200; i++)
						bytes[at + i] = '\xa5';
				write_file(JournalFile(), bytes);
			},
			"is damaged", true},
		{"a newer schema", [&] { Sql("PRAGMA user_version = 99"); },
			"was written by a newer overhear-listens (schema 99", false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir state;
		UseStateDirectory(state);
		// Records and sends the six songs from an empty state directory, which gives the journal
		// its content. The service is shared by both cases, so requests are counted only after
		// this run.
		ProcessResult made = SubmitOnce(service.Url());
		ASSERT_EQ(made.exitCode, 0) << made.err;
		c.spoil();
		// Read after the spoiling: the commands have to preserve the spoiled file, not the good
		// one.
		const std::string before = read_file(JournalFile());
		size_t requests = service.Requests().size();
		for (std::vector<std::string> args : {std::vector<std::string>{"record", "--once"},
				 {"submit", "--url", service.Url(), "--token-file", fTokenFile, "--once"},
				 {"status"}, {"export"}, {"forget", "--since", "0"}, {"requeue"}}) {
			ProcessResult run = Tool(args);
			EXPECT_EQ(run.exitCode, 1) << args[0] << ": " << run.err;
			EXPECT_NE(run.err.find(JournalFile() + " " + c.said), std::string::npos)
				<< args[0] << ": " << run.err;
			EXPECT_EQ(run.out, "") << args[0];
		}
		EXPECT_EQ(read_file(JournalFile()), before) << "the journal was changed";
		EXPECT_EQ(service.Requests().size(), requests);
		if (c.recover) {
			ProcessResult run = Tool({"status"});
			// The suggested command reads from a copy with ".damaged" added to the name, so the
			// message also tells the user to which name the journal is to be moved.
			EXPECT_NE(run.err.find("sqlite3 " + JournalFile() + ".damaged .recover"),
				std::string::npos)
				<< run.err;
		} else {
			EXPECT_EQ(Sql("PRAGMA user_version"), "99\n") << "never downgraded";
		}
	}
}

// One process holds the journal as its recorder. Both record and submit count as recorders and are
// turned away, while status and export may run at any time beside it.
TEST_F(JournalTest, ASecondRecorderSaysSoWhileStatusAndExportReadBesideTheFirst)
{
	testing_support::Watchdog watchdog(150s);
	FakeService service(fFiles, 0, {});
	StartTool(SubmitArgs(service.Url()));
	std::vector<Song> songs;
	for (int i = 0; i < 8; i++)
		songs.push_back({"r" + std::to_string(i) + ".wav", 0.3,
			SongTags{"Readers", "Set", "Song " + std::to_string(i), i + 1}});
	Play(songs);
	// The refusals below need the first process to have the journal already; a command started too
	// early could become the recorder itself.
	ASSERT_TRUE(wait_for_condition([&] { return std::filesystem::exists(JournalFile()); }, 20s));
	for (std::vector<std::string> args : {std::vector<std::string>{"record", "--once"},
			 std::vector<std::string>{"submit", "--url", service.Url(), "--token-file", fTokenFile,
				 "--once"}}) {
		ProcessResult second = Tool(args);
		EXPECT_EQ(second.exitCode, 1) << args[0];
		EXPECT_NE(second.err.find("another overhear-listens records into " + JournalFile()),
			std::string::npos)
			<< second.err;
	}
	// While the daemon records and submits, readers read whole snapshots.
	size_t reads = 0;
	// Every poll runs a full export, so reads fall before, between and after the daemon's writes.
	// Parsing without exceptions turns a broken line into a discarded value, which is reported
	// with its text. Polling ends once all eight songs are both exported and counted as sent.
	ASSERT_TRUE(wait_for_condition(
		[&] {
			ProcessResult exported = Tool({"export", "--format", "jsonl"});
			EXPECT_EQ(exported.exitCode, 0) << exported.err;
			EXPECT_EQ(exported.err, "");
			for (const std::string& line : split_lines(exported.out))
				EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
			json status = ServiceStatus(service.Url());
			reads++;
			// The object test comes first, since the service may not be in the status yet.
			return split_lines(exported.out).size() == songs.size() && status.is_object()
				&& status["sent"] == songs.size();
		},
		60s))
		<< read_file(fToolErr);
	EXPECT_GE(reads, 1u);
	EXPECT_EQ(service.Kept().size(), songs.size());
}

// Ten rounds play two songs each and alternate between a killed record and a killed submit. A last
// undisturbed submit then has to bring all twenty listens to the service, whatever the kills
// interrupted.
TEST_F(JournalTest, KillsAtRandomPointsOfRecordAndSubmitLoseAndDoubleNothing)
{
	testing_support::Watchdog watchdog(300s);
	FakeService service(fFiles, 0, {"--delay", "0.1"});
	// The seed goes into the trace, so a failing run can be repeated with the same waits.
	unsigned seed = std::random_device()();
	std::mt19937 random(seed);
	SCOPED_TRACE("seed " + std::to_string(seed));
	int kills = 0;
	size_t played = 0;
	for (int round = 0; round < 10; round++) {
		// Songs are logged while the tool runs and is killed.
		std::vector<Song> songs;
		for (int i = 0; i < 2; i++, played++)
			songs.push_back({"k" + std::to_string(played) + ".wav", 0.2,
				SongTags{"Killed", "Set", "Song " + std::to_string(played), 1}});
		Play(songs);
		WaitForLogged(played);
		std::vector<std::string> args = round % 2 == 0
			? std::vector<std::string>{"record", "--interval", "1"}
			: SubmitArgs(service.Url());
		// With batches of one, a kill between the service's taking a batch and the journal's
		// noting it can repeat one listen at most. That is what bounds the duplicates at the end.
		if (round % 2 == 1)
			args.insert(args.end(), {"--batch-size", "1"});
		StartTool(args);
		std::this_thread::sleep_for(
			std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 700)(random)));
		// SIGKILL cannot be caught, so the tool gets no chance to tidy up. Waiting for its end
		// keeps the checks below and the next round from meeting a process that still has the
		// journal open.
		kill(fTool->Pid(), SIGKILL);
		fTool->Wait(5s);
		kills++;
		// A kill before the first write leaves no journal yet.
		if (std::filesystem::exists(JournalFile())) {
			EXPECT_EQ(IntegrityCheck(), "ok\n") << "after kill " << kills;
		}
	}
	std::vector<int64_t> dates = WaitForLogged(played);
	ProcessResult last = SubmitOnce(service.Url());
	EXPECT_EQ(last.exitCode, 0) << last.err;
	EXPECT_EQ(IntegrityCheck(), "ok\n");
	// Every listen once in the journal and at the service.
	ProcessResult exported = Tool({"export", "--format", "jsonl"});
	std::vector<int64_t> journal;
	for (const std::string& line : split_lines(exported.out))
		journal.push_back(json::parse(line)["listened_at"].get<int64_t>());
	// Comparing the whole lists finds a lost listen, a doubled one and a wrong order alike.
	EXPECT_EQ(journal, dates);
	EXPECT_EQ(service.Kept().size(), played);
	EXPECT_LE(service.Duplicates(), static_cast<size_t>(kills)) << "one batch of one per kill";
	EXPECT_EQ(Sql("SELECT count(*) FROM deliveries WHERE state = 'queued'"), "0\n");
}

// A small file system of the test's own as XDG_STATE_HOME, to fill.
using FullDisk = testing_support::SmallDisk;

// Sending has to go on without the journal. Four listens reach the service while the disk is full,
// and only once there is room again are they written, together with their outcomes.
TEST_F(JournalTest, ListensThatCannotBeWrittenWaitInMemoryAreSentAndRecordedLater)
{
	testing_support::Watchdog watchdog(150s);
	// Mounted before the tool starts, so that the journal is created on the small disk.
	FullDisk disk(fState.Path());
	if (!disk.Mounted())
		GTEST_SKIP() << "mounting a tmpfs is not permitted here; the full disk is not tested";
	FakeService service(fFiles, 0, {});
	StartTool(SubmitArgs(service.Url()));
	Play({{"before.wav", 0.3, SongTags{"Full", "Disk", "Before", 1}}});
	// The service has the listen before the tool has noted so in the journal;
	// a disk filled in between would fail that note too.
	ASSERT_TRUE(wait_for_condition(
		[&] {
			json status = ServiceStatus(service.Url());
			return status.is_object() && status["sent"] == 1;
		},
		30s))
		<< read_file(fToolErr);
	ASSERT_EQ(service.Kept().size(), 1u);
	disk.Fill();
	std::vector<Song> songs;
	for (int i = 0; i < 4; i++)
		songs.push_back({"f" + std::to_string(i) + ".wav", 0.3,
			SongTags{"Full", "Disk", "While full " + std::to_string(i), i + 2}});
	Play(songs);
	// Sent while the disk is full, said once.
	ASSERT_TRUE(WaitForKept(service, 5, 40s)) << read_file(fToolErr);
	std::string err = read_file(fToolErr);
	// Counts every occurrence by searching on from just past the last one found. Four listens fail
	// to be written, but the user is to be told only once.
	size_t said = 0;
	for (size_t at = err.find("the disk is full"); at != std::string::npos;
		 at = err.find("the disk is full", at + 1))
		said++;
	EXPECT_EQ(said, 1u) << err;
	EXPECT_NE(err.find("wait in memory until they can be written"), std::string::npos) << err;
	// Only "Before" is in the file; the four sent meanwhile exist in the tool's memory alone.
	EXPECT_EQ(Status()["kept"], 1);

	disk.Free();
	ASSERT_TRUE(wait_for_condition([&] { return Status()["kept"] == 5; }, 20s))
		<< read_file(fToolErr);
	EXPECT_NE(read_file(fToolErr).find("can be written again"), std::string::npos);
	json status = ServiceStatus(service.Url());
	EXPECT_EQ(status["sent"], 5) << status;
	EXPECT_EQ(status["queued"], 0) << status;
	EXPECT_EQ(service.Duplicates(), 0u);
	fTool->Stop(5s);
	EXPECT_EQ(fTool->Wait(5s), 0);
	EXPECT_EQ(IntegrityCheck(), "ok\n");
	// A fresh process knows only what is on disk, so an unchanged count proves that the outcomes
	// of the four listens were written too.
	size_t requests = service.Requests().size();
	EXPECT_EQ(SubmitOnce(service.Url()).exitCode, 0);
	EXPECT_EQ(service.Requests().size(), requests);
}

// Here the listen itself is written in time and only its outcome is not. The tool must remember
// that the service took it and retry the write, not the sending.
TEST_F(JournalTest, ABatchTheServiceTookIsNotSentAgainWhenItsOutcomeCannotBeWritten)
{
	testing_support::Watchdog watchdog(150s);
	FullDisk disk(fState.Path());
	if (!disk.Mounted())
		GTEST_SKIP() << "mounting a tmpfs is not permitted here; the full disk is not tested";
	// The service takes a while to answer: the disk fills meanwhile.
	FakeService service(fFiles, 0, {"--delay", "3"});
	StartTool(SubmitArgs(service.Url()));
	Play({{"taken.wav", 0.3, SongTags{"Full", "Disk", "Taken", 1}}});
	// The listen has to be in the journal before the disk fills, and the disk has to be full
	// before the answer comes. The service's delay of 3 s leaves the time for that.
	ASSERT_TRUE(wait_for_condition([&] { return Status()["kept"] == 1; }, 30s))
		<< read_file(fToolErr);
	disk.Fill();
	ASSERT_TRUE(WaitForKept(service, 1, 20s));
	// The write fails again and again, with growing waits, and the batch
	// stays held back.
	ASSERT_TRUE(wait_for_condition(
		[&] { return read_file(fToolErr).find("writing it again in 2 s") != std::string::npos; },
		20s))
		<< read_file(fToolErr);
	EXPECT_NE(read_file(fToolErr).find("they are not sent again"), std::string::npos);
	EXPECT_EQ(service.Requests().size(), 1u);
	disk.Free();
	// With room again, the held outcome is written by the retry; the counts below show that no
	// second request was needed for it.
	ASSERT_TRUE(wait_for_condition(
		[&] {
			json status = ServiceStatus(service.Url());
			return status.is_object() && status["sent"] == 1;
		},
		20s))
		<< read_file(fToolErr);
	EXPECT_EQ(service.Arrived().size(), 1u);
	EXPECT_EQ(service.Requests().size(), 1u);
}

} // namespace
