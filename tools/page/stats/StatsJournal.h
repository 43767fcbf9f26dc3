#pragma once

// The journal of overhear-listens read for statistics: opened read-only
// (SQLITE_OPEN_READONLY; the file is never written, whatever writes it at
// the time), every figure a sum in SQL, so that memory follows the number of
// distinct songs and days of the period, never the number of listens.
//
// Thread rule: one thread at a time per object.

#include "ListenStats.h"

#include <support/SupportDefs.h>

#include <memory>
#include <string>

struct sqlite3;

namespace page::stats {

// $XDG_STATE_HOME/overhear/listens/journal.sqlite, or under ~/.local/state.
std::string default_journal_path();

class StatsJournal {
public:
	~StatsJournal();
	StatsJournal(const StatsJournal&) = delete;
	StatsJournal& operator=(const StatsJournal&) = delete;

	// B_ENTRY_NOT_FOUND when there is no journal at `path`, B_NOT_ALLOWED
	// for one of a schema newer than this program reads, B_BAD_DATA for a
	// file that is not a journal; each with the reason in `why`.
	static status_t Open(const std::string& path, std::unique_ptr<StatsJournal>* journal,
		std::string* why);

	// The facts of `period` (an `all` one is narrowed to the first listen).
	// Listens that were forgotten count nowhere.
	status_t Gather(const Period& period, int64_t now, ListenStats* stats, std::string* why);

private:
	StatsJournal(sqlite3* db, std::string path);
	status_t _Fail(int result, const char* doing, std::string* why) const;
	status_t _Exec(const char* sql, const char* doing, std::string* why);

	status_t _Songs(const Period& period, ListenStats* stats, std::string* why);
	status_t _Hours(const Period& period, ListenStats* stats, std::string* why);
	status_t _Review(const Period& period, ListenStats* stats, std::string* why);

	sqlite3* fDb;
	std::string fPath;
};

} // namespace page::stats
