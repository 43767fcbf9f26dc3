#pragma once

// Records the song log into the journal on its schedule: asks for the report,
// enters the listens the journal lacks, and keeps those it cannot write (a
// full disk) in memory, oldest first, until it can, so that a submitter can
// still send them meanwhile. Used by `record` and by `submit`.
// Thread rule: main's thread only.

#include "journal/Journal.h"

#include <ProgramSupport.h>

#include <string>
#include <vector>

namespace listens {

class Recorder {
public:
	// `service` is the submitter's (the unwritten listens sent to it are
	// written as sent there), empty for `record`.
	Recorder(const cli::Program& program, Journal& journal, double interval, bool once,
		std::string service);

	// One pass at `now`: B_OK, or the error (said) of reading the report
	// (ReadLoggedListens) or of writing the listens; B_BAD_DATA when the
	// journal is damaged and nothing can go on.
	status_t Poll(double now);
	double NextPoll() const { return fNextPoll; }

	// The listens that wait in memory and were not sent, oldest first.
	std::vector<KeyedListen*> Unsent(size_t count);
	size_t Unwritten() const { return fUnwritten.size(); }

private:
	status_t _Write();

	const cli::Program& fProgram;
	Journal& fJournal;
	double fInterval;
	bool fOnce;
	std::string fService;
	std::vector<KeyedListen> fUnwritten;
	bool fReportFailing = false;
	bool fWriteFailing = false;
	bool fSaidAhead = false;
	double fLastPoll = -1;
	double fNextPoll = 0;
};

} // namespace listens
