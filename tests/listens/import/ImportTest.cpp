// `overhear-listens import` in real processes: the real tool imports real
// files into a real journal (a temporary XDG_STATE_HOME), read back with
// python3's sqlite3 module; a following `submit` hands on to a small service
// of the test's own (fake_listenbrainz.py) over loopback HTTP; imports
// killed at random points leave a whole journal that a rerun completes.

#include "ChildProcess.h"
#include "ProcessRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ChildProcess;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::wait_for_condition;

// Runs the importer as a child process and judges it from outside: by its printed tally, its exit
// status, and the rows a separate query reads from the journal. The fixture points XDG_STATE_HOME
// at a temporary directory before a test starts, so the tool writes there while Journal and Query
// look in the same place. Input files are made on the spot in a second directory. Importing again,
// or importing after a dry run, shows how duplicates are recognised; one test adds a local HTTP
// service to see what is handed on, and another kills imports midway.
const std::string kToken = "tok-import-5e1d";

class ImportTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The value is copied into a string because a later setenv may invalidate the pointer
		// getenv returned. An unset variable is remembered as empty, and TearDown then sets it to
		// empty instead of removing it.
		const char* old = getenv("XDG_STATE_HOME");
		fOldState = old != nullptr ? old : "";
		setenv("XDG_STATE_HOME", fState.Path().c_str(), 1);
	}
	void TearDown() override { setenv("XDG_STATE_HOME", fOldState.c_str(), 1); }

	// The tool finds its journal through XDG_STATE_HOME as it stands at the call, so a test can
	// switch journals between two calls by setting the variable.
	ProcessResult Tool(const std::vector<std::string>& args)
	{
		return run_program(OVERHEAR_LISTENS_PATH, args, 120s);
	}

	// Binary mode keeps the bytes exactly as given. The unnamed stream closes at the end of its
	// statement, so the file is complete before the path is returned. Writing the same name again
	// replaces the file.
	std::string Write(const std::string& name, const std::string& text)
	{
		std::string path = fFiles / name;
		std::ofstream(path, std::ios::binary) << text;
		return path;
	}

	// Built from fState and not from the environment, so it keeps naming the first journal even
	// after a test points XDG_STATE_HOME elsewhere.
	std::string Journal() const { return fState / "overhear/listens/journal.sqlite"; }

	// The rows of each query, from a read-only connection.
	json Query(const std::vector<std::string>& queries)
	{
		// The script gets the journal and then one argument per query. Its JSON is indexed by
		// query, row and column, which is why Count reads [0][0][0].
		std::vector<std::string> args{QUERY_PATH, Journal()};
		args.insert(args.end(), queries.begin(), queries.end());
		ProcessResult run = run_program(PYTHON_PATH, args, 60s);
		EXPECT_EQ(run.exitCode, 0) << run.err;
		// Empty output is parsed as null, so a script that failed without printing is reported by
		// the check above and not by a parse exception here.
		return json::parse(run.out.empty() ? "null" : run.out);
	}
	// The query must give an integer in the first column of its first row; anything else makes the
	// conversion throw.
	int64_t Count(const std::string& query) { return Query({query})[0][0][0].get<int64_t>(); }

	// Everything the journal holds, to tell whether a run changed it.
	json Contents()
	{
		// SQL promises no row order without ORDER BY, so the sorting is what lets two readings of
		// an unchanged journal compare equal.
		return Query({"SELECT * FROM listens ORDER BY id", "SELECT * FROM deliveries ORDER BY 1, 2",
			"SELECT * FROM services ORDER BY id"});
	}

	TempDir fState;
	TempDir fFiles;
	std::string fOldState;
};

// A ListenBrainz export's line.
std::string service_line(int64_t date, const std::string& artist, const std::string& title)
{
	// Album, track number and duration are the same for all callers, so expected rows from these
	// lines share "Homogenic" and "03".
	json listen = {{"listened_at", date}, {"recording_msid", "0a2d8f35-1b5e-4a7c-9d61-3f0f1c2b8e44"},
		{"track_metadata",
			{{"artist_name", artist}, {"track_name", title}, {"release_name", "Homogenic"},
				{"additional_info", {{"tracknumber", 3}, {"duration_ms", 305000}}}}}};
	return listen.dump() + "\n";
}

TEST_F(ImportTest, EachFormatEntersOnceAndADryRunChangesNothing)
{
	testing_support::Watchdog watchdog(120s);
	std::string lb = Write("listens.jsonl",
		service_line(1706724300, "Bj\xc3\xb6rk", "J\xc3\xb3ga")
			+ service_line(1706724301, "Air", "Talisman")
			+ R"({"listened_at": 5, "track_metadata": {"artist_name": "A"}})" + "\n"
			+ service_line(1706778000, "Portishead", "Roads"));
	// Its first row is the first listen above, a minute's precision apart.
	std::string lastfm = Write("scrobbles.csv",
		"Bj\xc3\xb6rk,Homogenic,J\xc3\xb3ga,31 Jan 2024 18:05\n"
		"\"Crosby, Stills & Nash\",,\"Carry \"\"On\"\"\",01 Feb 2024 09:01\n");
	// The row marked S is left out of the tallies and the journal altogether: it is neither new
	// nor unreadable.
	std::string log = Write(".scrobbler.log",
		"#AUDIOSCROBBLER/1.1\n#TZ/UTC\n#CLIENT/Rockbox sansaclipplus $Revision$\n"
		"Air\tMoon Safari\tLa Femme d'Argent\t1\t428\tL\t1706800000\t\n"
		"Air\tMoon Safari\tSexy Boy\t2\t298\tS\t1706800500\t\n"
		"Air\tMoon Safari\tAll I Need\t3\t268\tL\t1706801000\t\n");
	std::string missing = fFiles / "missing.csv";
	std::string unknown = Write("notes.txt", "just words\n");

	ProcessResult dry = Tool({"import", "--dry-run", lb, lastfm, log});
	// Three listens from the export, one from the CSV and two from the log make 6 new. The CSV's
	// first row, 18:05 on 31 January, is 1706724300 and so repeats the first export line. The dry
	// run must notice this although it has stored nothing to compare with.
	EXPECT_EQ(dry.out, "6 new, 1 already there, 1 unreadable (a dry run: nothing was written)\n")
		<< dry.err;
	// One unreadable line is enough for status 1, even though the other listens are good.
	EXPECT_EQ(dry.exitCode, 1);
	EXPECT_FALSE(std::filesystem::exists(Journal())) << "a dry run made the journal";

	// The missing and the unknown file stand between good ones, to show that a file that fails
	// does not stop those after it. Neither changes the tally.
	ProcessResult run = Tool({"import", lb, missing, lastfm, unknown, log});
	EXPECT_EQ(run.out, "6 new, 1 already there, 1 unreadable\n") << run.err;
	EXPECT_EQ(run.exitCode, 1);
	for (const std::string& said : {lb + ":3: no track_name", "cannot read " + missing,
			 unknown + ": the format is not one import knows"})
		EXPECT_NE(run.err.find(said), std::string::npos) << said << " in:\n" << run.err;
	json rows = Query({"SELECT date, title, artist, album, track, source, source_file FROM listens "
					   "ORDER BY date",
		"PRAGMA integrity_check"});
	// source_file names the file that brought the listen in first, so the song in both lb and
	// lastfm stays with lb. Track numbers come out with two digits, and an absent album or track
	// as an empty string.
	json expected = json::array({
		{1706724300, "J\xc3\xb3ga", "Bj\xc3\xb6rk", "Homogenic", "03", "import", lb},
		{1706724301, "Talisman", "Air", "Homogenic", "03", "import", lb},
		{1706778000, "Roads", "Portishead", "Homogenic", "03", "import", lb},
		{1706778060, "Carry \"On\"", "Crosby, Stills & Nash", "", "", "import", lastfm},
		{1706800000, "La Femme d'Argent", "Air", "Moon Safari", "01", "import", log},
		{1706801000, "All I Need", "Air", "Moon Safari", "03", "import", log},
	});
	EXPECT_EQ(rows[0], expected);
	EXPECT_EQ(rows[1][0][0], "ok");

	// Again: nothing new; a dry run now counts the same and changes nothing.
	json before = Contents();
	ProcessResult again = Tool({"import", lb, lastfm, log});
	// The 6 stored listens plus the CSV row that repeats one of them make 7.
	EXPECT_EQ(again.out, "0 new, 7 already there, 1 unreadable\n") << again.err;
	EXPECT_EQ(Contents(), before);
	dry = Tool({"import", "--dry-run", lb, lastfm, log});
	EXPECT_EQ(dry.out, "0 new, 7 already there, 1 unreadable (a dry run: nothing was written)\n");
	EXPECT_EQ(Contents(), before);

	// The journal's own export reads back to the same listens elsewhere.
	ProcessResult exported = Tool({"export", "--format", "csv"});
	ASSERT_EQ(exported.exitCode, 0) << exported.err;
	std::string copy = Write("export.csv", exported.out);
	TempDir other;
	// From here on the tool works on a second, empty journal, so all 6 listens are new again.
	// Comparing the two exports then shows that nothing was lost on the way.
	setenv("XDG_STATE_HOME", other.Path().c_str(), 1);
	ProcessResult back = Tool({"import", copy});
	EXPECT_EQ(back.out, "6 new, 0 already there, 0 unreadable\n") << back.err;
	EXPECT_EQ(back.exitCode, 0);
	EXPECT_EQ(Tool({"export", "--format", "csv"}).out, exported.out);

	// Status 2 is for a bad command line, as opposed to 1 for bad input: an unknown format, no
	// files at all, and a --from address that is not HTTP.
	ProcessResult usage = Tool({"import", "--format", "xml", lb});
	EXPECT_EQ(usage.exitCode, 2);
	EXPECT_NE(usage.err.find("unknown format 'xml'"), std::string::npos) << usage.err;
	EXPECT_EQ(Tool({"import"}).exitCode, 2);
	EXPECT_EQ(Tool({"import", "--from", "ftp://example", lb}).exitCode, 2);
}

TEST_F(ImportTest, AListenLoggedByItsFileNameIsTheOneTheServiceKeepsByThatName)
{
	testing_support::Watchdog watchdog(60s);
	// As the log keeps a song without attributes, and as the service has it
	// (no artist: "[unknown]"), beside another artist's song of that name.
	std::string own = Write("own.jsonl", R"({"listened_at": 1706724300, "file": "take-03.wav"})" "\n");
	EXPECT_EQ(Tool({"import", own}).out, "1 new, 0 already there, 0 unreadable\n");
	// Both lines share the date and title of the stored listen. The "[unknown]" artist matches the
	// listen stored without one, while artist B makes a separate listen: 1 already there, 1 new.
	std::string service = Write("service.jsonl",
		service_line(1706724300, "[unknown]", "take-03.wav")
			+ service_line(1706724300, "B", "take-03.wav"));
	// The dry run has to come first: it leaves the journal alone, so the real import after it must
	// give the same tally.
	for (const char* dry : {"--dry-run", ""}) {
		std::vector<std::string> args{"import", service};
		if (*dry != '\0')
			args.insert(args.begin() + 1, dry);
		ProcessResult run = Tool(args);
		// A dry run's remark starts with " (" and is cut off together with the newline. Without
		// the remark, find returns npos and the whole line stays, so the newline is expected
		// there.
		EXPECT_EQ(run.out.substr(0, run.out.find(" (")),
			std::string("1 new, 1 already there, 0 unreadable") + (*dry ? "" : "\n"))
			<< run.err;
	}
	EXPECT_EQ(Count("SELECT COUNT(*) FROM listens"), 2);
}

TEST_F(ImportTest, ListensImportedFromAServiceAreNeverSentBackThere)
{
	testing_support::Watchdog watchdog(120s);
	// Port 0 lets the system pick a free port. The service reports it through this file, so the
	// address can't be built until the file exists.
	std::string portFile = fFiles / "port";
	ChildProcess service({PYTHON_PATH, FAKE_SERVICE_PATH, "--token", kToken, "--port", "0",
		"--port-file", portFile, "--record", fFiles / "received.jsonl", "--requests",
		fFiles / "requests.jsonl"});
	ASSERT_TRUE(wait_for_condition([&] { return std::filesystem::exists(portFile); }, 10s));
	std::string url = "http://127.0.0.1:" + read_file(portFile);
	std::string tokenFile = Write("token", kToken + "\n");
	chmod(tokenFile.c_str(), 0600);

	std::string fromService = Write("from-service.jsonl",
		service_line(1706724300, "A", "One") + service_line(1706724400, "A", "Two"));
	std::string elsewhere = Write("elsewhere.csv", "B,Album,Three,01 Feb 2024 09:00\n");
	// The slash at the end is deliberate: the service must be stored under the address without it,
	// as the query below and submit's --url spell it.
	ProcessResult run = Tool({"import", "--from", url + "/", fromService});
	EXPECT_EQ(run.out, "2 new, 0 already there, 0 unreadable\n") << run.err;
	run = Tool({"import", elsewhere});
	EXPECT_EQ(run.exitCode, 0) << run.err;
	// Listens imported with --from are marked sent at once. "Three" came without --from and has no
	// delivery to this service yet, so it is missing here.
	EXPECT_EQ(Query({"SELECT l.title, d.state FROM deliveries d JOIN listens l ON l.id = d.listen_id "
					 "JOIN services s ON s.id = d.service_id WHERE s.name = '" + url + "' ORDER BY l.date"})[0],
		json::parse(R"([["One", "sent"], ["Two", "sent"]])"));

	// No song log to record here: submit says so, and hands on what waits.
	ProcessResult submit = Tool({"submit", "--url", url, "--token-file", tokenFile, "--once"});
	EXPECT_NE(submit.err.find("cannot get the song log"), std::string::npos) << submit.err;
	std::vector<std::string> arrived;
	std::istringstream lines(read_file(fFiles / "received.jsonl"));
	for (std::string line; std::getline(lines, line);)
		arrived.push_back(json::parse(line)["listen"]["track_metadata"]["track_name"]);
	// One and Two must not go back to where they came from. The 3 sent deliveries are those two
	// and the one just submitted.
	EXPECT_EQ(arrived, std::vector<std::string>{"Three"});
	EXPECT_EQ(Count("SELECT COUNT(*) FROM deliveries WHERE state = 'sent'"), 3);

	// A listen queued for the service, then found in an export of it, is
	// sent there already.
	run = Tool({"import", Write("later.csv", "C,Album,Four,01 Feb 2024 09:01\n")});
	// The service has been submitted to by now, so a plain import queues its new listen for it
	// straight away.
	EXPECT_EQ(Count("SELECT COUNT(*) FROM deliveries WHERE state = 'queued'"), 1) << run.err;
	// 1706778060 is 09:01 on 1 February 2024, the time in later.csv. The import adds no listen but
	// must settle the waiting delivery, or the next submit would send "Four".
	run = Tool(
		{"import", "--from", url, Write("export.jsonl", service_line(1706778060, "C", "Four"))});
	EXPECT_EQ(run.out, "0 new, 1 already there, 0 unreadable\n") << run.err;
	EXPECT_EQ(Count("SELECT COUNT(*) FROM deliveries WHERE state = 'queued'"), 0);
	Tool({"submit", "--url", url, "--token-file", tokenFile, "--once"});
	EXPECT_EQ(read_file(fFiles / "received.jsonl").find("Four"), std::string::npos);
}

TEST_F(ImportTest, KilledImportsLeaveAWholeJournalAndARerunEntersEachListenOnce)
{
	testing_support::Watchdog watchdog(240s);
	const int64_t kListens = 100000;
	std::string text;
	// Dates and titles all differ, so a group with more than one row in the doubled query can only
	// come from entering a line twice.
	for (int64_t i = 0; i < kListens; i++)
		text += service_line(1600000000 + i, "Artist " + std::to_string(i % 97),
			"Song " + std::to_string(i));
	std::string file = Write("big.jsonl", text);

	// The seed goes into the trace so that a failure reports which delays were drawn.
	unsigned seed = std::random_device()();
	std::mt19937 random(seed);
	SCOPED_TRACE("seed " + std::to_string(seed));
	const std::string doubled = "SELECT COUNT(*) FROM (SELECT 1 FROM listens GROUP BY date, artist, "
								"title HAVING COUNT(*) > 1)";
	int64_t entered = 0;
	for (int round = 0; round < 5; round++) {
		// exec puts the tool in the shell's place under the same pid, so the signal hits the
		// import itself and not a shell waiting for it.
		ChildProcess import({"/bin/sh", "-c", "exec \"$0\" import \"$1\" >/dev/null 2>&1",
			OVERHEAR_LISTENS_PATH, file});
		// The kill falls anywhere in a run, which takes about half a second.
		std::this_thread::sleep_for(
			std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 500)(random)));
		// SIGKILL can't be caught, so the tool gets no chance to finish or roll back anything on
		// its way out.
		kill(import.Pid(), SIGKILL);
		import.Wait(10s);
		// Killed before the journal had its tables, it holds nothing yet.
		if (!std::filesystem::exists(Journal())
			|| Count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'listens'") == 0)
			continue;
		json checked = Query({"PRAGMA integrity_check", "SELECT COUNT(*) FROM listens", doubled});
		EXPECT_EQ(checked[0][0][0], "ok") << "round " << round;
		// Rounds share one journal, so the count may stay or grow but never fall: what an earlier
		// round committed has to survive the next kill.
		EXPECT_GE(checked[1][0][0].get<int64_t>(), entered) << "round " << round;
		EXPECT_EQ(checked[2][0][0], 0) << "round " << round;
		entered = checked[1][0][0].get<int64_t>();
		std::cout << "killed in round " << round << " with " << entered << " listens entered\n";
	}
	ProcessResult rerun = Tool({"import", file});
	EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
	// The two numbers add up to the whole file. With 30000 entered before, the rerun must report
	// 70000 new and 30000 already there.
	EXPECT_EQ(rerun.out, std::to_string(kListens - entered) + " new, " + std::to_string(entered)
			+ " already there, 0 unreadable\n");
	json checked = Query({"PRAGMA integrity_check", "SELECT COUNT(*) FROM listens", doubled});
	EXPECT_EQ(checked[0][0][0], "ok");
	EXPECT_EQ(checked[1][0][0], kListens);
	EXPECT_EQ(checked[2][0][0], 0);
}

} // namespace
