// `submit`: records the song log into the journal on its schedule and hands
// the service's queue on to it in batches, until a stop is requested (or,
// with `once`, after one pass). Each batch's outcome is one transaction of
// the journal, so a crash at any point at worst sends the batch in flight
// again. A batch the service took whose outcome cannot be written is not
// sent again: its listens are held back, and the write is tried again with
// a growing wait. Listens that cannot be recorded (a full disk) are sent
// from memory.
// Thread rule: main's thread only.
#pragma once

#include "Recorder.h"
#include "Schedule.h"
#include "Submitter.h"
#include "journal/Journal.h"

#include <ProgramSupport.h>

#include <set>
#include <string>
#include <vector>

namespace listens {

struct SubmitOptions {
	std::string url;
	std::string tokenFile;
	double interval = 60;
	long timeout = 30;
	size_t batchSize = 1000;
	bool once = false; // one pass, then the exit status tells how it went
};

class SubmitLoop {
public:
	SubmitLoop(const tools::Program& program, SubmitOptions options, Journal& journal);
	~SubmitLoop();

	int Run();

private:
	// Whether the next batch may go at once.
	enum class Step { kGoOn, kStop, kFatal };
	// A batch's outcome the journal could not take yet.
	struct Outcome {
		std::vector<int64_t> ids;
		Delivery state;
		std::string reason;
	};

	bool _Start();
	bool _ReadToken(std::string* why);
	Step _SubmitBatch(double now);
	// False when an outcome still waits to be written.
	bool _WriteOutcomes(double now, bool* fatal);
	Step _Note(Outcome outcome, double now);
	bool _Waiting(bool* fatal);

	const tools::Program& fProgram;
	SubmitOptions fOptions;
	std::string fService;
	Journal& fJournal;
	Recorder fRecorder;
	Submitter fSubmitter;
	Backoff fBackoff;
	Backoff fWriteBackoff;
	BatchSizer fSizer;
	std::string fToken;
	bool fUnauthorized = false;
	bool fServiceFailing = false;
	double fNextSubmit = 0;
	double fNextWrite = 0;
	std::vector<Outcome> fUnwrittenOutcomes;
	std::set<int64_t> fHeldBack; // in fUnwrittenOutcomes: not sent again
	std::set<int64_t> fOneByOne; // a refused batch is tried again listen by listen
	size_t fSetAside = 0; // this run
};

} // namespace listens
