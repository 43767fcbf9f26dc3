/*
 * Drives the recorder and the services' queues from one thread. Run starts each queue, then makes
 * either a single pass or a loop that polls the recorder when due, gives the queues turns until
 * none makes progress, and sleeps until the next thing is due. Times passed between the parts are
 * steady-clock seconds. A damaged journal, reported as B_BAD_DATA or a fatal step, ends the run
 * with a failure.
 */
#include "SubmitLoop.h"

#include "linux/StopSignal.h"

#include <chrono>

namespace listens {

namespace {

// Counts from an arbitrary start and is not moved when the system clock is set, so these values
// may only be compared with each other, never with a listen's date.
double steady_seconds()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

// The service that is sent the listens held in memory: the first without a
// `since`, which those listens would have to be sorted by, and not Last.fm's,
// whose listens are each answered in the journal.
const ServiceTarget* memory_service(const std::vector<ServiceTarget>& services)
{
	for (const ServiceTarget& service : services)
		if (!service.since && service.kind == ServiceKind::kListenBrainz)
			return &service;
	return nullptr;
}

} // namespace

// The initialisers read fOptions, not `options`, which has been moved from by then; this relies on
// fOptions being declared before fRecorder. fQueues is declared after fRecorder, so the queue that
// holds a pointer to the recorder is destroyed first.
SubmitLoop::SubmitLoop(const cli::Program& program, SubmitOptions options, Journal& journal)
	: fProgram(program),
	  fOptions(std::move(options)),
	  fJournal(journal),
	  fRecorder(program, journal, fOptions.interval, fOptions.once,
		  memory_service(fOptions.services) != nullptr ? memory_service(fOptions.services)->name
													   : "")
{
	// Points into fOptions.services. The loop below must go over that same vector by reference, as
	// the service is recognised by its address.
	const ServiceTarget* memory = memory_service(fOptions.services);
	for (const ServiceTarget& service : fOptions.services)
		fQueues.push_back(std::make_unique<ServiceQueue>(program, service, fOptions.timeout,
			fOptions.batchSize, fOptions.once, journal,
			&service == memory ? &fRecorder : nullptr));
}

bool SubmitLoop::_Start()
{
	for (std::unique_ptr<ServiceQueue>& queue : fQueues)
		if (!queue->Start())
			return false;
	return true;
}

void SubmitLoop::_SayHandedOn()
{
	std::string line;
	for (std::unique_ptr<ServiceQueue>& queue : fQueues) {
		// Taken even when quiet, because taking a count also resets it. 50 and 3 give "handed on
		// 50 listens to A, 3 to B".
		uint64_t count = queue->TakeHandedOn();
		if (count == 0)
			continue;
		line += line.empty() ? "handed on " + std::to_string(count) + " listens to "
							 : ", " + std::to_string(count) + " to ";
		line += queue->Name();
	}
	if (!line.empty() && !fOptions.quiet)
		fProgram.Error("%s", line.c_str());
}

bool SubmitLoop::_Turn(double now, bool* progress)
{
	*progress = false;
	for (std::unique_ptr<ServiceQueue>& queue : fQueues) {
		// Outcomes that are due are written before anything new is sent. Only damage ends the
		// turn; after another error they stay queued for a later write.
		if (queue->HasUnwrittenOutcomes() && now >= queue->NextWrite()
			&& queue->WriteOutcomes(now) == B_BAD_DATA)
			return false;
		if (queue->Unauthorized() || now < queue->NextSubmit())
			continue;
		bool waiting = false;
		if (queue->Waiting(&waiting) == B_BAD_DATA)
			return false;
		if (!waiting)
			continue;
		ServiceQueue::Step step = queue->SubmitBatch(now);
		if (step == ServiceQueue::Step::kFatal)
			return false;
		if (step == ServiceQueue::Step::kGoOn)
			*progress = true;
	}
	return true;
}

int SubmitLoop::Run()
{
	if (!_Start())
		return cli::kExitFailed;
	if (fOptions.once) {
		status_t read = fRecorder.Poll(steady_seconds());
		// A poll that failed for a reason other than damage still lets the listens already queued
		// be sent.
		bool progress = read != B_BAD_DATA;
		// A service that failed waits until its next try, past the pass.
		while (progress && !StopSignal::Requested())
			if (!_Turn(steady_seconds(), &progress))
				return cli::kExitFailed;
		_SayHandedOn();
		bool done = read == B_OK && fRecorder.Unwritten() == 0;
		// A journal found damaged is not asked what waits.
		bool damaged = read == B_BAD_DATA;
		for (std::unique_ptr<ServiceQueue>& queue : fQueues) {
			if (queue->HasUnwrittenOutcomes())
				damaged = queue->WriteOutcomes(steady_seconds()) == B_BAD_DATA;
			bool waiting = false;
			if (!damaged)
				damaged = queue->Waiting(&waiting) == B_BAD_DATA;
			if (queue->SetAside() > 0)
				fProgram.Error("%zu listens were set aside, refused by %s; overhear-listens "
							   "status shows why, and overhear-listens requeue queues them again",
					queue->SetAside(), queue->Name().c_str());
			// Success needs every queue to be empty, written and authorised; a service that is
			// merely backing off with listens waiting makes the pass fail.
			done = done && !damaged && !waiting && queue->SetAside() == 0
				&& !queue->HasUnwrittenOutcomes() && !queue->Unauthorized();
		}
		return done ? cli::kExitOk : cli::kExitFailed;
	}
	double nextPoll = steady_seconds();
	while (!StopSignal::Requested()) {
		double now = steady_seconds();
		if (now >= nextPoll) {
			if (fRecorder.Poll(now) == B_BAD_DATA)
				return cli::kExitFailed;
			nextPoll = fRecorder.NextPoll();
			for (std::unique_ptr<ServiceQueue>& queue : fQueues)
				queue->CheckSecrets();
		}
		// After progress the loop starts over rather than sleeping, so a long backlog cannot keep
		// a due poll from running between two turns.
		bool progress = false;
		if (!_Turn(now, &progress))
			return cli::kExitFailed;
		if (progress)
			continue;
		_SayHandedOn();
		// The earliest due time wins: with the poll at 160, a waiting batch at 130 and a write at
		// 120, the sleep ends at 120.
		double until = nextPoll;
		for (std::unique_ptr<ServiceQueue>& queue : fQueues) {
			// A NextSubmit already past is not counted: that queue has just had its turn without
			// progress, and counting it would make the loop spin. The journal is asked last, only
			// when the answer could shorten the sleep.
			if (!queue->Unauthorized() && queue->NextSubmit() > now && queue->NextSubmit() < until) {
				bool waiting = false;
				if (queue->Waiting(&waiting) == B_BAD_DATA)
					return cli::kExitFailed;
				if (waiting)
					until = queue->NextSubmit();
			}
			if (queue->HasUnwrittenOutcomes() && queue->NextWrite() < until)
				until = queue->NextWrite();
		}
		// Reads the clock again, since the turns may have taken long since `now`.
		StopSignal::Wait(until - steady_seconds());
	}
	return cli::kExitOk;
}

} // namespace listens
