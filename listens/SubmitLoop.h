// `submit`: asks for the report on its schedule, queues the new listens and
// hands the queue on to the service in batches, until a stop is requested
// (or, with `once`, after one pass). The order of writes keeps every listen:
// new listens are in the synced queue before the state counts them as seen,
// and the state counts a batch as handed on only after the service took it,
// so a crash at any point at worst sends the batch in flight again.
// Thread rule: main's thread only.
#pragma once

#include "ListenQueue.h"
#include "Schedule.h"
#include "StateFile.h"
#include "Submitter.h"
#include "linux/Files.h"

#include <ProgramSupport.h>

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
	SubmitLoop(const tools::Program& program, SubmitOptions options, const std::string& stateDir);
	~SubmitLoop();

	int Run();

private:
	// Whether the next batch may go at once.
	enum class Step { kGoOn, kStop };

	bool _Start();
	bool _ReadToken(std::string* why);
	bool _Poll(double now);
	Step _SubmitBatch(double now);
	bool _HandOn(uint64_t sequence);
	bool _SetAside(const QueuedListen& record, const std::string& reason);

	const tools::Program& fProgram;
	SubmitOptions fOptions;
	std::string fStateDir;
	StateFile fStateFile;
	State fState;
	ListenQueue fQueue;
	Submitter fSubmitter;
	Backoff fBackoff;
	BatchSizer fSizer;
	FileLock fLock;
	std::string fToken;
	bool fUnauthorized = false;
	bool fReportFailing = false;
	bool fServiceFailing = false;
	double fLastPoll = -1;
	double fNextPoll = 0;
	double fNextSubmit = 0;
	uint64_t fOneByOneUntil = 0; // a refused batch is tried again listen by listen
};

} // namespace listens
