#pragma once

// `submit`: records the song log into the journal on its schedule and hands
// each service's queue on to it (ServiceQueue), until a stop is requested
// (or, with `once`, after one pass). The services take turns, one batch
// each, and each waits on its own schedule: one that is down or slow to
// answer costs the others at most its time-out per batch. Listens that
// cannot be recorded (a full disk) are sent from memory to the first
// service.
// Thread rule: main's thread only.

#include "Recorder.h"
#include "ServiceQueue.h"
#include "journal/Journal.h"

#include <ProgramSupport.h>

#include <memory>
#include <string>
#include <vector>

namespace listens {

struct SubmitOptions {
	std::vector<ServiceTarget> services;
	double interval = 60;
	long timeout = 30;
	size_t batchSize = 1000;
	bool once = false; // one pass, then the exit status tells how it went
	bool quiet = false; // no line for each pass that hands listens on
};

class SubmitLoop {
public:
	SubmitLoop(const cli::Program& program, SubmitOptions options, Journal& journal);

	int Run();

private:
	bool _Start();
	// One turn of every service that may send now; false when the journal
	// is damaged.
	bool _Turn(double now, bool* progress);
	void _SayHandedOn();

	const cli::Program& fProgram;
	SubmitOptions fOptions;
	Journal& fJournal;
	Recorder fRecorder;
	std::vector<std::unique_ptr<ServiceQueue>> fQueues;
};

} // namespace listens
