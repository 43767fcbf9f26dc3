#pragma once

// `import`: the listens of other programs' and services' files entered into
// the journal in batches, each one transaction, so that a kill loses at most
// the batch in flight and a second run adds nothing twice.
// Thread rule: one thread at a time.

#include "Readers.h"
#include "journal/Journal.h"

#include <ProgramSupport.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace listens {

struct ImportOptions {
	std::vector<std::string> files;
	std::optional<import::Format> format; // none: found from each file
	std::string from; // a service the listens count as sent to; empty: none
	bool dryRun = false;
};

class Importer {
public:
	// `journal` may be null for a dry run when there is no journal yet.
	Importer(const cli::Program& program, Journal* journal, const ImportOptions& options);

	// Reads every file, says each unreadable record on standard error
	// ("FILE:LINE: reason"), and ends with one line on standard output: how
	// many were new, there already and unreadable. The exit status: 0 when
	// all was read, 1 when a record or a file could not be, or the journal
	// failed.
	int Run();

	// Listens a transaction takes.
	static constexpr size_t kBatch = 10000;

private:
	// Reads one file; false when it cannot be read or the journal failed.
	bool ImportFile(const std::string& path);
	bool Flush();
	void CountDry(const std::vector<bool>& present);

	const cli::Program& fProgram;
	Journal* fJournal;
	ImportOptions fOptions;
	RecordOptions fRecord;
	std::vector<Listen> fBatch;
	std::string fFailure; // the journal's, when it failed
	uint64_t fAdded = 0;
	uint64_t fPresent = 0;
	uint64_t fUnreadable = 0;
	// A dry run's listens counted as new so far, by a hash of their date,
	// artist and title: later ones count as there already, as they would
	// once the earlier were written.
	std::unordered_set<uint64_t> fDryAdded;
};

} // namespace listens
