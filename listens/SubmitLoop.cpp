#include "SubmitLoop.h"

#include "linux/StopSignal.h"

#include <chrono>

namespace listens {

namespace {

double Now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

// The service that is sent the listens held in memory: the first without a
// `since`, which those listens would have to be sorted by, and not Last.fm's,
// whose listens are each answered in the journal.
const ServiceTarget* MemoryService(const std::vector<ServiceTarget>& services)
{
	for (const ServiceTarget& service : services)
		if (!service.since && service.kind == ServiceKind::kListenBrainz)
			return &service;
	return nullptr;
}

} // namespace

SubmitLoop::SubmitLoop(const tools::Program& program, SubmitOptions options, Journal& journal)
	: fProgram(program),
	  fOptions(std::move(options)),
	  fJournal(journal),
	  fRecorder(program, journal, fOptions.interval, fOptions.once,
		  MemoryService(fOptions.services) != nullptr ? MemoryService(fOptions.services)->name
													  : "")
{
	const ServiceTarget* memory = MemoryService(fOptions.services);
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
	bool fatal = false;
	for (std::unique_ptr<ServiceQueue>& queue : fQueues) {
		if (queue->HasUnwrittenOutcomes() && now >= queue->NextWrite()) {
			queue->WriteOutcomes(now, &fatal);
			if (fatal)
				return false;
		}
		if (queue->Unauthorized() || now < queue->NextSubmit() || !queue->Waiting(&fatal)) {
			if (fatal)
				return false;
			continue;
		}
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
		return tools::kExitFailed;
	bool fatal = false;
	if (fOptions.once) {
		bool read = fRecorder.Poll(Now(), &fatal);
		bool progress = !fatal;
		// A service that failed waits until its next try, past the pass.
		while (progress && !StopSignal::Requested())
			if (!_Turn(Now(), &progress))
				return tools::kExitFailed;
		_SayHandedOn();
		bool done = read && fRecorder.Unwritten() == 0;
		for (std::unique_ptr<ServiceQueue>& queue : fQueues) {
			if (queue->HasUnwrittenOutcomes())
				queue->WriteOutcomes(Now(), &fatal);
			bool waiting = !fatal && queue->Waiting(&fatal);
			if (queue->SetAside() > 0)
				fProgram.Error("%zu listens were set aside, refused by %s; overhear-listens "
							   "status shows why, and overhear-listens requeue queues them again",
					queue->SetAside(), queue->Name().c_str());
			done = done && !fatal && !waiting && queue->SetAside() == 0
				&& !queue->HasUnwrittenOutcomes() && !queue->Unauthorized();
		}
		return done ? tools::kExitOk : tools::kExitFailed;
	}
	double nextPoll = Now();
	while (!StopSignal::Requested()) {
		double now = Now();
		if (now >= nextPoll) {
			fRecorder.Poll(now, &fatal);
			if (fatal)
				return tools::kExitFailed;
			nextPoll = fRecorder.NextPoll();
			for (std::unique_ptr<ServiceQueue>& queue : fQueues)
				queue->CheckSecrets();
		}
		bool progress = false;
		if (!_Turn(now, &progress))
			return tools::kExitFailed;
		if (progress)
			continue;
		_SayHandedOn();
		double until = nextPoll;
		for (std::unique_ptr<ServiceQueue>& queue : fQueues) {
			if (!queue->Unauthorized() && queue->NextSubmit() > now && queue->NextSubmit() < until
				&& queue->Waiting(&fatal))
				until = queue->NextSubmit();
			if (fatal)
				return tools::kExitFailed;
			if (queue->HasUnwrittenOutcomes() && queue->NextWrite() < until)
				until = queue->NextWrite();
		}
		StopSignal::Wait(until - Now());
	}
	return tools::kExitOk;
}

} // namespace listens
