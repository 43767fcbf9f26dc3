// The journal's statistics in SQL; see StatsJournal.h.

#include "StatsJournal.h"

#include <Journal.h>
#include <Sqlite.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace page::stats {

using listens::Statement;

namespace {

// The queries below read the listens table as this schema has it (schema 2
// changed only the deliveries).
static_assert(listens::kJournalSchemaVersion == 2,
	"the statistics read the listens table of schema 2: check their queries");

constexpr int kBusyMilliseconds = 5000;

// Every query counts the period's listens that were not forgotten; ?1 and ?2
// are the period's first second and the first second after it.
#define PERIOD_LISTENS "FROM listens WHERE forgotten IS NULL AND date >= ?1 AND date < ?2"

// One pass over the period sums its listens per artist, album and song
// (a song without an artist by its title, or by its file name when the log
// kept only that); every total and top ten is read from these sums.
constexpr char kSongSums[] = "CREATE TEMP TABLE period_songs AS SELECT artist, album, "
							 "CASE WHEN by_file_name THEN file_name ELSE title END AS name, "
							 "count(*) AS listens " PERIOD_LISTENS " GROUP BY artist, album, name";

// Pairs a list of ListenStats with its query. Each query must yield three columns, the artist, the
// name and the count, because _Songs reads them by position; where a part does not apply it
// selects ''.
struct Top {
	std::vector<Ranked> ListenStats::*into;
	const char* sql;
};

// These read period_songs, so _Songs must have built it on the same connection. Rows there are
// split by album: a song heard 3 times on one album and 2 times on another is two rows, which
// topSongs adds up to 5. LIMIT 10 is kTopCount written out; change both together.
const Top kTops[] = {
	{&ListenStats::topArtists,
		"SELECT artist, '', sum(listens) AS n FROM period_songs WHERE artist <> '' "
		"GROUP BY artist ORDER BY n DESC, artist LIMIT 10"},
	{&ListenStats::topAlbums,
		"SELECT artist, album, sum(listens) AS n FROM period_songs WHERE album <> '' "
		"GROUP BY artist, album ORDER BY n DESC, artist, album LIMIT 10"},
	{&ListenStats::topSongs,
		"SELECT artist, name, sum(listens) AS n FROM period_songs WHERE artist <> '' "
		"GROUP BY artist, name ORDER BY n DESC, artist, name LIMIT 10"},
	{&ListenStats::topUnattributed,
		"SELECT '', name, sum(listens) AS n FROM period_songs WHERE artist = '' "
		"GROUP BY name ORDER BY n DESC, name LIMIT 10"},
};

struct Total {
	uint64_t ListenStats::*into;
	const char* sql;
};

// coalesce gives 0 for a period without listens, where sum alone would be NULL. An album is
// counted per artist and name, so one title shared by two artists counts as two.
const Total kTotals[] = {
	{&ListenStats::listens, "SELECT coalesce(sum(listens), 0) FROM period_songs"},
	{&ListenStats::artists, "SELECT count(DISTINCT artist) FROM period_songs WHERE artist <> ''"},
	{&ListenStats::albums,
		"SELECT count(*) FROM (SELECT 1 FROM period_songs WHERE album <> '' "
		"GROUP BY artist, album)"},
	{&ListenStats::songs,
		"SELECT count(*) FROM (SELECT 1 FROM period_songs WHERE artist <> '' "
		"GROUP BY artist, name)"},
	{&ListenStats::unattributed,
		"SELECT count(DISTINCT name) FROM period_songs WHERE artist = ''"},
};

} // namespace

std::string default_journal_path()
{
	const char* state = getenv("XDG_STATE_HOME");
	const char* home = getenv("HOME");
	std::string base = state != nullptr && state[0] == '/' ? std::string(state)
		: std::string(home != nullptr ? home : "") + "/.local/state";
	return listens::journal_path(base + "/overhear/listens");
}

StatsJournal::StatsJournal(sqlite3* db, std::string path)
	: fDb(db),
	  fPath(std::move(path))
{
}

StatsJournal::~StatsJournal()
{
	sqlite3_close_v2(fDb);
}

// Turns a SQLite result into a status and fills `why` from the connection's latest error, so it
// must be called before another call on fDb replaces that message. It never returns B_OK.
status_t StatsJournal::_Fail(int result, const char* doing, std::string* why) const
{
	// The low byte is the primary code: the extended code SQLITE_CORRUPT_INDEX, 779, becomes 11,
	// SQLITE_CORRUPT.
	const int primary = result & 0xff;
	if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
		*why = fPath + " is damaged (" + sqlite3_errmsg(fDb)
			+ "); it is left as it is (docs/listens.md says how to recover it)";
		return B_BAD_DATA;
	}
	*why = "cannot " + std::string(doing) + " in " + fPath + ": " + sqlite3_errmsg(fDb);
	return B_ERROR;
}

status_t StatsJournal::_Exec(const char* sql, const char* doing, std::string* why)
{
	const int result = sqlite3_exec(fDb, sql, nullptr, nullptr, nullptr);
	return result == SQLITE_OK ? B_OK : _Fail(result, doing, why);
}

status_t StatsJournal::Open(const std::string& path, std::unique_ptr<StatsJournal>* journal,
	std::string* why)
{
	sqlite3* db = nullptr;
	const int opened = sqlite3_open_v2(path.c_str(), &db,
		SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
	// SQLite usually hands back a handle even when opening fails, and it must be closed; owning it
	// before the check covers each return below.
	std::unique_ptr<StatsJournal> made(new StatsJournal(db, path));
	if (opened != SQLITE_OK) {
		if (sqlite3_system_errno(db) == ENOENT) {
			*why = "no journal of listens at " + path
				+ "; start one with 'overhear-listens record' (or import a history with "
				  "'overhear-listens import FILE')";
			return B_ENTRY_NOT_FOUND;
		}
		return made->_Fail(opened, "open the journal", why);
	}
	sqlite3_busy_timeout(db, kBusyMilliseconds);
	Statement version;
	std::string error;
	// Opening does not read the file's contents, so a file that is no database is first found out
	// here.
	int read = version.Prepare(db, "PRAGMA user_version", &error);
	if (read == SQLITE_OK)
		read = version.Step();
	if (read != SQLITE_ROW)
		return made->_Fail(read, "read the journal", why);
	const int64_t schema = version.Integer(0);
	if (schema > listens::kJournalSchemaVersion) {
		*why = path + " was written by a newer overhear-listens (schema " + std::to_string(schema)
			+ "; this overhear-page reads up to " + std::to_string(listens::kJournalSchemaVersion)
			+ "); use the newer overhear-page";
		return B_NOT_ALLOWED;
	}
	if (schema == 0) {
		*why = "no listens recorded yet (" + path + " holds no journal); start one with "
			   "'overhear-listens record'";
		return B_ENTRY_NOT_FOUND;
	}
	*journal = std::move(made);
	return B_OK;
}

status_t StatsJournal::Gather(const Period& period, int64_t now, ListenStats* stats,
	std::string* why)
{
	*stats = ListenStats();
	stats->journal = fPath;
	stats->now = now;
	stats->period = period;
	// One read transaction: every figure counts the same listens while the
	// recorder goes on writing.
	if (_Exec("BEGIN", "read the journal", why) != B_OK)
		return B_ERROR;
	status_t result = B_OK;
	if (period.kind == Period::Kind::kAll) {
		Statement span;
		// min and max without GROUP BY give one row even when nothing matches, with NULLs in it. A
		// missing row is therefore an error, and a NULL means there is no listen to show.
		int read = span.Prepare(fDb,
			"SELECT min(date), max(date) FROM listens WHERE forgotten IS NULL AND date >= 0",
			why);
		if (read == SQLITE_OK)
			read = span.Step();
		if (read != SQLITE_ROW) {
			result = _Fail(read, "read the journal", why);
		} else if (!span.IsNull(0)) {
			stats->period.since = start_of_day(span.Integer(0));
			// until is exclusive: a last listen on 3 May at 10:00 gives midnight at the start of 4
			// May. max keeps a later end already asked for.
			stats->period.until = std::max(period.until, start_of_day(span.Integer(1)) + kDay);
		} else {
			stats->period.since = start_of_day(now);
		}
	}
	if (result == B_OK)
		result = _Songs(stats->period, stats, why);
	if (result == B_OK)
		result = _Hours(stats->period, stats, why);
	// Must come after _Hours, because _Review sums its months and its longest run from the days
	// collected there.
	if (result == B_OK && period.IsYear())
		result = _Review(stats->period, stats, why);
	std::string ignored;
	// Ends the snapshot and undoes the temporary table with it. Its own error goes to `ignored`,
	// so `why` keeps the reason of an earlier failure.
	_Exec("ROLLBACK", "end the reading", &ignored);
	return result;
}

status_t StatsJournal::_Songs(const Period& period, ListenStats* stats, std::string* why)
{
	if (_Exec("DROP TABLE IF EXISTS temp.period_songs", "sum the listens", why) != B_OK)
		return B_ERROR;
	Statement sums;
	int read = sums.Prepare(fDb, kSongSums, why);
	if (read != SQLITE_OK)
		return _Fail(read, "sum the listens", why);
	sums.Bind(1, period.since);
	sums.Bind(2, period.until);
	read = sums.Step();
	if (read != SQLITE_DONE)
		return _Fail(read, "sum the listens", why);
	for (const Total& total : kTotals) {
		Statement count;
		read = count.Prepare(fDb, total.sql, why);
		if (read == SQLITE_OK)
			read = count.Step();
		if (read != SQLITE_ROW)
			return _Fail(read, "count the listens", why);
		stats->*total.into = static_cast<uint64_t>(count.Integer(0));
	}
	for (const Top& top : kTops) {
		Statement rows;
		read = rows.Prepare(fDb, top.sql, why);
		if (read != SQLITE_OK)
			return _Fail(read, "rank the listens", why);
		while ((read = rows.Step()) == SQLITE_ROW)
			(stats->*top.into)
				.push_back({rows.Text(0), rows.Text(1), static_cast<uint64_t>(rows.Integer(2))});
		if (read != SQLITE_DONE)
			return _Fail(read, "rank the listens", why);
	}
	return B_OK;
}

status_t StatsJournal::_Hours(const Period& period, ListenStats* stats, std::string* why)
{
	// Per hour of the period, oldest first: the days and the hour-of-week
	// grid are both summed from these rows as they come.
	Statement hours;
	int read = hours.Prepare(fDb,
		"SELECT date / 3600 AS hour, count(*) " PERIOD_LISTENS " GROUP BY hour ORDER BY hour",
		why);
	if (read != SQLITE_OK)
		return _Fail(read, "count the listens per day", why);
	hours.Bind(1, period.since);
	hours.Bind(2, period.until);
	while ((read = hours.Step()) == SQLITE_ROW) {
		// The query's date / 3600 is a whole number of hours: 1767231000, 01:30 on 1 January 2026,
		// gives 490897, so start is 01:00, day is that midnight and the column below is (start -
		// day) / 3600 = 1.
		const int64_t start = hours.Integer(0) * 3600;
		const uint64_t count = static_cast<uint64_t>(hours.Integer(1));
		const int64_t day = start_of_day(start);
		// Rows come in order of time, so a new day needs comparing only with the last one added.
		// Days without a listen get no entry, which longest_run relies on to see a gap.
		if (stats->days.empty() || stats->days.back().day != day)
			stats->days.push_back({day, 0});
		stats->days.back().listens += count;
		stats->hours[weekday_of(start)][(start - day) / 3600] += count;
	}
	if (read != SQLITE_DONE)
		return _Fail(read, "count the listens per day", why);
	for (const DayCount& day : stats->days) {
		if (!stats->busiestDay || day.listens > stats->busiestDay->listens)
			stats->busiestDay = day;
	}
	return B_OK;
}

status_t StatsJournal::_Review(const Period& period, ListenStats* stats, std::string* why)
{
	YearReview review;
	// Every month gets its entry, also one without listens, so months[n - 1] is month n of the
	// year.
	for (int64_t month = period.since; month < period.until; month = start_of_next_month(month))
		review.months.push_back({month, 0, std::nullopt});
	for (const DayCount& day : stats->days) {
		// Searching from December back, the first month that starts on or before the day is the
		// one holding it: for 14 March, December to April all start later. A match is certain,
		// because the days lie in the period and the first month starts at its beginning.
		auto month = std::find_if(review.months.rbegin(), review.months.rend(),
			[&](const MonthFacts& facts) { return facts.month <= day.day; });
		month->listens += day.listens;
	}
	review.longestRun = longest_run(stats->days);

	Statement topArtists;
	int read = topArtists.Prepare(fDb,
		"SELECT month, artist, n FROM (SELECT strftime('%m', date, 'unixepoch') AS month, "
		"artist, count(*) AS n, row_number() OVER (PARTITION BY "
		"strftime('%m', date, 'unixepoch') ORDER BY count(*) DESC, artist) AS place "
		PERIOD_LISTENS " AND artist <> '' GROUP BY month, artist) WHERE place = 1",
		why);
	if (read != SQLITE_OK)
		return _Fail(read, "rank the months", why);
	topArtists.Bind(1, period.since);
	topArtists.Bind(2, period.until);
	while ((read = topArtists.Step()) == SQLITE_ROW) {
		// strftime gives "03" for March, so this is 3 and the entry is months[2].
		const size_t month = static_cast<size_t>(std::atoi(topArtists.Text(0).c_str()));
		if (month >= 1 && month <= review.months.size())
			review.months[month - 1].topArtist =
				Ranked{topArtists.Text(1), "", static_cast<uint64_t>(topArtists.Integer(2))};
	}
	if (read != SQLITE_DONE)
		return _Fail(read, "rank the months", why);

	// An artist's first listen among all the journal keeps, not only the
	// year's: first heard this year means never heard before it.
	Statement firsts;
	// The bounds stand in HAVING, after the minimum is taken: an artist heard in November 2025 and
	// March 2026 has a first listen in 2025 and is left out of 2026. In WHERE they would hide the
	// November listen and let the artist in.
	read = firsts.Prepare(fDb,
		"SELECT artist, min(date) AS first FROM listens WHERE forgotten IS NULL AND artist <> '' "
		"GROUP BY artist HAVING first >= ?1 AND first < ?2 ORDER BY first, artist",
		why);
	if (read != SQLITE_OK)
		return _Fail(read, "find the artists first heard", why);
	firsts.Bind(1, period.since);
	firsts.Bind(2, period.until);
	while ((read = firsts.Step()) == SQLITE_ROW)
		review.firstHeard.push_back({firsts.Text(0), firsts.Integer(1)});
	if (read != SQLITE_DONE)
		return _Fail(read, "find the artists first heard", why);
	// Set only now, so a failed query above leaves stats->review empty.
	stats->review = std::move(review);
	return B_OK;
}

std::optional<Run> longest_run(const std::vector<DayCount>& days)
{
	std::optional<Run> longest;
	Run current;
	for (const DayCount& day : days) {
		// The test on current.days guards the first round: last starts at 0, so without it a first
		// day of 86400, 2 January 1970, would be taken to continue a run.
		if (current.days > 0 && day.day == current.last + kDay) {
			current.last = day.day;
			current.days++;
		} else {
			current = {day.day, day.day, 1};
		}
		// Strictly longer, so the earliest of equal runs stays: days 1, 2, 4 and 5 give 1 to 2.
		// Comparing after each day means the last run needs no step after the loop.
		if (!longest || current.days > longest->days)
			longest = current;
	}
	return longest;
}

} // namespace page::stats
