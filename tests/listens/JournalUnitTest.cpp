// The journal on real files: which listens are new, what a service's queue
// holds, imports, forgetting, and the takeover of the old queue's word.

#include "journal/Journal.h"
#include "journal/Sqlite.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using listens::Journal;
using listens::KeyedListen;
using listens::Listen;
using listens::QueuedListen;
using testing_support::TempDir;

// Drives the Journal class directly on a temporary directory, without processes or a service. The
// fixture's helpers wrap its calls and reduce listens to their titles, so expectations read as
// short lists. Reports go in newest first and come back oldest first, queues follow the order of
// entry, and exports follow the dates. Two tests go beneath the class with SQLite itself, one to
// damage an open journal and one to build a journal of the first schema and compare its rows after
// the migration.
Listen song(int64_t date, const std::string& title, const std::string& album = "B")
{
	Listen listen;
	listen.date = date;
	listen.title = title;
	listen.artist = "A";
	listen.album = album;
	listen.track = "01";
	return listen;
}

// Only the date and the file name are set. Such a listen is another one than a song whose title
// equals the name, even in the same second.
Listen listen_by_file(int64_t date, const std::string& name)
{
	Listen listen;
	listen.date = date;
	listen.byFileName = true;
	listen.fileName = name;
	return listen;
}

// Keeps the order given and falls back to the file name, so an expected list can mix both kinds;
// "c" may stand for a song or for a file.
std::vector<std::string> titles_of(const std::vector<QueuedListen>& listens)
{
	std::vector<std::string> titles;
	for (const QueuedListen& queued : listens)
		titles.push_back(queued.listen.byFileName ? queued.listen.fileName : queued.listen.title);
	return titles;
}

using Titled = std::vector<std::string>;

class JournalTest : public ::testing::Test {
protected:
	// A failed ASSERT in Open leaves only that function, but GoogleTest does not run the test body
	// after a fatal failure in SetUp.
	void SetUp() override { Open(); }

	void Open(Journal::Access access = Journal::Access::kRecorder)
	{
		// A journal has one recorder at a time, so the old one must be closed before the same
		// directory is opened again.
		fJournal.reset();
		std::vector<std::string> notes;
		std::string why;
		ASSERT_EQ(Journal::Open(fDir / "listens", access, &fJournal, &notes, &why), B_OK) << why;
	}

	// The new listens of a report (newest first), oldest first.
	Titled Record(const std::vector<Listen>& newestFirst)
	{
		// This helper and the next ones return values, which ASSERT does not allow; a failed call
		// is noted by EXPECT and the list then simply lacks what was asked for.
		std::vector<QueuedListen> fresh;
		std::string why;
		EXPECT_EQ(fJournal->RecordReport(newestFirst, &fresh, &why), B_OK) << why;
		return titles_of(fresh);
	}

	Titled Queue(const std::string& service)
	{
		// The limit of 100 is far above what these tests record, so the list is the whole queue.
		// It is ordered by entry, not by date: the takeover test expects "bad" of second 3 behind
		// "waits" of second 5.
		std::vector<QueuedListen> queued;
		std::string why;
		EXPECT_EQ(fJournal->Queued(service, 100, &queued, &why), B_OK) << why;
		return titles_of(queued);
	}

	Titled Exported()
	{
		Titled titles;
		std::string why;
		// Covers the full range of dates, negative ones included, and the callback returns true to
		// go on to the next listen.
		EXPECT_EQ(fJournal->ForEachListen(INT64_MIN, INT64_MAX,
					  [&](const Listen& listen) {
						  titles.push_back(listen.byFileName ? listen.fileName : listen.title);
						  return true;
					  },
					  &why),
			B_OK)
			<< why;
		return titles;
	}

	// Asks for the same queue in the same order as Queue, so the id at an index belongs to the
	// title at that index.
	std::vector<int64_t> Ids(const std::string& service)
	{
		std::vector<QueuedListen> queued;
		std::string why;
		EXPECT_EQ(fJournal->Queued(service, 100, &queued, &why), B_OK) << why;
		std::vector<int64_t> ids;
		for (const QueuedListen& listen : queued)
			ids.push_back(listen.id);
		return ids;
	}

	void Subscribe(const std::string& service)
	{
		uint64_t queued = 0;
		std::string why;
		ASSERT_EQ(fJournal->Subscribe(service, &queued, &why), B_OK) << why;
	}

	// Declared before the journal and so destroyed after it: the journal is closed before its
	// directory goes.
	TempDir fDir;
	std::unique_ptr<Journal> fJournal;
};

// Newness is a matter of counting: of listens alike in date and content, a report adds only as
// many as it has beyond those the journal holds. No date serves as a limit, so a wrong clock can
// hide nothing.
TEST_F(JournalTest, AListenIsNewWhenTheJournalLacksItWhateverItsDate)
{
	// Newest first, as the log has them; two plays of one song in one second.
	EXPECT_EQ(Record({song(11, "c"), song(10, "b"), song(10, "b"), song(9, "a")}),
		(Titled{"a", "b", "b", "c"}));
	// Repeats one of the two plays of "b"; fewer than the journal holds adds nothing.
	EXPECT_EQ(Record({song(11, "c"), song(10, "b")}), Titled{});
	// A third play of "c" in that second, and a file at that date.
	EXPECT_EQ(Record({listen_by_file(11, "c"), song(11, "c"), song(11, "c"), song(10, "b")}),
		(Titled{"c", "c"}));
	// A song a year ahead hides nothing logged after it, nor one logged with
	// the clock set back.
	EXPECT_EQ(Record({song(31536000, "ahead"), song(11, "c")}), Titled{"ahead"});
	// The report keeps the order of the log, not of the dates: "back" was logged after "ahead"
	// although its date is far earlier, and both it and "after" are found new.
	EXPECT_EQ(Record({song(12, "after"), song(5, "back"), song(31536000, "ahead")}),
		(Titled{"back", "after"}));
	// Sorted by date, so "back" of second 5 comes first although it was entered nearly last. The
	// three "c" are two plays of the song and one file.
	EXPECT_EQ(Exported(), (Titled{"back", "a", "b", "b", "c", "c", "c", "after", "ahead"}));
	// Nothing is lost or doubled over a reopen.
	Open();
	EXPECT_EQ(Record({song(12, "after"), song(11, "c"), song(11, "c")}), Titled{});
}

// Each service has a queue of its own. Subscribing fills it with everything recorded so far, later
// reports add to it, and an outcome noted for one service changes nothing for the other.
TEST_F(JournalTest, ServicesGetEveryListenOnceAndTheirOutcomesStay)
{
	Record({song(2, "b"), song(1, "a")});
	Subscribe("https://one");
	EXPECT_EQ(Queue("https://one"), (Titled{"a", "b"})) << "recorded before it first submitted";
	// Only "c" is new here, and it reaches the first service's queue without another call of
	// Subscribe.
	Record({song(3, "c"), song(2, "b")});
	Subscribe("https://two");
	Subscribe("https://one"); // again: nothing queued twice
	EXPECT_EQ(Queue("https://one"), (Titled{"a", "b", "c"}));
	EXPECT_EQ(Queue("https://two"), (Titled{"a", "b", "c"}));

	// In the order of the queue: "a", "b", "c". The first two are noted as sent below and the
	// third as refused.
	std::vector<int64_t> ids = Ids("https://one");
	std::string why;
	// One batch's outcome: two sent, one refused.
	ASSERT_EQ(fJournal->Delivered("https://one",
				  {{{ids[0], ids[1]}, listens::Delivery::kSent, ""},
					  {{ids[2]}, listens::Delivery::kRefused, "HTTP 400: no"}},
				  &why),
		B_OK)
		<< why;
	EXPECT_EQ(Queue("https://one"), Titled{});
	EXPECT_EQ(Queue("https://two"), (Titled{"a", "b", "c"}));

	// The services come in the order they subscribed, so index 0 is the one with outcomes and
	// index 1 the one with all three listens still waiting.
	listens::JournalSummary summary;
	ASSERT_EQ(fJournal->Summarize(&summary, &why), B_OK) << why;
	EXPECT_EQ(summary.kept, 3u);
	EXPECT_EQ(summary.first->title, "a");
	EXPECT_EQ(summary.last->title, "c");
	ASSERT_EQ(summary.services.size(), 2u);
	EXPECT_EQ(summary.services[0].sent, 2u);
	EXPECT_EQ(summary.services[0].refused, 1u);
	ASSERT_EQ(summary.services[0].latestRefusals.size(), 1u);
	EXPECT_EQ(summary.services[0].latestRefusals[0].second, "HTTP 400: no");
	EXPECT_TRUE(summary.services[0].lastSuccess.has_value());
	EXPECT_EQ(summary.services[1].queued, 3u);

	// The trailing slash must still lead to the service subscribed without one. Only the refused
	// listen goes back; the two sent ones stay sent.
	uint64_t requeued = 0;
	ASSERT_EQ(fJournal->Requeue("https://one/", &requeued, &why), B_OK) << why;
	EXPECT_EQ(requeued, 1u);
	EXPECT_EQ(Queue("https://one"), Titled{"c"});
	// Counted as sent elsewhere (an import from the service's own export).
	ASSERT_EQ(fJournal->MarkSent("https://two/", {Ids("https://two")[1]}, &why), B_OK) << why;
	EXPECT_EQ(Queue("https://two"), (Titled{"a", "c"}));
	// Of three queued listens one was marked as sent, which leaves "a" and "c".
	uint64_t waiting = 0;
	ASSERT_EQ(fJournal->CountQueued("https://two", &waiting, &why), B_OK) << why;
	EXPECT_EQ(waiting, 2u);
}

// Forgetting removes a listen from exports and queues, but the journal still knows it. Otherwise
// the next report of the same log would bring it back as new.
TEST_F(JournalTest, ForgottenListensLeaveEveryQueueAndNeverComeBack)
{
	Subscribe("https://one");
	Record({song(3, "junk"), song(2, "keep"), song(1, "sent junk")});
	std::vector<int64_t> ids = Ids("https://one");
	std::string why;
	// The oldest id is that of "sent junk", so one of the two listens to be forgotten is already
	// with the service.
	ASSERT_EQ(fJournal->Delivered("https://one", {{{ids[0]}, listens::Delivery::kSent, ""}}, &why),
		B_OK);

	listens::ForgetCriteria criteria;
	// Both ends count: the listens to be forgotten lie exactly at seconds 1 and 3. "keep" lies
	// between them and is spared only by the title test.
	criteria.since = 1;
	criteria.until = 3;
	criteria.matches = [](const Listen& listen) {
		return listen.title.find("junk") != std::string::npos;
	};
	criteria.dryRun = true;
	listens::ForgetCounts counts;
	ASSERT_EQ(fJournal->Forget(criteria, &counts, &why), B_OK) << why;
	// The dry run has to give the same count as the real one below while changing nothing.
	EXPECT_EQ(counts.forgotten, 2u);
	EXPECT_EQ(Exported(), (Titled{"sent junk", "keep", "junk"})) << "a dry run forgets nothing";

	criteria.dryRun = false;
	ASSERT_EQ(fJournal->Forget(criteria, &counts, &why), B_OK) << why;
	EXPECT_EQ(counts.forgotten, 2u);
	// What a service already has cannot be taken back from here, so the counts name the service
	// and how many it got: one, "sent junk".
	ASSERT_EQ(counts.alreadySent.size(), 1u);
	EXPECT_EQ(counts.alreadySent[0], (std::pair<std::string, uint64_t>{"https://one", 1}));
	EXPECT_EQ(Exported(), Titled{"keep"});
	EXPECT_EQ(Queue("https://one"), Titled{"keep"});
	// The full report again, junk included, and none of it is new.
	EXPECT_EQ(Record({song(3, "junk"), song(2, "keep"), song(1, "sent junk")}), Titled{});
	// A service that subscribes only after the forgetting must not get the junk either.
	Subscribe("https://two");
	EXPECT_EQ(Queue("https://two"), Titled{"keep"});
}

// An import can match more loosely than a report, and can mark its listens as sent for the service
// the file came from. Dry and real runs must count alike.
TEST_F(JournalTest, ImportsCountWhatIsThereAlreadyAndMarkWhatTheServiceHas)
{
	Subscribe("https://one");
	Record({song(1, "a")});
	listens::RecordOptions options;
	options.source = listens::ListenSource::kImport;
	options.sourceFile = "/tmp/export.json";
	// With this set, date, artist and title decide, so "a" from another album counts as present.
	// The second "e" in the file counts as present too, where a report would take it for a second
	// play.
	options.sameSecondArtistTitle = true;
	options.sentTo = "https://one/";
	options.dryRun = true;
	// The same second, artist and title as one there (another album), and
	// one new listen twice in the file.
	std::vector<Listen> file = {song(1, "a", "other"), song(5, "e"), song(5, "e")};
	listens::RecordCounts counts;
	std::string why;
	ASSERT_EQ(fJournal->Record(file, options, &counts, &why), B_OK) << why;
	EXPECT_EQ(counts.added, 1u);
	EXPECT_EQ(counts.present, 2u);
	EXPECT_EQ(Exported(), Titled{"a"}) << "a dry run writes nothing";

	options.dryRun = false;
	// The same counts object is used again and still shows 1 and 2, so a call sets the counts
	// afresh and does not add to them.
	ASSERT_EQ(fJournal->Record(file, options, &counts, &why), B_OK) << why;
	EXPECT_EQ(counts.added, 1u);
	EXPECT_EQ(counts.present, 2u);
	EXPECT_EQ(Exported(), (Titled{"a", "e"}));
	// What the service's own export holds is never sent back there.
	EXPECT_EQ(Queue("https://one"), Titled{});

	// By identity alone, the other album is another listen.
	options.sameSecondArtistTitle = false;
	// Without a service named as the source, the added listen is queued for the subscribed one
	// like any other.
	options.sentTo.clear();
	ASSERT_EQ(fJournal->Record({song(1, "a", "other")}, options, &counts, &why), B_OK) << why;
	EXPECT_EQ(counts.added, 1u);
	EXPECT_EQ(Queue("https://one"), Titled{"a"});
}

// A journal can go bad while it is open. The calls below must then return B_BAD_DATA and not
// mistake an unreadable index for listens that are missing.
TEST_F(JournalTest, DamageFoundAfterTheJournalOpenedIsSaidAsDamage)
{
	EXPECT_EQ(Record({song(10, "a")}), Titled{"a"});
	// Another connection points the index of the listens' identity at the
	// table's own pages, and tells this one that the schema changed.
	sqlite3* opened = nullptr;
	// SQLite can hand out a connection even when opening fails, so it goes to its owner before the
	// result is checked.
	int result = sqlite3_open(listens::journal_path(fDir / "listens").c_str(), &opened);
	// Closed once its statements are finalized, however the test leaves.
	std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(opened, sqlite3_close_v2);
	ASSERT_EQ(result, SQLITE_OK);
	// The autoindex is the one SQLite makes for the UNIQUE constraint on listens. With its root
	// page set to the table's, a lookup through it meets pages of the wrong kind. SQLite refuses
	// such an update of sqlite_master unless writable_schema is on.
	ASSERT_EQ(sqlite3_exec(db.get(),
				  "PRAGMA writable_schema = ON;"
				  "UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master "
				  "WHERE name = 'listens') WHERE name = 'sqlite_autoindex_listens_1';"
				  "PRAGMA writable_schema = OFF;",
				  nullptr, nullptr, nullptr),
		SQLITE_OK);
	listens::Statement version;
	std::string why;
	ASSERT_EQ(version.Prepare(db.get(), "PRAGMA schema_version", &why), SQLITE_OK) << why;
	ASSERT_EQ(version.Step(), SQLITE_ROW);
	// The open journal works from the schema it has read before and would go on using the right
	// root page. A changed schema_version makes it read the schema again, and with it the wrong
	// page.
	std::string bump = "PRAGMA schema_version = " + std::to_string(version.Integer(0) + 1);
	// Ends the read first, so that the version is not changed while this connection still has a
	// statement in progress.
	version.Reset();
	ASSERT_EQ(sqlite3_exec(db.get(), bump.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

	std::vector<Listen> log = {song(11, "b"), listen_by_file(10, "f")};
	std::vector<KeyedListen> missing;
	EXPECT_EQ(fJournal->FindUnrecorded(log, &missing, &why), B_BAD_DATA) << why;
	EXPECT_NE(why.find("is damaged"), std::string::npos) << why;
	std::vector<QueuedListen> fresh;
	EXPECT_EQ(fJournal->RecordReport(log, &fresh, &why), B_BAD_DATA) << why;
	std::vector<bool> present;
	EXPECT_EQ(fJournal->FindPresent(log, &present, &why), B_BAD_DATA) << why;
}

// The old queue knew one service without naming it, so its outcomes go to the first that
// subscribes. A later service starts with nothing delivered and gets all seven listens.
TEST_F(JournalTest, TheOldQueuesWordGoesToTheFirstServiceOnly)
{
	listens::OldQueueContents old;
	using State = listens::OldQueueListen::State;
	// One listen in each state the old queue could leave: sent already, still waiting, and refused
	// with its reason and time.
	old.listens = {{song(4, "handed"), State::kHandedOn, "", std::nullopt},
		{song(5, "waits"), State::kWaiting, "", std::nullopt},
		{song(3, "bad"), State::kRefused, "HTTP 400: bad", 99}};
	// The mark stands at second 5, with one play of "waits" counted in that second itself. Earlier
	// listens in the first report count as handed on even where the queue does not list them, as
	// "gone" and "gone too" show.
	old.hasMark = true;
	old.markDate = 5;
	old.markTexts = {{listens::listen_text(song(5, "waits")), 1}};
	std::string why;
	ASSERT_EQ(fJournal->TakeOver(old, &why), B_OK) << why;
	// Taking over the same contents twice must not double anything, as a run stopped after the
	// first time would try again.
	ASSERT_EQ(fJournal->TakeOver(old, &why), B_OK) << why;
	// The report: two listens handed on before the queue (the mark counts
	// them), the queue's, and a new one.
	EXPECT_EQ(Record({song(6, "new"), song(5, "waits"), song(4, "handed"), song(2, "gone"),
				  song(1, "gone too")}),
		Titled{"new"});
	// The mark counted once: later a listen it would count is new.
	EXPECT_EQ(Record({song(2, "late")}), Titled{"late"});
	// The first to subscribe receives the old outcomes, so the order of these two calls decides
	// which service gets them.
	Subscribe("https://first");
	Subscribe("https://second");
	EXPECT_EQ(Queue("https://first"), (Titled{"waits", "new", "late"}));
	EXPECT_EQ(Queue("https://second"),
		(Titled{"handed", "waits", "bad", "gone too", "gone", "new", "late"}));
	listens::JournalSummary summary;
	ASSERT_EQ(fJournal->Summarize(&summary, &why), B_OK) << why;
	// Three sent are "handed", "gone" and "gone too"; with "bad" refused and three queued, that
	// accounts for all seven listens.
	EXPECT_EQ(summary.services[0].sent, 3u);
	EXPECT_EQ(summary.services[0].refused, 1u);
	EXPECT_FALSE(summary.takeoverPending);
}

} // namespace

namespace {

// The tables as the first version of the journal made them.
const char* const kSchemaOne = R"sql(
CREATE TABLE listens (
	id INTEGER PRIMARY KEY,
	date INTEGER NOT NULL,
	text TEXT NOT NULL,
	occurrence INTEGER NOT NULL,
	title TEXT NOT NULL,
	artist TEXT NOT NULL,
	album TEXT NOT NULL,
	track TEXT NOT NULL,
	file_name TEXT NOT NULL,
	by_file_name INTEGER NOT NULL,
	source TEXT NOT NULL CHECK (source IN ('report', 'import', 'queue')),
	source_file TEXT,
	entered INTEGER NOT NULL,
	forgotten INTEGER,
	UNIQUE (date, text, occurrence));
CREATE INDEX listens_by_date ON listens (date);
CREATE INDEX listens_by_song ON listens (date, artist, title);
CREATE TABLE services (
	id INTEGER PRIMARY KEY,
	name TEXT NOT NULL UNIQUE,
	submits INTEGER NOT NULL DEFAULT 0,
	last_success INTEGER,
	last_error TEXT,
	last_error_at INTEGER,
	next_try INTEGER);
CREATE TABLE deliveries (
	listen_id INTEGER NOT NULL REFERENCES listens (id),
	service_id INTEGER NOT NULL REFERENCES services (id),
	state TEXT NOT NULL CHECK (state IN ('queued', 'sent', 'refused', 'skipped')),
	at INTEGER,
	reason TEXT,
	PRIMARY KEY (listen_id, service_id)) WITHOUT ROWID;
CREATE INDEX deliveries_queue ON deliveries (service_id, state, listen_id);
CREATE TABLE takeover (
	listen_id INTEGER PRIMARY KEY REFERENCES listens (id),
	state TEXT NOT NULL CHECK (state IN ('sent', 'refused')),
	at INTEGER,
	reason TEXT);
CREATE TABLE takeover_mark (text TEXT PRIMARY KEY, count INTEGER NOT NULL);
CREATE TABLE meta (key TEXT PRIMARY KEY, value) WITHOUT ROWID;
INSERT INTO listens VALUES
	(1, 1700000000, 'one', 1, 'One', 'A', 'B', '01', '', 0, 'report', NULL, 1700000001, NULL),
	(2, 1700000100, 'two', 1, 'Two', 'A', 'B', '02', '', 0, 'import', 'x.csv', 1700000101, NULL),
	(3, 1700000200, 'three', 1, '', '', '', '', 'three.ogg', 1, 'report', NULL, 1700000201, NULL),
	(4, 1700000300, 'four', 1, 'Four', 'A', 'B', '04', '', 0, 'report', NULL, 1700000301,
		1700000400);
INSERT INTO services VALUES (1, 'http://127.0.0.1:9', 1, 1700000150, 'down', 1700000160, NULL);
INSERT INTO deliveries VALUES (1, 1, 'sent', 1700000150, NULL), (2, 1, 'refused', 1700000155,
	'bad artist'), (3, 1, 'queued', NULL, NULL), (4, 1, 'skipped', 1700000400, 'forgotten');
INSERT INTO meta VALUES ('note', 'kept');
PRAGMA user_version = 1;
)sql";

// Every row of every table of the first schema, as text, by its columns.
std::string schema_rows(sqlite3* db)
{
	// The column counts are those of the first schema, and only that many are read from each row.
	// Columns a newer schema adds at the end, such as sent_as, therefore do not disturb the
	// comparison of before and after.
	const struct {
		const char* table;
		int columns;
	} tables[] = {{"listens", 14}, {"services", 7}, {"deliveries", 5}, {"takeover", 4},
		{"takeover_mark", 2}, {"meta", 2}};
	std::string rows;
	for (const auto& [table, columns] : tables) {
		listens::Statement select;
		std::string why;
		// Sorting by the first two columns fixes the order in every table, as deliveries has its
		// key in exactly these two.
		std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY 1, 2";
		EXPECT_EQ(select.Prepare(db, sql.c_str(), &why), SQLITE_OK) << why;
		while (select.Step() == SQLITE_ROW) {
			rows += table;
			// NULL is spelt out to keep it apart from an empty text. The third delivery becomes
			// "deliveries|3|1|queued|NULL|NULL".
			for (int i = 0; i < columns; i++)
				rows += "|" + (select.IsNull(i) ? "NULL" : select.Text(i));
			rows += "\n";
		}
	}
	return rows;
}

} // namespace

// The journal is written with plain SQL, so the test does not depend on the current code to make
// an old one. Its rows cover the cases a migration could lose: an import, a listen by file name, a
// forgotten one and each state of a delivery.
TEST(JournalMigrationTest, AJournalOfTheFirstSchemaIsMigratedWithNothingLost)
{
	TempDir dir;
	const std::string state = dir / "listens";
	ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
	const std::string path = listens::journal_path(state);
	std::string before;
	{
		sqlite3* db = nullptr;
		ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
		ASSERT_EQ(sqlite3_exec(db, kSchemaOne, nullptr, nullptr, nullptr), SQLITE_OK)
			<< sqlite3_errmsg(db);
		before = schema_rows(db);
		sqlite3_close(db);
	}
	// SQLite creates the file with the umask's mode, often 0644, and a journal others can read is
	// refused.
	ASSERT_EQ(chmod(path.c_str(), 0600), 0);
	std::unique_ptr<Journal> journal;
	std::vector<std::string> notes;
	std::string why;
	ASSERT_EQ(Journal::Open(state, Journal::Access::kWriter, &journal, &notes, &why), B_OK) << why;
	// Closes the journal, so the rows compared below come from the file and not from a connection
	// still at work on it.
	journal.reset();
	sqlite3* db = nullptr;
	// Opened read-only, so the check itself cannot alter what it looks at.
	ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
	EXPECT_EQ(schema_rows(db), before);
	listens::Statement read;
	ASSERT_EQ(read.Prepare(db, "PRAGMA user_version", &why), SQLITE_OK) << why;
	ASSERT_EQ(read.Step(), SQLITE_ROW);
	EXPECT_EQ(read.Integer(0), listens::kJournalSchemaVersion);
	sqlite3_close_v2(db); // once its statements are finalized

	// What a service was sent after the rules goes with the delivery.
	ASSERT_EQ(Journal::Open(state, Journal::Access::kWriter, &journal, &notes, &why), B_OK) << why;
	// The second opening shows that a migrated journal is accepted as current. Of its four listens
	// only the third is queued; the others were sent, refused or skipped.
	std::vector<QueuedListen> queued;
	ASSERT_EQ(journal->Queued("http://127.0.0.1:9", 10, &queued, &why), B_OK) << why;
	ASSERT_EQ(titles_of(queued), Titled{"three.ogg"});
	// The last member pairs a listen's id with the text the service was sent for it, here another
	// file name than the journal's own.
	ASSERT_EQ(journal->Delivered("http://127.0.0.1:9",
				  {{{queued[0].id}, listens::Delivery::kSent, "",
					  {{queued[0].id, "{\"file\":\"3.ogg\"}"}}}},
				  &why),
		B_OK)
		<< why;
	journal.reset();
	ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
	listens::Statement sent;
	// The earlier deliveries were made without such a text and must still have NULL there, so
	// exactly one row may come back: listen 3.
	ASSERT_EQ(sent.Prepare(db, "SELECT listen_id, state, sent_as FROM deliveries "
							   "WHERE sent_as IS NOT NULL",
				  &why),
		SQLITE_OK)
		<< why;
	ASSERT_EQ(sent.Step(), SQLITE_ROW);
	EXPECT_EQ(sent.Integer(0), 3);
	EXPECT_EQ(sent.Text(1), "sent");
	EXPECT_EQ(sent.Text(2), "{\"file\":\"3.ogg\"}");
	EXPECT_EQ(sent.Step(), SQLITE_DONE);
	sqlite3_close_v2(db); // once its statements are finalized
}
