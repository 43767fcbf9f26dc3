/*
 * Keeps the listens in an SQLite file, with delivery rows that say whether a listen is queued,
 * sent, refused or skipped for a service. Open checks the file, brings its tables up to date and
 * loads the old queue's mark; the public methods then work through Impl, which holds the
 * connection, its prepared statements and that mark. Writes that span several tables run in one
 * Transaction. Recording enters and queues a listen, Queued hands it out, and Delivered settles
 * it. Nothing is queued for a service before Subscribe has run for it.
 */
#include "Journal.h"

#include "Sqlite.h"
#include "linux/JournalFiles.h"

#include <sqlite3.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <unordered_map>

namespace listens {

namespace {

const char* kListenBrainz = "https://api.listenbrainz.org";
// How long a call waits for another connection's lock before SQLite gives up and Fail returns
// B_BUSY.
constexpr int kBusyMilliseconds = 5000;
constexpr size_t kLatestRefusals = 5;

// Each entry takes the schema from the version before it to its own number
// (its place from 1); PRAGMA user_version holds the number reached.
const char* const kMigrations[] = {
	R"sql(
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
)sql",
	// What a service was sent when the rules changed the listen.
	R"sql(
ALTER TABLE deliveries ADD COLUMN sent_as TEXT;
)sql",
};
// A step already run on a journal is not run again, so a change of the schema needs a new entry at
// the end, with kJournalSchemaVersion raised to match; editing an old entry would leave existing
// journals without it.
constexpr int kSchemaVersion = kJournalSchemaVersion;
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion,
	"each version of the schema has its migration");

// read_listen depends on this order: the id is column 0, the listen's fields are columns 1 to 7,
// and a column a query adds after them is number 8.
const char* kListenColumns =
	"l.id, l.date, l.by_file_name, l.title, l.artist, l.album, l.track, l.file_name";

int64_t unix_now()
{
	return static_cast<int64_t>(time(nullptr));
}

Listen read_listen(const Statement& row, int first)
{
	Listen listen;
	listen.date = row.Integer(first);
	listen.byFileName = row.Integer(first + 1) != 0;
	listen.title = row.Text(first + 2);
	listen.artist = row.Text(first + 3);
	listen.album = row.Text(first + 4);
	listen.track = row.Text(first + 5);
	listen.fileName = row.Text(first + 6);
	return listen;
}

// The words must be those the CHECK on deliveries.state allows.
const char* state_name(Delivery state)
{
	switch (state) {
		case Delivery::kSent:
			return "sent";
		case Delivery::kRefused:
			return "refused";
		case Delivery::kSkipped:
			return "skipped";
	}
	return "sent";
}

// Key for counting equal listens in memory. The separator keeps date and text apart: without it, 1
// with "23" and 12 with "3" would both be "123".
std::string listen_key(int64_t date, const std::string& text)
{
	return std::to_string(date) + '\x1d' + text;
}

} // namespace

std::string journal_path(const std::string& stateDir)
{
	return stateDir + "/journal.sqlite";
}

// Gives the one spelling under which a service is stored, so that a name with and without a
// trailing slash finds the same row. "x//" becomes "x"; a lone "/" stays.
std::string service_name(const std::string& nameOrUrl)
{
	if (nameOrUrl == "listenbrainz")
		return kListenBrainz;
	std::string name = nameOrUrl;
	while (name.size() > 1 && name.back() == '/')
		name.pop_back();
	return name;
}

// The SQLite side of Journal. Its table helpers open no transaction themselves, so that a public
// method can join several of them into one.
class Journal::Impl {
public:
	Impl(std::string path)
		: fPath(std::move(path))
	{
	}
	~Impl()
	{
		// Statements go before the close, so that the connection really closes here; with some
		// left, sqlite3_close_v2 would put it off. fLock is a member and is destroyed after this
		// body, so it outlives the connection.
		fStatements.clear();
		sqlite3_close_v2(fDb);
	}

	// The result of a failed SQLite call as a status and a plain line.
	status_t Fail(int code, const std::string& doing, std::string* why)
	{
		// The low byte is the primary code, whether or not extended codes are given:
		// SQLITE_IOERR_WRITE, 778, gives 10, SQLITE_IOERR.
		int primary = code & 0xff;
		// A full disk can also show as an I/O error, so the system's errno is asked too. fDb may
		// be null when opening failed.
		int error = fDb != nullptr ? sqlite3_system_errno(fDb) : 0;
		std::string message = fDb != nullptr ? sqlite3_errmsg(fDb) : sqlite3_errstr(code);
		if (primary == SQLITE_FULL || error == ENOSPC || error == EDQUOT) {
			*why = "cannot write " + fPath + " (" + doing + "): the disk is full";
			return B_DEVICE_FULL;
		}
		if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
			*why = Damaged(message);
			return B_BAD_DATA;
		}
		*why = "cannot " + doing + " in " + fPath + ": " + message;
		switch (primary) {
			case SQLITE_BUSY:
				return B_BUSY;
			case SQLITE_IOERR:
				return B_IO_ERROR;
			case SQLITE_READONLY:
			case SQLITE_PERM:
				return B_PERMISSION_DENIED;
			case SQLITE_NOMEM:
				return B_NO_MEMORY;
			default:
				return B_ERROR;
		}
	}

	std::string Damaged(const std::string& what) const
	{
		return fPath + " is damaged (" + what
			+ "); it is left as it is. To recover what it holds, stop overhear-listens, "
			  "move it aside (mv "
			+ fPath + " " + fPath + ".damaged) and run: sqlite3 " + fPath
			+ ".damaged .recover | sqlite3 " + fPath;
	}

	status_t Exec(const char* sql, const char* doing, std::string* why)
	{
		int result = sqlite3_exec(fDb, sql, nullptr, nullptr, nullptr);
		return result == SQLITE_OK ? B_OK : Fail(result, doing, why);
	}

	// A statement prepared once for the connection's life.
	Statement* Prepared(const char* sql, std::string* why)
	{
		// The map is keyed by the pointer, not the text. `sql` must therefore be a literal or a
		// static string that keeps its address; a temporary's address could be reused by another
		// query, which would then get the wrong statement.
		auto found = fStatements.find(sql);
		if (found != fStatements.end())
			return found->second.get();
		auto statement = std::make_unique<Statement>();
		std::string error;
		if (statement->Prepare(fDb, sql, &error) != SQLITE_OK) {
			*why = "cannot read " + fPath + ": " + error;
			return nullptr;
		}
		// The statement stays owned by the map and is shared by its callers, so each must Reset it
		// when done, and two uses cannot overlap.
		return (fStatements[sql] = std::move(statement)).get();
	}

	// Runs a statement that returns no rows.
	status_t Run(Statement* statement, const char* doing, std::string* why)
	{
		// Reset comes before the result is judged, so that a failed statement does not stay open
		// either.
		int result = statement->Step();
		statement->Reset();
		return result == SQLITE_DONE || result == SQLITE_ROW ? B_OK : Fail(result, doing, why);
	}

	// One write transaction; rolled back unless committed.
	class Transaction {
	public:
		explicit Transaction(Impl* impl)
			: fImpl(impl)
		{
		}
		~Transaction()
		{
			// Some errors, a full disk among them, can make SQLite roll back by itself; autocommit
			// is then on again and a second ROLLBACK would only fail.
			if (fOpen && !sqlite3_get_autocommit(fImpl->fDb))
				sqlite3_exec(fImpl->fDb, "ROLLBACK", nullptr, nullptr, nullptr);
		}
		status_t Begin(std::string* why)
		{
			// IMMEDIATE takes the write lock at once, so any waiting for other writers happens
			// here and not halfway, when a read would have to be turned into a write.
			status_t result = fImpl->Exec("BEGIN IMMEDIATE", "start a write", why);
			fOpen = result == B_OK;
			return result;
		}
		status_t Commit(const char* doing, std::string* why)
		{
			status_t result = fImpl->Exec("COMMIT", doing, why);
			if (result == B_OK)
				fOpen = false;
			return result;
		}

	private:
		Impl* fImpl;
		bool fOpen = false;
	};

	// The id of the service `nameOrUrl` names, or -1; made when `make` is set.
	status_t ServiceId(const std::string& nameOrUrl, bool make, int64_t* id, std::string* why)
	{
		std::string name = service_name(nameOrUrl);
		Statement* find = Prepared("SELECT id FROM services WHERE name = ?", why);
		if (find == nullptr)
			return B_ERROR;
		find->Bind(1, name);
		int result = find->Step();
		if (result == SQLITE_ROW) {
			*id = find->Integer(0);
			find->Reset();
			return B_OK;
		}
		find->Reset();
		if (result != SQLITE_DONE)
			return Fail(result, "read the services", why);
		if (!make) {
			*id = -1;
			return B_OK;
		}
		// The row starts with `submits` 0: naming a service, as Record's sentTo does, does not
		// subscribe it.
		Statement* add = Prepared("INSERT INTO services (name) VALUES (?)", why);
		if (add == nullptr)
			return B_ERROR;
		add->Bind(1, name);
		status_t added = Run(add, "add a service", why);
		*id = sqlite3_last_insert_rowid(fDb);
		return added;
	}

	// The id of the listen with this identity, or -1.
	status_t FindListen(int64_t date, const std::string& text, int occurrence, int64_t* id,
		std::string* why)
	{
		// Forgotten listens are found as well, for the query does not ask about `forgotten`. That
		// keeps FindUnrecorded from offering a forgotten listen again.
		Statement* find = Prepared(
			"SELECT id FROM listens WHERE date = ? AND text = ? AND occurrence = ?", why);
		if (find == nullptr)
			return B_ERROR;
		find->Bind(1, date);
		find->Bind(2, text);
		find->Bind(3, static_cast<int64_t>(occurrence));
		int result = find->Step();
		*id = result == SQLITE_ROW ? find->Integer(0) : -1;
		find->Reset();
		return result == SQLITE_ROW || result == SQLITE_DONE ? B_OK
															 : Fail(result, "find a listen", why);
	}

	// A listen at the same second with the same artist and title (the
	// import rule); `id` is -1 when there is none. A listen by file name is
	// one the services know by that name and no artist ("[unknown]").
	status_t FindSameSong(const Listen& listen, int64_t* id, std::string* why)
	{
		// Numbered parameters, because the artist and title are each used twice. With an empty
		// artist and title "a.mp3", the second half matches a listen kept under the file name
		// "a.mp3". Album and track are not compared, and forgotten listens match too.
		Statement* find = Prepared(
			"SELECT id FROM listens WHERE date = ?1 AND ((by_file_name = 0 AND artist = ?2 "
			"AND title = ?3) OR (by_file_name = 1 AND ?2 = '' AND file_name = ?3)) LIMIT 1",
			why);
		if (find == nullptr)
			return B_ERROR;
		find->Bind(1, listen.date);
		find->Bind(2, listen.artist);
		find->Bind(3, listen.title);
		int result = find->Step();
		*id = result == SQLITE_ROW ? find->Integer(0) : -1;
		find->Reset();
		return result == SQLITE_ROW || result == SQLITE_DONE ? B_OK
															 : Fail(result, "find a listen", why);
	}

	// Enters a listen unless its identity is there; `id` is -1 then.
	status_t InsertListen(const Listen& listen, const std::string& text, int occurrence,
		const char* source, const std::string& sourceFile, int64_t* id, std::string* why)
	{
		// OR IGNORE passes over a row whose date, text and occurrence are there already. It does
		// the same for one that fails a CHECK, so `source` must be one of the schema's three words
		// or the listen would pass for a duplicate.
		Statement* insert = Prepared(
			"INSERT OR IGNORE INTO listens (date, text, occurrence, title, artist, album, track, "
			"file_name, by_file_name, source, source_file, entered) "
			"VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
			why);
		if (insert == nullptr)
			return B_ERROR;
		insert->Bind(1, listen.date);
		insert->Bind(2, text);
		insert->Bind(3, static_cast<int64_t>(occurrence));
		insert->Bind(4, listen.title);
		insert->Bind(5, listen.artist);
		insert->Bind(6, listen.album);
		insert->Bind(7, listen.track);
		insert->Bind(8, listen.fileName);
		insert->Bind(9, static_cast<int64_t>(listen.byFileName ? 1 : 0));
		insert->Bind(10, std::string(source));
		if (sourceFile.empty())
			insert->BindNull(11);
		else
			insert->Bind(11, sourceFile);
		insert->Bind(12, unix_now());
		// sqlite3_changes must be asked right after the insert: an ignored insert leaves
		// sqlite3_last_insert_rowid at an older row, and only the 0 changes tell.
		status_t result = Run(insert, "enter a listen", why);
		*id = result == B_OK && sqlite3_changes(fDb) > 0 ? sqlite3_last_insert_rowid(fDb) : -1;
		return result;
	}

	// Queues a new listen for every service that submits but `except`.
	status_t QueueForServices(int64_t listen, int64_t except, std::string* why)
	{
		// `except` -1 leaves out nobody, as no service has that id. A delivery the listen has
		// already, such as one just set by SetSent, stays as it is.
		Statement* queue = Prepared(
			"INSERT OR IGNORE INTO deliveries (listen_id, service_id, state, at) "
			"SELECT ?, id, 'queued', ? FROM services WHERE submits = 1 AND id <> ?",
			why);
		if (queue == nullptr)
			return B_ERROR;
		queue->Bind(1, listen);
		queue->Bind(2, unix_now());
		queue->Bind(3, except);
		return Run(queue, "queue a listen", why);
	}

	// The listen counts as sent to the service, whatever it was there before.
	status_t SetSent(int64_t listen, int64_t service, std::optional<int64_t> at, std::string* why)
	{
		// The WHERE keeps the time of the first sending when the row is already 'sent'; a queued,
		// refused or skipped row is turned over and loses its reason.
		Statement* sent = Prepared(
			"INSERT INTO deliveries (listen_id, service_id, state, at) VALUES (?, ?, 'sent', ?) "
			"ON CONFLICT DO UPDATE SET state = 'sent', at = excluded.at, reason = NULL "
			"WHERE state <> 'sent'",
			why);
		if (sent == nullptr)
			return B_ERROR;
		sent->Bind(1, listen);
		sent->Bind(2, service);
		if (at)
			sent->Bind(3, *at);
		else
			sent->BindNull(3);
		return Run(sent, "count a listen as sent", why);
	}

	status_t MetaValue(const char* key, std::optional<int64_t>* value, std::string* why)
	{
		Statement* read = Prepared("SELECT value FROM meta WHERE key = ?", why);
		if (read == nullptr)
			return B_ERROR;
		read->Bind(1, std::string(key));
		int result = read->Step();
		*value = std::nullopt;
		if (result == SQLITE_ROW)
			*value = read->Integer(0);
		read->Reset();
		return result == SQLITE_ROW || result == SQLITE_DONE ? B_OK : Fail(result, "read", why);
	}

	status_t SetMeta(const char* key, std::optional<int64_t> value, std::string* why)
	{
		// An empty value deletes the key. Both texts are literals, so each keeps its own address
		// and its own prepared statement.
		Statement* write = Prepared(value ? "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"
										  : "DELETE FROM meta WHERE key = ?",
			why);
		if (write == nullptr)
			return B_ERROR;
		write->Bind(1, std::string(key));
		if (value)
			write->Bind(2, *value);
		return Run(write, "note the takeover", why);
	}

	// The old state's seen mark, while it waits for the first recording.
	status_t LoadMark(std::string* why)
	{
		std::optional<int64_t> date, before;
		status_t read = MetaValue("mark_date", &date, why);
		if (read == B_OK)
			read = MetaValue("mark_before", &before, why);
		if (read != B_OK)
			return read;
		// mark_date alone decides whether there is a mark. A missing mark_before stands for
		// INT64_MAX, in effect no upper limit.
		fHasMark = date.has_value();
		if (!fHasMark)
			return B_OK;
		fMarkDate = *date;
		fMarkBefore = before.value_or(INT64_MAX);
		// Cleared because TakeOver calls this a second time on an open journal.
		fMarkTexts.clear();
		Statement* texts = Prepared("SELECT text, count FROM takeover_mark", why);
		if (texts == nullptr)
			return B_ERROR;
		int result;
		while ((result = texts->Step()) == SQLITE_ROW)
			fMarkTexts[texts->Text(0)] = static_cast<int>(texts->Integer(1));
		texts->Reset();
		return result == SQLITE_DONE ? B_OK : Fail(result, "read the takeover", why);
	}

	sqlite3* fDb = nullptr;
	std::string fPath;
	std::map<const char*, std::unique_ptr<Statement>> fStatements;
	FileLock fLock;
	bool fHasMark = false;
	int64_t fMarkDate = INT64_MIN;
	int64_t fMarkBefore = INT64_MAX;
	std::unordered_map<std::string, int> fMarkTexts;
};

Journal::Journal(std::unique_ptr<Impl> impl, std::string path)
	: fImpl(std::move(impl)),
	  fPath(std::move(path))
{
}

Journal::~Journal() = default;

// The tables are touched only after the schema number and quick_check have passed. On any failure
// `impl` goes, and the connection with it, and `journal` is left as it was.
status_t Journal::Open(const std::string& stateDir, Access access,
	std::unique_ptr<Journal>* journal, std::vector<std::string>* notes, std::string* why)
{
	bool writes = access != Access::kReader;
	std::string path = journal_path(stateDir);
	status_t result = check_private_directory(stateDir, writes, why);
	if (result != B_OK)
		return result;
	auto impl = std::make_unique<Impl>(path);
	// Only a recorder takes the lock, before it looks at the journal, and Impl holds it as long as
	// the journal is open. Other writers are kept apart from it by SQLite's own locks alone.
	if (access == Access::kRecorder) {
		result = impl->fLock.TryLock(stateDir + "/lock", true, why);
		if (result == B_BUSY) {
			*why = "another overhear-listens records into " + path
				+ " (it holds " + stateDir + "/lock); only one may";
			return result;
		}
		if (result != B_OK)
			return result;
	}
	bool exists = false;
	result = check_private_file(path, writes, &exists, why);
	if (result != B_OK)
		return result;
	if (!exists && writes)
		notes->push_back("keeps its listens in " + path + ", made now");
	if (!exists && !writes) {
		*why = "no listens recorded yet (" + path + " does not exist)";
		return B_ENTRY_NOT_FOUND;
	}
	// SQLite opens these beside the journal by itself, so they are checked before it does.
	for (const char* side : {"-wal", "-shm"}) {
		bool sideExists = false;
		result = check_private_file(path + side, false, &sideExists, why);
		if (result != B_OK)
			return result;
	}

	// Without SQLITE_OPEN_CREATE a missing file fails instead of being made by SQLite. Readers
	// open read-write too, since reading in WAL mode can need to write the -shm file; query_only
	// below holds them back. NOMUTEX means that two threads must not use one Journal at once.
	int opened = sqlite3_open_v2(path.c_str(), &impl->fDb,
		SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
	if (opened != SQLITE_OK)
		return impl->Fail(opened, "open the journal", why);
	// A journal found damaged is closed without the checkpoint that would
	// write into it.
	sqlite3_db_config(impl->fDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
	sqlite3_busy_timeout(impl->fDb, kBusyMilliseconds);

	Statement version;
	std::string error;
	int read = version.Prepare(impl->fDb, "PRAGMA user_version", &error);
	if (read == SQLITE_OK)
		read = version.Step();
	if (read != SQLITE_ROW)
		return impl->Fail(read, "read the journal", why);
	// 0 is what SQLite reports for a new, empty file, so a writer then runs each migration.
	int64_t schema = version.Integer(0);
	// Ends the read, since the change to WAL below cannot be made while one is open.
	version.Reset();
	if (schema > kSchemaVersion) {
		*why = path + " was written by a newer overhear-listens (schema " + std::to_string(schema)
			+ "; this one knows up to " + std::to_string(kSchemaVersion)
			+ "); it is left as it is: use the newer overhear-listens";
		return B_NOT_ALLOWED;
	}
	Statement check;
	read = check.Prepare(impl->fDb, "PRAGMA quick_check", &error);
	if (read == SQLITE_OK)
		read = check.Step();
	if (read != SQLITE_ROW)
		return impl->Fail(read, "check the journal", why);
	// quick_check gives one row "ok", or a row for each problem, of which the first is shown.
	if (check.Text(0) != "ok") {
		*why = impl->Damaged(check.Text(0));
		return B_BAD_DATA;
	}
	check.Reset();
	// The file is there but no migration has committed, so a reader would find no tables.
	if (schema == 0 && !writes) {
		*why = "no listens recorded yet (" + path + " is empty)";
		return B_ENTRY_NOT_FOUND;
	}
	if (writes) {
		// WAL lets readers go on while a write runs. FULL makes each commit reach the disk before
		// it returns; in WAL mode NORMAL could lose the last commits on a power cut.
		if ((result = impl->Exec("PRAGMA journal_mode = WAL", "set up the journal", why)) != B_OK
			|| (result = impl->Exec("PRAGMA synchronous = FULL", "set up the journal", why))
				!= B_OK)
			return result;
		// A migration and its number commit together, so a break in between leaves the journal at
		// the last whole version. At schema 1, `step` starts at 1, runs kMigrations[1] and writes
		// user_version 2.
		for (int step = static_cast<int>(schema); step < kSchemaVersion; step++) {
			Impl::Transaction transaction(impl.get());
			std::string setVersion = "PRAGMA user_version = " + std::to_string(step + 1);
			if ((result = transaction.Begin(why)) != B_OK
				|| (result = impl->Exec(kMigrations[step], "make the tables", why)) != B_OK
				|| (result = impl->Exec(setVersion.c_str(), "make the tables", why)) != B_OK
				|| (result = transaction.Commit("make the tables", why)) != B_OK)
				return result;
		}
		// The journal passed its check, so a writer's close may checkpoint again. A reader leaves
		// the setting on and so does not write on closing.
		sqlite3_db_config(impl->fDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
	} else if ((result = impl->Exec("PRAGMA query_only = 1", "open the journal", why)) != B_OK) {
		return result;
	}
	// Comes last because it reads `meta` and `takeover_mark`, which the first migration makes.
	if ((result = impl->LoadMark(why)) != B_OK)
		return result;
	journal->reset(new Journal(std::move(impl), path));
	return B_OK;
}

// Walks the report oldest first and numbers equal listens from 1, so the numbers do not move when
// newer listens join the report. A song listed twice in one second gives occurrences 1 and 2; if
// the journal holds only 1, just 2 is missing.
status_t Journal::FindUnrecorded(const std::vector<Listen>& newestFirst,
	std::vector<KeyedListen>* missing, std::string* why)
{
	missing->clear();
	std::unordered_map<std::string, int> occurrences;
	for (auto listen = newestFirst.rbegin(); listen != newestFirst.rend(); ++listen) {
		std::string text = listen_text(*listen);
		int occurrence = ++occurrences[listen_key(listen->date, text)];
		int64_t id = -1;
		status_t result = fImpl->FindListen(listen->date, text, occurrence, &id, why);
		if (result != B_OK)
			return result;
		if (id < 0)
			missing->push_back({*listen, occurrence, false});
	}
	return B_OK;
}

// Enters and queues the listens in one transaction. `recorded` gets just those that were new and
// not handed on before, so it can be shorter than the list.
status_t Journal::RecordKeyed(const std::vector<KeyedListen>& listens, const std::string& service,
	std::vector<QueuedListen>* recorded, std::string* why)
{
	recorded->clear();
	// With a mark waiting, even an empty report goes on, because the first recording is what ends
	// the mark.
	if (listens.empty() && !fImpl->fHasMark)
		return B_OK;
	Impl::Transaction transaction(fImpl.get());
	status_t result = transaction.Begin(why);
	if (result != B_OK)
		return result;
	int64_t serviceId = -1;
	std::optional<int64_t> takeoverService;
	if ((!service.empty() && (result = fImpl->ServiceId(service, true, &serviceId, why)) != B_OK)
		|| (result = fImpl->MetaValue("takeover_service", &takeoverService, why)) != B_OK)
		return result;
	Statement* handedOn = fImpl->Prepared(
		"INSERT OR REPLACE INTO takeover (listen_id, state) VALUES (?, 'sent')", why);
	if (handedOn == nullptr)
		return B_ERROR;
	for (const KeyedListen& keyed : listens) {
		const Listen& listen = keyed.listen;
		std::string text = listen_text(listen);
		int64_t id = -1;
		if ((result = fImpl->InsertListen(listen, text, keyed.occurrence, "report", "", &id, why))
			!= B_OK)
			return result;
		if (id < 0)
			continue;
		// The old state counted it as seen and the old queue did not hold it:
		// the version before the journal handed it on.
		bool handed = false;
		// With a mark at second 1000 and a text counted once there, a listen at 999 was handed on,
		// as was occurrence 1 of that text at 1000; occurrence 2 was not, nor anything at 1001. A
		// date at or past fMarkBefore is not, whatever the mark says.
		if (fImpl->fHasMark && listen.date < fImpl->fMarkBefore) {
			auto texts = fImpl->fMarkTexts.find(text);
			handed = listen.date < fImpl->fMarkDate
				|| (listen.date == fImpl->fMarkDate && texts != fImpl->fMarkTexts.end()
					&& keyed.occurrence <= texts->second);
		}
		int64_t except = -1;
		// Once a service has inherited the old queue, the listen counts as sent there, at an
		// unknown time. Before that it is noted in `takeover`, for Subscribe to apply to the first
		// service.
		if (handed && takeoverService) {
			except = *takeoverService;
			result = fImpl->SetSent(id, except, std::nullopt, why);
		} else if (handed) {
			handedOn->Bind(1, id);
			result = fImpl->Run(handedOn, "take over the old queue", why);
		}
		if (result != B_OK)
			return result;
		if (keyed.sent && serviceId >= 0) {
			if ((result = fImpl->SetSent(id, serviceId, unix_now(), why)) != B_OK)
				return result;
			// Only one service can be left out below. If the takeover service holds that place,
			// this one is still not queued, because its 'sent' row makes OR IGNORE pass over it.
			if (except < 0)
				except = serviceId;
		}
		if ((result = fImpl->QueueForServices(id, except, why)) != B_OK)
			return result;
		if (!handed)
			recorded->push_back({id, listen});
	}
	// The mark goes in the same transaction as the listens judged by it, so a failure keeps it for
	// the next try.
	if (fImpl->fHasMark
		&& ((result = fImpl->Exec("DELETE FROM takeover_mark", "take over the old queue", why))
				!= B_OK
			|| (result = fImpl->SetMeta("mark_date", std::nullopt, why)) != B_OK
			|| (result = fImpl->SetMeta("mark_before", std::nullopt, why)) != B_OK))
		return result;
	if ((result = transaction.Commit("record listens", why)) != B_OK) {
		// The ids belong to rows that were rolled back.
		recorded->clear();
		return result;
	}
	// After the commit only, since until then the file still has the mark.
	fImpl->fHasMark = false;
	return B_OK;
}

status_t Journal::RecordReport(const std::vector<Listen>& newestFirst,
	std::vector<QueuedListen>* fresh, std::string* why)
{
	std::vector<KeyedListen> missing;
	status_t result = FindUnrecorded(newestFirst, &missing, why);
	if (result != B_OK)
		return result;
	// INSERT OR IGNORE covers a listen that another process enters between the look and this
	// write: it is then passed over.
	return RecordKeyed(missing, "", fresh, why);
}

// Each listen is counted either as added or as present. `sentTo` counts as sent for both kinds, so
// importing a service's own listens does not send them back to it.
status_t Journal::Record(const std::vector<Listen>& listens, const RecordOptions& options,
	RecordCounts* counts, std::string* why)
{
	*counts = RecordCounts();
	Impl::Transaction transaction(fImpl.get());
	status_t result = transaction.Begin(why);
	if (result != B_OK)
		return result;
	int64_t sentTo = -1;
	if (!options.sentTo.empty()
		&& (result = fImpl->ServiceId(options.sentTo, true, &sentTo, why)) != B_OK)
		return result;
	const char* source = options.source == ListenSource::kImport ? "import" : "report";
	// Numbered anew for each call: importing the same file twice gives the same numbers and adds
	// nothing the second time.
	std::unordered_map<std::string, int> occurrences;
	for (const Listen& listen : listens) {
		std::string text = listen_text(listen);
		int occurrence = ++occurrences[listen_key(listen.date, text)];
		int64_t there = -1;
		// The look runs inside the transaction and sees rows entered a moment ago, so of two
		// listens with one second, artist and title the second is present even if the albums
		// differ. Listens by file name go by identity alone.
		if (options.sameSecondArtistTitle && !listen.byFileName
			&& (result = fImpl->FindSameSong(listen, &there, why)) != B_OK)
			return result;
		int64_t id = -1;
		if (there < 0
			&& (result = fImpl->InsertListen(listen, text, occurrence, source, options.sourceFile,
					&id, why))
				!= B_OK)
			return result;
		if (id >= 0) {
			counts->added++;
			if ((sentTo >= 0 && (result = fImpl->SetSent(id, sentTo, unix_now(), why)) != B_OK)
				|| (result = fImpl->QueueForServices(id, sentTo, why)) != B_OK)
				return result;
			continue;
		}
		counts->present++;
		// Where FindSameSong found nothing, the insert was ignored for its identity; the id is
		// needed for SetSent below.
		if (there < 0
			&& (result = fImpl->FindListen(listen.date, text, occurrence, &there, why)) != B_OK)
			return result;
		if (sentTo >= 0 && there >= 0
			&& (result = fImpl->SetSent(there, sentTo, unix_now(), why)) != B_OK)
			return result;
	}
	// A dry run does all the work, so its counts are exact, at the price of taking the write lock.
	if (options.dryRun)
		return B_OK; // the transaction rolls back
	return transaction.Commit("record listens", why);
}

status_t Journal::FindPresent(const std::vector<Listen>& listens, std::vector<bool>* present,
	std::string* why)
{
	present->assign(listens.size(), false);
	// One read transaction for the lot, not one for each look.
	status_t result = fImpl->Exec("BEGIN", "read the journal", why);
	if (result != B_OK)
		return result;
	struct End {
		Impl* impl;
		~End() { sqlite3_exec(impl->fDb, "COMMIT", nullptr, nullptr, nullptr); }
	} end{fImpl.get()};
	std::unordered_map<std::string, int> occurrences;
	for (size_t i = 0; i < listens.size(); i++) {
		const Listen& listen = listens[i];
		int64_t id = -1;
		// A listen with attributes is looked up by second, artist and title, so two equal ones are
		// both present if the journal holds one; those by file name are told apart by occurrence.
		if (listen.byFileName) {
			std::string text = listen_text(listen);
			int occurrence = ++occurrences[listen_key(listen.date, text)];
			result = fImpl->FindListen(listen.date, text, occurrence, &id, why);
		} else {
			result = fImpl->FindSameSong(listen, &id, why);
		}
		if (result != B_OK)
			return result;
		(*present)[i] = id >= 0;
	}
	return B_OK;
}

// Brings the old queue into the journal once: took_over is written in the same transaction as the
// rows, so a failed try can be repeated as a whole and a finished one is not.
status_t Journal::TakeOver(const OldQueueContents& contents, std::string* why)
{
	Impl::Transaction transaction(fImpl.get());
	status_t result = transaction.Begin(why);
	if (result != B_OK)
		return result;
	std::optional<int64_t> done;
	if ((result = fImpl->MetaValue("took_over", &done, why)) != B_OK)
		return result;
	if (done)
		return B_OK;
	Statement* note = fImpl->Prepared(
		"INSERT OR REPLACE INTO takeover (listen_id, state, at, reason) VALUES (?, ?, ?, ?)", why);
	if (note == nullptr)
		return B_ERROR;
	std::unordered_map<std::string, int> occurrences;
	for (const OldQueueListen& old : contents.listens) {
		std::string text = listen_text(old.listen);
		int occurrence = ++occurrences[listen_key(old.listen.date, text)];
		int64_t id = -1;
		if ((result = fImpl->InsertListen(old.listen, text, occurrence, "queue", "", &id, why))
			!= B_OK)
			return result;
		// A listen the journal had already keeps its own deliveries; the old queue's word on it is
		// dropped.
		if (id < 0)
			continue;
		if ((result = fImpl->QueueForServices(id, -1, why)) != B_OK)
			return result;
		// A waiting listen needs no note: Subscribe queues kept listens that have no delivery yet.
		if (old.state == OldQueueListen::State::kWaiting)
			continue;
		note->Bind(1, id);
		note->Bind(2, std::string(old.state == OldQueueListen::State::kRefused ? "refused" : "sent"));
		if (old.at)
			note->Bind(3, *old.at);
		else
			note->BindNull(3);
		if (old.reason.empty())
			note->BindNull(4);
		else
			note->Bind(4, old.reason);
		if ((result = fImpl->Run(note, "take over the old queue", why)) != B_OK)
			return result;
	}
	if (contents.hasMark) {
		Statement* mark =
			fImpl->Prepared("INSERT OR REPLACE INTO takeover_mark (text, count) VALUES (?, ?)", why);
		if (mark == nullptr)
			return B_ERROR;
		for (const auto& [text, count] : contents.markTexts) {
			mark->Bind(1, text);
			mark->Bind(2, static_cast<int64_t>(count));
			if ((result = fImpl->Run(mark, "take over the old queue", why)) != B_OK)
				return result;
		}
		// mark_before is left out at INT64_MAX, which is how LoadMark reads its absence.
		if ((result = fImpl->SetMeta("mark_date", contents.markDate, why)) != B_OK
			|| (contents.markBefore != INT64_MAX
				&& (result = fImpl->SetMeta("mark_before", contents.markBefore, why)) != B_OK))
			return result;
	}
	if ((result = fImpl->SetMeta("took_over", unix_now(), why)) != B_OK
		|| (result = transaction.Commit("take over the old queue", why)) != B_OK)
		return result;
	// After the commit, so that the next RecordKeyed applies the mark without the journal being
	// opened again.
	return fImpl->LoadMark(why);
}

// Makes the service's row if need be but leaves `submits` alone; a listen already sent keeps its
// time.
status_t Journal::MarkSent(const std::string& service, const std::vector<int64_t>& ids,
	std::string* why)
{
	Impl::Transaction transaction(fImpl.get());
	status_t result = transaction.Begin(why);
	int64_t serviceId = -1;
	if (result != B_OK || (result = fImpl->ServiceId(service, true, &serviceId, why)) != B_OK)
		return result;
	for (int64_t id : ids)
		if ((result = fImpl->SetSent(id, serviceId, unix_now(), why)) != B_OK)
			return result;
	return transaction.Commit("count listens as sent", why);
}

// Turns a service into one that submits and queues the journal for it, without the forgotten
// listens. The order matters: the old files' states are entered first, so that the general INSERT
// OR IGNORE passes over those listens and does not send them again.
status_t Journal::Subscribe(const std::string& service, uint64_t* queued, std::string* why)
{
	*queued = 0;
	Impl::Transaction transaction(fImpl.get());
	status_t result = transaction.Begin(why);
	int64_t id = -1;
	if (result != B_OK || (result = fImpl->ServiceId(service, true, &id, why)) != B_OK)
		return result;
	Statement* submits = fImpl->Prepared("SELECT submits FROM services WHERE id = ?", why);
	if (submits == nullptr)
		return B_ERROR;
	submits->Bind(1, id);
	int read = submits->Step();
	bool already = read == SQLITE_ROW && submits->Integer(0) != 0;
	submits->Reset();
	if (already)
		return B_OK;
	std::optional<int64_t> takeoverService;
	if ((result = fImpl->MetaValue("takeover_service", &takeoverService, why)) != B_OK)
		return result;
	if (!takeoverService) {
		// The old files' word on each listen goes to the first service.
		Statement* apply = fImpl->Prepared(
			"INSERT OR IGNORE INTO deliveries (listen_id, service_id, state, at, reason) "
			"SELECT t.listen_id, ?, t.state, t.at, t.reason FROM takeover t "
			"JOIN listens l ON l.id = t.listen_id WHERE l.forgotten IS NULL",
			why);
		if (apply == nullptr)
			return B_ERROR;
		apply->Bind(1, id);
		// Emptying `takeover` and noting the service happens once, so a second service gets those
		// listens queued like the rest.
		if ((result = fImpl->Run(apply, "take over the old queue", why)) != B_OK
			|| (result = fImpl->Exec("DELETE FROM takeover", "take over the old queue", why))
				!= B_OK
			|| (result = fImpl->SetMeta("takeover_service", id, why)) != B_OK)
			return result;
	}
	Statement* all = fImpl->Prepared(
		"INSERT OR IGNORE INTO deliveries (listen_id, service_id, state, at) "
		"SELECT l.id, ?, 'queued', ? FROM listens l WHERE l.forgotten IS NULL",
		why);
	Statement* mark = fImpl->Prepared("UPDATE services SET submits = 1 WHERE id = ?", why);
	if (all == nullptr || mark == nullptr)
		return B_ERROR;
	all->Bind(1, id);
	all->Bind(2, unix_now());
	// sqlite3_changes counts the rows just inserted, not those passed over, and has to be read
	// before the next statement runs.
	if ((result = fImpl->Run(all, "queue the journal", why)) != B_OK)
		return result;
	*queued = static_cast<uint64_t>(sqlite3_changes(fImpl->fDb));
	mark->Bind(1, id);
	if ((result = fImpl->Run(mark, "add a service", why)) != B_OK)
		return result;
	return transaction.Commit("add a service", why);
}

// Only looks: the listens stay 'queued' until Delivered settles them, so a sender that stops
// halfway gets them again. An unknown service has an empty queue, not an error.
status_t Journal::Queued(const std::string& service, size_t limit,
	std::vector<QueuedListen>* listens, std::string* why)
{
	listens->clear();
	int64_t id = -1;
	status_t result = fImpl->ServiceId(service, false, &id, why);
	if (result != B_OK || id < 0)
		return result;
	// Static, because Prepared keys its map by this address. The order is that of entry, not of
	// date.
	static const std::string sql = std::string("SELECT ") + kListenColumns
		+ " FROM deliveries d JOIN listens l ON l.id = d.listen_id "
		  "WHERE d.service_id = ? AND d.state = 'queued' ORDER BY d.listen_id LIMIT ?";
	Statement* read = fImpl->Prepared(sql.c_str(), why);
	if (read == nullptr)
		return B_ERROR;
	read->Bind(1, id);
	read->Bind(2, static_cast<int64_t>(limit));
	int step;
	while ((step = read->Step()) == SQLITE_ROW)
		listens->push_back({read->Integer(0), read_listen(*read, 1)});
	read->Reset();
	return step == SQLITE_DONE ? B_OK : fImpl->Fail(step, "read the queue", why);
}

status_t Journal::CountQueued(const std::string& service, uint64_t* count, std::string* why)
{
	*count = 0;
	int64_t id = -1;
	status_t result = fImpl->ServiceId(service, false, &id, why);
	if (result != B_OK || id < 0)
		return result;
	Statement* read = fImpl->Prepared(
		"SELECT count(*) FROM deliveries WHERE service_id = ? AND state = 'queued'", why);
	if (read == nullptr)
		return B_ERROR;
	read->Bind(1, id);
	int step = read->Step();
	if (step == SQLITE_ROW)
		*count = static_cast<uint64_t>(read->Integer(0));
	read->Reset();
	// count(*) gives one row even for an empty table, so anything but a row is a failure.
	return step == SQLITE_ROW ? B_OK : fImpl->Fail(step, "read the queue", why);
}

// Settles a whole batch in one transaction, so the outcomes, the sent texts and the service's last
// success are stored together or not at all.
status_t Journal::Delivered(const std::string& service, const std::vector<DeliveryOutcome>& batch,
	std::string* why)
{
	Impl::Transaction transaction(fImpl.get());
	status_t result = transaction.Begin(why);
	int64_t serviceId = -1;
	if (result != B_OK || (result = fImpl->ServiceId(service, true, &serviceId, why)) != B_OK)
		return result;
	// One statement for each outcome, the ids as a JSON array: an UPDATE a
	// listen costs a statement's set-up and a scratch table each.
	Statement* update = fImpl->Prepared(
		"UPDATE deliveries SET state = ?, at = ?, reason = ? "
		"WHERE service_id = ? AND state = 'queued' "
		"AND listen_id IN (SELECT value FROM json_each(?))",
		why);
	Statement* mended = fImpl->Prepared(
		"UPDATE deliveries SET sent_as = ? WHERE service_id = ? AND listen_id = ?", why);
	if (update == nullptr || mended == nullptr)
		return B_ERROR;
	int64_t now = unix_now();
	bool sent = false;
	for (const DeliveryOutcome& outcome : batch) {
		sent = sent || outcome.state == Delivery::kSent;
		// With no ids the list would end up as "]", which is not JSON.
		if (!outcome.ids.empty()) {
			std::string list = "[";
			for (int64_t id : outcome.ids)
				list += std::to_string(id) + ",";
			// Ids 4 and 7 give "[4,7,"; the last comma becomes the closing bracket.
			list.back() = ']';
			// The query asks for state 'queued', so a listen forgotten while it was on its way
			// stays 'skipped'.
			update->Bind(1, std::string(state_name(outcome.state)));
			update->Bind(2, now);
			if (outcome.reason.empty())
				update->BindNull(3);
			else
				update->Bind(3, outcome.reason);
			update->Bind(4, serviceId);
			update->Bind(5, list);
			if ((result = fImpl->Run(update, "note what the service did", why)) != B_OK)
				return result;
		}
		for (const auto& [id, text] : outcome.sentAs) {
			mended->Bind(1, text);
			mended->Bind(2, serviceId);
			mended->Bind(3, id);
			if ((result = fImpl->Run(mended, "note what the service was sent", why)) != B_OK)
				return result;
		}
	}
	// One sent listen is enough to show that the service works, so the wait until next_try ends; a
	// batch of refusals alone leaves it.
	if (sent) {
		Statement* success = fImpl->Prepared(
			"UPDATE services SET last_success = ?, next_try = NULL WHERE id = ?", why);
		if (success == nullptr)
			return B_ERROR;
		success->Bind(1, now);
		success->Bind(2, serviceId);
		if ((result = fImpl->Run(success, "note what the service did", why)) != B_OK)
			return result;
	}
	return transaction.Commit("note what the service did", why);
}

// Records an error of the service as a whole; the listens stay queued. No `nextTry` clears the old
// one.
status_t Journal::NoteFailure(const std::string& service, const std::string& error,
	std::optional<int64_t> nextTry, std::string* why)
{
	int64_t id = -1;
	status_t result = fImpl->ServiceId(service, true, &id, why);
	if (result != B_OK)
		return result;
	Statement* note = fImpl->Prepared(
		"UPDATE services SET last_error = ?, last_error_at = ?, next_try = ? WHERE id = ?", why);
	if (note == nullptr)
		return B_ERROR;
	note->Bind(1, error);
	note->Bind(2, unix_now());
	if (nextTry)
		note->Bind(3, *nextTry);
	else
		note->BindNull(3);
	note->Bind(4, id);
	return fImpl->Run(note, "note what the service did", why);
}

// Only 'refused' goes back to 'queued'; 'skipped' listens, such as forgotten ones, stay out. An
// empty `service` means all services.
status_t Journal::Requeue(const std::string& service, uint64_t* count, std::string* why)
{
	*count = 0;
	Impl::Transaction transaction(fImpl.get());
	status_t result = transaction.Begin(why);
	if (result != B_OK)
		return result;
	int64_t id = -1;
	if (!service.empty()) {
		if ((result = fImpl->ServiceId(service, false, &id, why)) != B_OK)
			return result;
		if (id < 0) {
			*why = "no service named " + service_name(service) + " is in " + fPath;
			return B_ENTRY_NOT_FOUND;
		}
	}
	Statement* requeue = fImpl->Prepared(
		"UPDATE deliveries SET state = 'queued', at = ?, reason = NULL "
		"WHERE state = 'refused' AND (? < 0 OR service_id = ?)",
		why);
	if (requeue == nullptr)
		return B_ERROR;
	// With no service, `id` is -1 and `? < 0` holds for each row; hence `id` is bound twice.
	requeue->Bind(1, unix_now());
	requeue->Bind(2, id);
	requeue->Bind(3, id);
	if ((result = fImpl->Run(requeue, "queue listens again", why)) != B_OK)
		return result;
	*count = static_cast<uint64_t>(sqlite3_changes(fImpl->fDb));
	return transaction.Commit("queue listens again", why);
}

// Marks the listens instead of deleting them: the row keeps its identity, so a later report or
// import finds it and does not enter it again. Their queued and refused deliveries are skipped;
// what was sent is only counted.
status_t Journal::Forget(const ForgetCriteria& criteria, ForgetCounts* counts, std::string* why)
{
	*counts = ForgetCounts();
	Impl::Transaction transaction(fImpl.get());
	status_t result = transaction.Begin(why);
	if (result != B_OK)
		return result;
	static const std::string sql = std::string("SELECT ") + kListenColumns
		+ " FROM listens l WHERE l.date BETWEEN ? AND ? AND l.forgotten IS NULL "
		  "ORDER BY l.date, l.id";
	Statement* select = fImpl->Prepared(sql.c_str(), why);
	Statement* forget = fImpl->Prepared("UPDATE listens SET forgotten = ? WHERE id = ?", why);
	Statement* skip = fImpl->Prepared(
		"UPDATE deliveries SET state = 'skipped', at = ?, reason = 'forgotten' "
		"WHERE listen_id = ? AND state IN ('queued', 'refused')",
		why);
	Statement* untake = fImpl->Prepared("DELETE FROM takeover WHERE listen_id = ?", why);
	Statement* sent = fImpl->Prepared(
		"SELECT s.name FROM deliveries d JOIN services s ON s.id = d.service_id "
		"WHERE d.listen_id = ? AND d.state = 'sent'",
		why);
	if (select == nullptr || forget == nullptr || skip == nullptr || untake == nullptr
		|| sent == nullptr)
		return B_ERROR;
	// The ids are gathered first, since SQLite does not define what a SELECT still stepping shows
	// of rows changed meanwhile.
	std::vector<int64_t> chosen;
	select->Bind(1, criteria.since);
	select->Bind(2, criteria.until);
	int step;
	while ((step = select->Step()) == SQLITE_ROW)
		if (!criteria.matches || criteria.matches(read_listen(*select, 1)))
			chosen.push_back(select->Integer(0));
	select->Reset();
	if (step != SQLITE_DONE)
		return fImpl->Fail(step, "read listens", why);
	std::map<std::string, uint64_t> alreadySent;
	int64_t now = unix_now();
	for (int64_t id : chosen) {
		// A listen sent to two services counts once for each.
		sent->Bind(1, id);
		while ((step = sent->Step()) == SQLITE_ROW)
			alreadySent[sent->Text(0)]++;
		sent->Reset();
		if (step != SQLITE_DONE)
			return fImpl->Fail(step, "read listens", why);
		forget->Bind(1, now);
		forget->Bind(2, id);
		skip->Bind(1, now);
		skip->Bind(2, id);
		// The old files' note goes too, so that it does not keep the takeover pending.
		untake->Bind(1, id);
		if ((result = fImpl->Run(forget, "forget listens", why)) != B_OK
			|| (result = fImpl->Run(skip, "forget listens", why)) != B_OK
			|| (result = fImpl->Run(untake, "forget listens", why)) != B_OK)
			return result;
	}
	counts->forgotten = chosen.size();
	counts->alreadySent.assign(alreadySent.begin(), alreadySent.end());
	// The counts are complete by now; returning without Commit undoes the changes.
	if (criteria.dryRun)
		return B_OK;
	return transaction.Commit("forget listens", why);
}

status_t Journal::ForEachListen(int64_t since, int64_t until,
	const std::function<bool(const Listen&)>& each, std::string* why)
{
	static const std::string sql = std::string("SELECT ") + kListenColumns
		+ " FROM listens l WHERE l.date BETWEEN ? AND ? AND l.forgotten IS NULL "
		  "ORDER BY l.date, l.id";
	// A statement of its own: the read holds one snapshot while it streams.
	Statement read;
	std::string error;
	// Not kept in fStatements, so a call that `each` makes on the journal cannot reset it. When
	// `each` returns false the walk ends, and that counts as success.
	if (read.Prepare(fImpl->fDb, sql.c_str(), &error) != SQLITE_OK) {
		*why = "cannot read " + fPath + ": " + error;
		return B_ERROR;
	}
	read.Bind(1, since);
	read.Bind(2, until);
	int step;
	while ((step = read.Step()) == SQLITE_ROW)
		if (!each(read_listen(read, 1)))
			return B_OK;
	return step == SQLITE_DONE ? B_OK : fImpl->Fail(step, "read listens", why);
}

// Reads everything under one BEGIN, so the counts, edges and services agree even if another
// process records meanwhile.
status_t Journal::Summarize(JournalSummary* summary, std::string* why)
{
	*summary = JournalSummary();
	summary->path = fPath;
	status_t begun = fImpl->Exec("BEGIN", "read the journal", why);
	if (begun != B_OK)
		return begun;
	// Runs on each way out; a read left open would keep SQLite from starting the WAL afresh.
	struct EndRead {
		sqlite3* db;
		~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
	} endRead{fImpl->fDb};

	// count(forgotten) counts the rows where it is not NULL: 10 rows with 3 forgotten give 7 kept
	// and 3 forgotten.
	Statement* counts = fImpl->Prepared(
		"SELECT count(*) - count(forgotten), count(forgotten) FROM listens", why);
	static const std::string edge = std::string("SELECT ") + kListenColumns
		+ " FROM listens l WHERE l.forgotten IS NULL ORDER BY l.date ASC, l.id ASC LIMIT 1";
	static const std::string latest = std::string("SELECT ") + kListenColumns
		+ " FROM listens l WHERE l.forgotten IS NULL ORDER BY l.date DESC, l.id DESC LIMIT 1";
	Statement* first = fImpl->Prepared(edge.c_str(), why);
	Statement* last = fImpl->Prepared(latest.c_str(), why);
	// Pending as long as notes wait for a first service or the mark for a first recording.
	Statement* takeover = fImpl->Prepared(
		"SELECT (SELECT count(*) FROM takeover) + (SELECT count(*) FROM meta WHERE key = "
		"'mark_date')",
		why);
	Statement* services = fImpl->Prepared(
		"SELECT id, name, submits, last_success, last_error, last_error_at, next_try "
		"FROM services ORDER BY id",
		why);
	Statement* states = fImpl->Prepared(
		"SELECT state, count(*) FROM deliveries WHERE service_id = ? GROUP BY state", why);
	static const std::string refusedSql = std::string("SELECT ") + kListenColumns
		+ ", d.reason FROM deliveries d JOIN listens l ON l.id = d.listen_id "
		  "WHERE d.service_id = ? AND d.state = 'refused' ORDER BY d.at DESC, d.listen_id DESC "
		  "LIMIT ?";
	Statement* refusals = fImpl->Prepared(refusedSql.c_str(), why);
	// 'skipped' covers forgotten listens too; the beginning of the reason picks out those a rule
	// held back.
	static const std::string ignoredSql = std::string("SELECT ") + kListenColumns
		+ ", d.reason FROM deliveries d JOIN listens l ON l.id = d.listen_id "
		  "WHERE d.service_id = ? AND d.state = 'skipped' AND d.reason LIKE 'ignored by rule %' "
		  "ORDER BY d.at DESC, d.listen_id DESC LIMIT ?";
	Statement* ignored = fImpl->Prepared(ignoredSql.c_str(), why);
	if (counts == nullptr || first == nullptr || last == nullptr || takeover == nullptr
		|| services == nullptr || states == nullptr || refusals == nullptr || ignored == nullptr)
		return B_ERROR;
	int step = counts->Step();
	if (step != SQLITE_ROW)
		return fImpl->Fail(step, "read the journal", why);
	summary->kept = static_cast<uint64_t>(counts->Integer(0));
	summary->forgotten = static_cast<uint64_t>(counts->Integer(1));
	counts->Reset();
	if (first->Step() == SQLITE_ROW)
		summary->first = read_listen(*first, 1);
	first->Reset();
	if (last->Step() == SQLITE_ROW)
		summary->last = read_listen(*last, 1);
	last->Reset();
	if (takeover->Step() == SQLITE_ROW)
		summary->takeoverPending = takeover->Integer(0) > 0;
	takeover->Reset();
	while ((step = services->Step()) == SQLITE_ROW) {
		ServiceSummary service;
		int64_t id = services->Integer(0);
		service.name = services->Text(1);
		service.submits = services->Integer(2) != 0;
		// NULL means it has not happened yet, which 0 would turn into a date in 1970.
		if (!services->IsNull(3))
			service.lastSuccess = services->Integer(3);
		service.lastError = services->Text(4);
		if (!services->IsNull(5))
			service.lastErrorAt = services->Integer(5);
		if (!services->IsNull(6))
			service.nextTry = services->Integer(6);
		states->Bind(1, id);
		while (states->Step() == SQLITE_ROW) {
			// The chain ends in `skipped` without a test, as the CHECK allows just four states. A
			// state without rows is absent here and its count stays as it began.
			std::string state = states->Text(0);
			auto count = static_cast<uint64_t>(states->Integer(1));
			(state == "queued" ? service.queued
				: state == "sent" ? service.sent
				: state == "refused" ? service.refused
									 : service.skipped) = count;
		}
		states->Reset();
		refusals->Bind(1, id);
		refusals->Bind(2, static_cast<int64_t>(kLatestRefusals));
		// Column 8 is d.reason, after the eight of kListenColumns.
		while (refusals->Step() == SQLITE_ROW)
			service.latestRefusals.emplace_back(read_listen(*refusals, 1), refusals->Text(8));
		refusals->Reset();
		ignored->Bind(1, id);
		ignored->Bind(2, static_cast<int64_t>(kLatestRefusals));
		while (ignored->Step() == SQLITE_ROW)
			service.latestIgnored.emplace_back(read_listen(*ignored, 1), ignored->Text(8));
		ignored->Reset();
		summary->services.push_back(std::move(service));
	}
	services->Reset();
	return step == SQLITE_DONE ? B_OK : fImpl->Fail(step, "read the journal", why);
}

} // namespace listens
