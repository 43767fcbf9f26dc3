#include "SubmitLoop.h"

#include "ListenJson.h"
#include "linux/Files.h"
#include "linux/StopSignal.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace listens {

namespace {

double Now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

std::string Describe(const Listen& listen)
{
	std::string what = listen.byFileName ? listen.fileName : listen.title;
	if (!listen.byFileName && !listen.artist.empty())
		what += " by " + listen.artist;
	return "\"" + what + "\" of " + std::to_string(listen.date);
}

std::string Seconds(double seconds)
{
	return std::to_string(static_cast<long long>(std::ceil(seconds))) + " s";
}

// A token file holds the token and perhaps a line break.
std::string Trimmed(const std::string& text)
{
	size_t start = text.find_first_not_of(" \t\r\n");
	if (start == std::string::npos)
		return "";
	size_t end = text.find_last_not_of(" \t\r\n");
	return text.substr(start, end + 1 - start);
}

} // namespace

SubmitLoop::SubmitLoop(const tools::Program& program, SubmitOptions options, Journal& journal)
	: fProgram(program),
	  fOptions(std::move(options)),
	  fService(ServiceName(fOptions.url)),
	  fJournal(journal),
	  fRecorder(program, journal, fOptions.interval, fOptions.once, fService),
	  fSubmitter(fOptions.url, fOptions.timeout, StopSignal::Flag()),
	  fSizer(fOptions.batchSize)
{
}

SubmitLoop::~SubmitLoop()
{
	explicit_bzero(fToken.data(), fToken.size());
}

bool SubmitLoop::_ReadToken(std::string* why)
{
	std::string contents;
	if (read_private_file(fOptions.tokenFile, &contents, why) != B_OK)
		return false;
	std::string token = Trimmed(contents);
	explicit_bzero(contents.data(), contents.size());
	if (token.empty() || token.find_first_of(" \t\r\n") != std::string::npos) {
		*why = fOptions.tokenFile + " does not hold one token on one line";
		return false;
	}
	explicit_bzero(fToken.data(), fToken.size());
	fToken = std::move(token);
	return true;
}

bool SubmitLoop::_Start()
{
	std::string why;
	if (!_ReadToken(&why)) {
		fProgram.Error("%s", why.c_str());
		return false;
	}
	uint64_t queued = 0;
	if (fJournal.Subscribe(fService, &queued, &why) != B_OK) {
		fProgram.Error("%s", why.c_str());
		return false;
	}
	if (queued > 0)
		fProgram.Error("%s submits from now on: %llu listens of the journal are queued for it",
			fService.c_str(), static_cast<unsigned long long>(queued));
	return true;
}

bool SubmitLoop::_Waiting(bool* fatal)
{
	*fatal = false;
	// The oldest few rows tell, however long the queue.
	std::vector<QueuedListen> oldest;
	std::string why;
	status_t result = fJournal.Queued(fService, fHeldBack.size() + 1, &oldest, &why);
	if (result != B_OK) {
		fProgram.Error("%s", why.c_str());
		*fatal = result == B_BAD_DATA;
		return false;
	}
	for (const QueuedListen& listen : oldest)
		if (fHeldBack.count(listen.id) == 0)
			return true;
	return !fRecorder.Unsent(1).empty();
}

SubmitLoop::Step SubmitLoop::_Note(Outcome outcome, double now)
{
	std::string why;
	status_t result = fJournal.Delivered(fService, outcome.ids, outcome.state, outcome.reason, &why);
	if (result == B_OK)
		return Step::kGoOn;
	if (result == B_BAD_DATA) {
		fProgram.Error("%s", why.c_str());
		return Step::kFatal;
	}
	for (int64_t id : outcome.ids)
		fHeldBack.insert(id);
	fUnwrittenOutcomes.push_back(std::move(outcome));
	double wait = fWriteBackoff.Next();
	fNextWrite = now + wait;
	fProgram.Error("%s; what the service did with %zu listens waits in memory and they are not "
				   "sent again; writing it again in %s",
		why.c_str(), fUnwrittenOutcomes.back().ids.size(), Seconds(wait).c_str());
	return Step::kStop;
}

bool SubmitLoop::_WriteOutcomes(double now, bool* fatal)
{
	*fatal = false;
	while (!fUnwrittenOutcomes.empty()) {
		const Outcome& outcome = fUnwrittenOutcomes.front();
		std::string why;
		status_t result =
			fJournal.Delivered(fService, outcome.ids, outcome.state, outcome.reason, &why);
		if (result != B_OK) {
			*fatal = result == B_BAD_DATA;
			double wait = fWriteBackoff.Next();
			fNextWrite = now + wait;
			fProgram.Error("%s; writing it again in %s", why.c_str(), Seconds(wait).c_str());
			return false;
		}
		for (int64_t id : outcome.ids)
			fHeldBack.erase(id);
		fUnwrittenOutcomes.erase(fUnwrittenOutcomes.begin());
		if (fUnwrittenOutcomes.empty())
			fProgram.Error("what the service did with the listens held back is written now");
	}
	fWriteBackoff.Reset();
	return true;
}

SubmitLoop::Step SubmitLoop::_SubmitBatch(double now)
{
	std::vector<QueuedListen> queued;
	std::string why;
	size_t size = fSizer.Next();
	status_t read = fJournal.Queued(fService, size + fHeldBack.size(), &queued, &why);
	if (read != B_OK) {
		fProgram.Error("%s", why.c_str());
		return read == B_BAD_DATA ? Step::kFatal : Step::kStop;
	}
	std::vector<int64_t> ids;
	std::vector<Listen> listens;
	for (const QueuedListen& listen : queued) {
		if (fHeldBack.count(listen.id) > 0 || ids.size() >= size)
			continue;
		ids.push_back(listen.id);
		listens.push_back(listen.listen);
	}
	if (!ids.empty() && fOneByOne.count(ids.front()) > 0) {
		ids.resize(1);
		listens.resize(1);
	}
	// Listens that cannot be written yet go from memory.
	std::vector<KeyedListen*> unsent;
	if (ids.empty()) {
		unsent = fRecorder.Unsent(size);
		for (KeyedListen* keyed : unsent)
			listens.push_back(keyed->listen);
	}
	if (listens.empty())
		return Step::kStop;
	SubmitAnswer answer = fSubmitter.Submit(fToken, SubmitText(listens));

	double wait = 0;
	switch (answer.kind) {
		case SubmitAnswer::Kind::kAccepted:
			if (fServiceFailing)
				fProgram.Error("the service takes listens again");
			fServiceFailing = false;
			fBackoff.Reset();
			fSizer.Accepted(listens.size());
			for (KeyedListen* keyed : unsent)
				keyed->sent = true;
			for (int64_t id : ids)
				fOneByOne.erase(id);
			if (ids.empty())
				return Step::kGoOn;
			return _Note({ids, Delivery::kSent, ""}, now);
		case SubmitAnswer::Kind::kTooLarge:
			if (listens.size() > 1) {
				fSizer.TooLarge(listens.size());
				fProgram.Error("the service takes no batch of %zu listens (%s); sending %zu at a time",
					listens.size(), answer.reason.c_str(), fSizer.Next());
				return Step::kGoOn;
			}
			// One listen too large for the service is refused as a malformed one is.
			[[fallthrough]];
		case SubmitAnswer::Kind::kRefused:
			if (listens.size() > 1 && !ids.empty()) {
				fOneByOne.insert(ids.begin(), ids.end());
				return Step::kGoOn;
			}
			if (ids.empty()) {
				// Set aside once it is written; until then it waits.
				fProgram.Error("the service refused %zu listens that wait in memory (%s)",
					listens.size(), answer.reason.c_str());
				return Step::kStop;
			}
			fOneByOne.erase(ids.front());
			fSetAside++;
			fProgram.Error("the service refused the listen %s (%s); it is set aside "
						   "(overhear-listens requeue queues it again)",
				Describe(listens.front()).c_str(), answer.reason.c_str());
			return _Note({ids, Delivery::kRefused, answer.reason}, now);
		case SubmitAnswer::Kind::kUnauthorized:
			fUnauthorized = true;
			fJournal.NoteFailure(fService, answer.reason, std::nullopt, &why);
			fProgram.Error("the service refused the token in %s (%s): nothing is submitted until "
						   "the token file changes; new listens keep being recorded",
				fOptions.tokenFile.c_str(), answer.reason.c_str());
			return Step::kStop;
		case SubmitAnswer::Kind::kStopped:
			return Step::kStop;
		case SubmitAnswer::Kind::kRateLimited:
			wait = fBackoff.After(answer.waitSeconds);
			break;
		case SubmitAnswer::Kind::kTryLater:
			wait = fBackoff.Next();
			break;
	}
	fServiceFailing = true;
	uint64_t waiting = 0;
	fJournal.CountQueued(fService, &waiting, &why);
	waiting += fRecorder.Unwritten();
	std::string retry = fOptions.once ? "" : ", trying again in " + Seconds(wait);
	fJournal.NoteFailure(fService, answer.reason,
		static_cast<int64_t>(time(nullptr)) + static_cast<int64_t>(std::ceil(wait)), &why);
	fProgram.Error("cannot submit to %s: %s; %llu listens wait%s", fOptions.url.c_str(),
		answer.reason.c_str(), static_cast<unsigned long long>(waiting), retry.c_str());
	fNextSubmit = now + wait;
	return Step::kStop;
}

int SubmitLoop::Run()
{
	if (!_Start())
		return tools::kExitFailed;
	bool fatal = false;
	if (fOptions.once) {
		bool read = fRecorder.Poll(Now(), &fatal);
		Step step = Step::kGoOn;
		while (!fatal && step == Step::kGoOn && _Waiting(&fatal) && !StopSignal::Requested())
			step = _SubmitBatch(Now());
		if (!fUnwrittenOutcomes.empty())
			_WriteOutcomes(Now(), &fatal);
		bool waiting = !fatal && _Waiting(&fatal);
		if (fSetAside > 0)
			fProgram.Error("%zu listens were set aside, refused by the service; "
						   "overhear-listens status shows why, and overhear-listens requeue "
						   "queues them again",
				fSetAside);
		bool done = read && !fatal && !waiting && fSetAside == 0 && fUnwrittenOutcomes.empty()
			&& fRecorder.Unwritten() == 0;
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
			if (fUnauthorized) {
				std::string old = fToken, why;
				if (_ReadToken(&why) && fToken != old) {
					fProgram.Error("the token file changed; submitting again");
					fUnauthorized = false;
				}
				explicit_bzero(old.data(), old.size());
			}
		}
		if (!fUnwrittenOutcomes.empty() && now >= fNextWrite) {
			_WriteOutcomes(now, &fatal);
			if (fatal)
				return tools::kExitFailed;
		}
		bool submit = !fUnauthorized && _Waiting(&fatal);
		if (fatal)
			return tools::kExitFailed;
		if (submit && now >= fNextSubmit) {
			Step step = _SubmitBatch(now);
			if (step == Step::kFatal)
				return tools::kExitFailed;
			if (step == Step::kGoOn)
				continue;
		}
		double until = nextPoll;
		if (submit && fNextSubmit > now && fNextSubmit < until)
			until = fNextSubmit;
		if (!fUnwrittenOutcomes.empty() && fNextWrite < until)
			until = fNextWrite;
		StopSignal::Wait(until - Now());
	}
	return tools::kExitOk;
}

} // namespace listens
