#include "SubmitLoop.h"

#include "ListenJson.h"
#include "ReportReader.h"
#include "linux/Files.h"
#include "linux/StopSignal.h"

#include <chrono>
#include <cmath>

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

SubmitLoop::SubmitLoop(const tools::Program& program, SubmitOptions options,
	const std::string& stateDir)
	: fProgram(program),
	  fOptions(std::move(options)),
	  fStateDir(stateDir),
	  fStateFile(stateDir + "/state.json"),
	  fQueue(stateDir + "/queue"),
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
	if (make_directories(fStateDir, &why) != B_OK) {
		fProgram.Error("%s", why.c_str());
		return false;
	}
	status_t locked = fLock.Acquire(fStateDir + "/lock", &why);
	if (locked != B_OK) {
		fProgram.Error("%s%s", why.c_str(),
			locked == B_BUSY ? " (another overhear-listens submits from this state directory)"
							 : "");
		return false;
	}
	uint64_t dropped = 0;
	if (fStateFile.Load(&fState, &why) != B_OK
		|| fQueue.Open(fState.handedOn, &dropped, &why) != B_OK) {
		fProgram.Error("%s", why.c_str());
		return false;
	}
	if (dropped > 0)
		fProgram.Error("dropped the last %llu bytes of the queue, a write cut short; its "
					   "listens are taken from the log again",
			static_cast<unsigned long long>(dropped));
	// What the queue holds was seen even if the state was not written after it.
	for (const QueuedListen& record : fQueue.All())
		fState.seen.Add(record.listen);
	return true;
}

bool SubmitLoop::_Poll(double now)
{
	fNextPoll = now + fOptions.interval;
	std::vector<Listen> log;
	std::string why;
	if (!ReadLoggedListens(&log, &why)) {
		std::string again = fOptions.once ? "" : "; asking again in " + Seconds(fOptions.interval);
		if (!fReportFailing)
			fProgram.Error("cannot get the song log: %s%s", why.c_str(), again.c_str());
		fReportFailing = true;
		return false;
	}
	if (fReportFailing)
		fProgram.Error("the song log can be read again");
	fReportFailing = false;

	SeenListens seen = fState.seen;
	std::vector<Listen> fresh = seen.TakeNew(log);
	if (!fresh.empty()) {
		if (fQueue.Append(fresh, &why) != B_OK) {
			fProgram.Error("cannot queue %zu new listens: %s", fresh.size(), why.c_str());
			return false;
		}
		fState.seen = seen;
		if (fStateFile.Save(fState, &why) != B_OK)
			fProgram.Error("%s", why.c_str());
	}
	double elapsed = fLastPoll < 0 ? 0 : now - fLastPoll;
	fLastPoll = now;
	fNextPoll = now
		+ NextPoll(fOptions.interval, elapsed, static_cast<int>(log.size()),
			static_cast<int>(fresh.size()));
	return true;
}

bool SubmitLoop::_HandOn(uint64_t sequence)
{
	std::string why;
	fState.handedOn = sequence;
	if (fStateFile.Save(fState, &why) != B_OK || fQueue.HandedOn(sequence, &why) != B_OK) {
		fProgram.Error("%s", why.c_str());
		return false;
	}
	return true;
}

bool SubmitLoop::_SetAside(const QueuedListen& record, const std::string& reason)
{
	std::string path = fStateDir + "/refused.jsonl";
	nlohmann::json line = {{"listen", ListenRecord(record.listen)}, {"reason", reason},
		{"refused_at", static_cast<int64_t>(time(nullptr))}};
	std::string why;
	if (append_durably(path, JsonText(line) + "\n", &why) != B_OK) {
		fProgram.Error("%s", why.c_str());
		return false;
	}
	fProgram.Error("the service refused the listen %s (%s); it is set aside in %s",
		Describe(record.listen).c_str(), reason.c_str(), path.c_str());
	return _HandOn(record.sequence);
}

SubmitLoop::Step SubmitLoop::_SubmitBatch(double now)
{
	std::vector<QueuedListen> batch = fQueue.Oldest(fSizer.Next());
	if (batch.front().sequence <= fOneByOneUntil)
		batch.resize(1);
	std::vector<Listen> listens;
	for (const QueuedListen& record : batch)
		listens.push_back(record.listen);
	SubmitAnswer answer = fSubmitter.Submit(fToken, JsonText(SubmitDocument(listens)));

	double wait = 0;
	switch (answer.kind) {
		case SubmitAnswer::Kind::kAccepted:
			if (fServiceFailing)
				fProgram.Error("the service takes listens again");
			fServiceFailing = false;
			fBackoff.Reset();
			fSizer.Accepted(batch.size());
			if (_HandOn(batch.back().sequence))
				return Step::kGoOn;
			wait = fBackoff.Next();
			break;
		case SubmitAnswer::Kind::kRefused:
			if (batch.size() > 1) {
				fOneByOneUntil = batch.back().sequence;
				return Step::kGoOn;
			}
			if (_SetAside(batch.front(), answer.reason))
				return Step::kGoOn;
			wait = fBackoff.Next();
			break;
		case SubmitAnswer::Kind::kTooLarge:
			if (batch.size() > 1) {
				fSizer.TooLarge(batch.size());
				fProgram.Error("the service takes no batch of %zu listens (%s); sending %zu at a time",
					batch.size(), answer.reason.c_str(), fSizer.Next());
				return Step::kGoOn;
			}
			if (_SetAside(batch.front(), answer.reason))
				return Step::kGoOn;
			wait = fBackoff.Next();
			break;
		case SubmitAnswer::Kind::kUnauthorized:
			fUnauthorized = true;
			fProgram.Error("the service refused the token in %s (%s): nothing is submitted until "
						   "the token file changes; new listens keep waiting in the queue",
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
	if (answer.kind == SubmitAnswer::Kind::kRateLimited
		|| answer.kind == SubmitAnswer::Kind::kTryLater) {
		fServiceFailing = true;
		std::string retry = fOptions.once ? "" : ", trying again in " + Seconds(wait);
		fProgram.Error("cannot submit to %s: %s; %zu listens wait in the queue%s",
			fOptions.url.c_str(), answer.reason.c_str(), fQueue.Waiting(), retry.c_str());
	}
	fNextSubmit = now + wait;
	return Step::kStop;
}

int SubmitLoop::Run()
{
	if (!_Start())
		return tools::kExitFailed;
	if (fOptions.once) {
		bool read = _Poll(Now());
		while (read && fQueue.Waiting() > 0 && !StopSignal::Requested()) {
			if (_SubmitBatch(Now()) != Step::kGoOn)
				return tools::kExitFailed;
		}
		return read && fQueue.Waiting() == 0 ? tools::kExitOk : tools::kExitFailed;
	}
	fNextPoll = Now();
	while (!StopSignal::Requested()) {
		double now = Now();
		if (now >= fNextPoll) {
			_Poll(now);
			if (fUnauthorized) {
				std::string old = fToken, why;
				if (_ReadToken(&why) && fToken != old) {
					fProgram.Error("the token file changed; submitting again");
					fUnauthorized = false;
				}
				explicit_bzero(old.data(), old.size());
			}
		}
		bool submit = fQueue.Waiting() > 0 && !fUnauthorized;
		if (submit && now >= fNextSubmit && _SubmitBatch(now) == Step::kGoOn)
			continue;
		double until = fNextPoll;
		if (submit && fNextSubmit < until)
			until = fNextSubmit;
		StopSignal::Wait(until - Now());
	}
	return tools::kExitOk;
}

} // namespace listens
