#pragma once

// The journal: every listen the tool ever saw, and what became of it at each
// service, in one SQLite database ($XDG_STATE_HOME/overhear/listens/
// journal.sqlite, WAL, the schema's version in PRAGMA user_version).
// docs/listens.md describes its tables, identity, migration and recovery.
//
// A listen is known by its date, its text (listen_text) and its occurrence:
// the how-manieth listen of that text at that date it is in one recording
// (a report, an imported file). That triple is unique; a listen is new when
// the journal lacks it, whatever its date; a forgotten listen stays as a
// tombstone and never enters again.
//
// The calls:
//   Open            opens (or, for a writer, makes) the journal after checking
//                   that the directory and file are the user's own and closed
//                   to others; a damaged journal or one of a newer schema is
//                   refused with a line naming the file, never changed. The
//                   recorder takes the directory's lock (a second one gets
//                   B_BUSY); a reader never makes anything.
//   Record          enters a batch of listens in one transaction and queues
//                   the new ones for every service that submits; counts how
//                   many were new and how many were there already. Options:
//                   the source and its file, the import rule (the same second,
//                   artist and title count as there already), a service the
//                   new ones count as sent to, and a dry run that only counts.
//   RecordReport    Record for the song log, newest first as the report has
//                   it, with the first recording's use of the old queue's mark;
//                   FindUnrecorded and RecordKeyed are its two halves, for a
//                   recorder that keeps listens in memory while the disk is full.
//   TakeOver        enters what the files of the queue before the journal held
//                   (read by OldQueue), to be applied to the first service.
//   MarkSent        counts listens (by id) as sent to a service.
//   Subscribe       makes a service one that submits: every listen not
//                   forgotten and not yet known to it is queued for it.
//   Queued          the oldest listens waiting for a service.
//   Delivered       one batch's outcome at a service (what became of each of
//                   its listens), in one transaction, with what the rules
//                   made of the listens sent.
//   CountQueued     how many listens wait for a service.
//   NoteFailure     a service's last error and next try (Delivered notes
//                   the last success).
//   Requeue         queues refused (set aside) listens again.
//   Forget          takes listens out of the journal and out of every queue.
//   ForEachListen   streams the listens kept, oldest first (export).
//   Summarize       what status prints.
//
// A call that takes a service takes its name or its URL (service_name).
// Every call returns B_OK or an error with a plain reason in `why`;
// B_DEVICE_FULL when the disk is full, B_BAD_DATA for a damaged journal
// (whenever the damage is found), B_BUSY for a second recorder, B_IO_ERROR
// when the disk fails, B_PERMISSION_DENIED for a file it may not write.
// Nothing throws.
// Thread rule: one thread at a time per Journal object; other processes may
// read (and an import may write) the same file at the same time.

#include "Listen.h"

#include <support/SupportDefs.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace listens {

// The version of the schema this program writes and reads (PRAGMA
// user_version); a journal of a higher one is refused.
inline constexpr int kJournalSchemaVersion = 2;

// The journal's file in a state directory.
std::string journal_path(const std::string& stateDir);

// A service's name: a URL with its trailing slashes dropped; "listenbrainz"
// stands for https://api.listenbrainz.org.
std::string service_name(const std::string& nameOrUrl);

enum class ListenSource { kReport, kImport };

struct RecordOptions {
	ListenSource source = ListenSource::kReport;
	std::string sourceFile; // the imported file; empty for the report
	// A listen at the same second with the same artist and title as one the
	// journal holds counts as there already (the services' own rule).
	bool sameSecondArtistTitle = false;
	// Counts the new listens, and those found there already, as sent to this
	// service (import --from): they are never sent there.
	std::string sentTo;
	bool dryRun = false; // count only; nothing is written
};

struct RecordCounts {
	size_t added = 0; // new listens (with dryRun: that would be new)
	size_t present = 0; // there already, forgotten ones too
};

struct QueuedListen {
	int64_t id = 0;
	Listen listen;
};

// A listen with its occurrence, as one recording numbered it.
struct KeyedListen {
	Listen listen;
	int occurrence = 1;
	bool sent = false; // sent to the recorder's service before it could be written
};

// What the files of the queue before the journal held.
struct OldQueueListen {
	enum class State { kWaiting, kHandedOn, kRefused };
	Listen listen;
	State state = State::kWaiting;
	std::string reason; // kRefused: the service's
	std::optional<int64_t> at; // kRefused: when
};

struct OldQueueContents {
	std::vector<OldQueueListen> listens; // in the order the files held them
	// The old state's seen mark: the newest date seen and how often each text
	// was seen at it. The report's listens it counts as seen and the queue did
	// not hold were handed on; listens from `markBefore` on are not counted
	// (a damaged queue can tell no more).
	bool hasMark = false;
	int64_t markDate = INT64_MIN;
	std::vector<std::pair<std::string, int>> markTexts;
	int64_t markBefore = INT64_MAX;
};

enum class Delivery { kSent, kRefused, kSkipped };

// Some listens of a batch answered alike: each of `ids` now `state`, with the
// reason; `sentAs` holds, by id, the JSON of those the rules changed as sent.
struct DeliveryOutcome {
	std::vector<int64_t> ids;
	Delivery state = Delivery::kSent;
	std::string reason;
	std::vector<std::pair<int64_t, std::string>> sentAs = {};
};

struct ServiceSummary {
	std::string name;
	bool submits = false; // a service that submit has delivered to
	uint64_t queued = 0;
	uint64_t sent = 0;
	uint64_t refused = 0;
	uint64_t skipped = 0;
	std::vector<std::pair<Listen, std::string>> latestRefusals; // newest first, with reasons
	std::vector<std::pair<Listen, std::string>> latestIgnored; // skipped by a rule, likewise
	std::optional<int64_t> lastSuccess; // seconds since 1970
	std::string lastError;
	std::optional<int64_t> lastErrorAt;
	std::optional<int64_t> nextTry;
};

struct JournalSummary {
	std::string path;
	uint64_t kept = 0; // not forgotten
	uint64_t forgotten = 0;
	std::optional<Listen> first;
	std::optional<Listen> last;
	bool takeoverPending = false; // the old queue's files wait for the first submit
	std::vector<ServiceSummary> services;
};

struct ForgetCriteria {
	int64_t since = INT64_MIN;
	int64_t until = INT64_MAX; // inclusive
	std::function<bool(const Listen&)> matches; // none: every listen in the dates
	bool dryRun = false;
};

struct ForgetCounts {
	uint64_t forgotten = 0;
	// The services that already have some of them, and how many.
	std::vector<std::pair<std::string, uint64_t>> alreadySent;
};

class Journal {
public:
	enum class Access {
		kRecorder, // record or submit: the directory's lock, the takeover
		kWriter, // import, forget, requeue: makes the journal when missing
		kReader, // export, status: B_ENTRY_NOT_FOUND when there is none
	};

	~Journal();
	Journal(const Journal&) = delete;
	Journal& operator=(const Journal&) = delete;

	// `notes` gets the lines worth saying once (a journal made new).
	static status_t Open(const std::string& stateDir, Access access,
		std::unique_ptr<Journal>* journal, std::vector<std::string>* notes, std::string* why);

	const std::string& Path() const { return fPath; }

	status_t Record(const std::vector<Listen>& listens, const RecordOptions& options,
		RecordCounts* counts, std::string* why);
	// Which of `listens` the journal holds by the import rule of Record (the
	// same second, artist and title; a listen by its file name by its
	// identity, numbered within `listens`). Reads only, so that a reader
	// can count for `import --dry-run`.
	status_t FindPresent(const std::vector<Listen>& listens, std::vector<bool>* present,
		std::string* why);
	// The report's listens, newest first; `fresh` gets the new ones, oldest
	// first, with their ids. Nothing is written when nothing is new.
	status_t RecordReport(const std::vector<Listen>& newestFirst, std::vector<QueuedListen>* fresh,
		std::string* why);
	// The report's listens the journal lacks, oldest first; reads only.
	status_t FindUnrecorded(const std::vector<Listen>& newestFirst,
		std::vector<KeyedListen>* missing, std::string* why);
	// Enters `listens` (from FindUnrecorded) in one transaction; those with
	// `sent` count as sent to `service`. `recorded` gets the new ones.
	status_t RecordKeyed(const std::vector<KeyedListen>& listens, const std::string& service,
		std::vector<QueuedListen>* recorded, std::string* why);
	// One transaction; a second call finds it done and changes nothing.
	status_t TakeOver(const OldQueueContents& contents, std::string* why);

	// `ids` count as sent to `service` (made when unknown) now.
	status_t MarkSent(const std::string& service, const std::vector<int64_t>& ids,
		std::string* why);

	// Makes `service` one that submits (when it is not yet): the old queue's
	// files, when they wait, are applied to it; every other listen not
	// forgotten and unknown to it is queued. `queued` tells how many.
	status_t Subscribe(const std::string& service, uint64_t* queued, std::string* why);
	status_t Queued(const std::string& service, size_t limit, std::vector<QueuedListen>* listens,
		std::string* why);
	status_t CountQueued(const std::string& service, uint64_t* count, std::string* why);
	// Every outcome of one batch (its listens queued for `service`), in one
	// transaction: all of it is written or none.
	status_t Delivered(const std::string& service, const std::vector<DeliveryOutcome>& batch,
		std::string* why);
	status_t NoteFailure(const std::string& service, const std::string& error,
		std::optional<int64_t> nextTry, std::string* why);

	// The refused listens of `service` (every service when empty) queued
	// again; `count` tells how many.
	status_t Requeue(const std::string& service, uint64_t* count, std::string* why);
	status_t Forget(const ForgetCriteria& criteria, ForgetCounts* counts, std::string* why);

	// The listens kept from `since` to `until` (inclusive), oldest first, one
	// at a time; `each` returns false to stop.
	status_t ForEachListen(int64_t since, int64_t until,
		const std::function<bool(const Listen&)>& each, std::string* why);
	status_t Summarize(JournalSummary* summary, std::string* why);

private:
	class Impl;
	explicit Journal(std::unique_ptr<Impl> impl, std::string path);

	std::unique_ptr<Impl> fImpl;
	std::string fPath;
};

} // namespace listens
