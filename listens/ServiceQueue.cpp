#include "ServiceQueue.h"

#include "ListenJson.h"
#include "linux/Files.h"
#include "linux/StopSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>

namespace listens {

namespace {

std::string listen_label(const Listen& listen)
{
	std::string what = listen.byFileName ? listen.fileName : listen.title;
	if (!listen.byFileName && !listen.artist.empty())
		what += " by " + listen.artist;
	return "\"" + what + "\" of " + std::to_string(listen.date);
}

std::string seconds_text(double seconds)
{
	return std::to_string(static_cast<long long>(std::ceil(seconds))) + " s";
}

// Last.fm ignores listens older than this, so they are not sent.
constexpr int64_t kLastfmOldest = 14 * 24 * 3600;
constexpr size_t kLastfmBatch = 50;

// The steady clock's `now` at the next midnight UTC, when a daily limit ends.
double next_day(double now)
{
	int64_t wall = time(nullptr);
	return now + static_cast<double>(86400 - wall % 86400);
}

} // namespace

ServiceQueue::ServiceQueue(const cli::Program& program, ServiceTarget target, long timeout,
	size_t batchSize, bool once, Journal& journal, Recorder* recorder)
	: fProgram(program),
	  fTarget(std::move(target)),
	  fOnce(once),
	  fJournal(journal),
	  fRecorder(recorder),
	  fSubmitter(fTarget.url, timeout, StopSignal::Flag()),
	  fLastfm(fTarget.url, timeout, StopSignal::Flag()),
	  fSizer(batchSize)
{
}

ServiceQueue::~ServiceQueue()
{
	explicit_bzero(fToken.data(), fToken.size());
	explicit_bzero(fApiKey.data(), fApiKey.size());
	explicit_bzero(fSecret.data(), fSecret.size());
}

status_t ServiceQueue::_ReadToken(std::string* why)
{
	const std::string& file =
		fTarget.kind == ServiceKind::kListenBrainz ? fTarget.tokenFile : fTarget.sessionFile;
	return read_secret_file(file, &fToken, why);
}

status_t ServiceQueue::_ReadSecrets(std::string* why)
{
	if (fTarget.kind == ServiceKind::kListenBrainz)
		return B_OK;
	status_t result = read_secret_file(fTarget.apiKeyFile, &fApiKey, why);
	if (result != B_OK)
		return result;
	return read_secret_file(fTarget.sharedSecretFile, &fSecret, why);
}

bool ServiceQueue::Start()
{
	std::string why;
	if (_ReadSecrets(&why) != B_OK) {
		fProgram.Error("%s", why.c_str());
		return false;
	}
	if (fTarget.kind != ServiceKind::kListenBrainz && file_missing(fTarget.sessionFile)) {
		// Its listens are queued all the same, for when `login` has made one.
		fRefusal = Refusal::kToken;
		fProgram.Error("not delivering to %s: it has no session yet; run overhear-listens login %s",
			fTarget.name.c_str(), fTarget.table.c_str());
	} else if (_ReadToken(&why) != B_OK) {
		fProgram.Error("%s", why.c_str());
		return false;
	}
	uint64_t queued = 0;
	if (fJournal.Subscribe(fTarget.name, &queued, &why) != B_OK) {
		fProgram.Error("%s", why.c_str());
		return false;
	}
	if (queued > 0)
		fProgram.Error("%s submits from now on: %llu listens of the journal are queued for it",
			fTarget.name.c_str(), static_cast<unsigned long long>(queued));
	if (fRefusal != Refusal::kNone)
		return true;
	if (fTarget.kind == ServiceKind::kListenBrainz)
		_CheckService();
	else
		_CheckSession();
	return true;
}

void ServiceQueue::_CheckService()
{
	std::string user, why;
	SubmitAnswer answer = fSubmitter.Validate(fToken, &user);
	switch (answer.kind) {
		case SubmitAnswer::Kind::kAccepted:
			_SayDelivering(user);
			return;
		case SubmitAnswer::Kind::kUnauthorized:
			fRefusal = Refusal::kToken;
			fJournal.NoteFailure(fTarget.name, answer.reason, std::nullopt, &why);
			fProgram.Error("not delivering to %s: it refused the token in %s (%s); nothing is "
						   "submitted there until the token file changes",
				fTarget.name.c_str(), fTarget.tokenFile.c_str(), answer.reason.c_str());
			return;
		case SubmitAnswer::Kind::kStopped:
			return;
		default:
			break;
	}
	// A server that speaks only the submissions has no token check to ask.
	if (answer.status == 404 || answer.status == 405) {
		fProgram.Error("delivering to %s (it cannot check the token: %s)", fTarget.name.c_str(),
			answer.reason.c_str());
		return;
	}
	_SayNotNow(answer.reason);
}

void ServiceQueue::_CheckSession()
{
	std::string user;
	LastfmAnswer answer = fLastfm.CheckSession(fApiKey, fSecret, fToken, &user);
	switch (answer.kind) {
		case LastfmAnswer::Kind::kDone:
			_SayDelivering(user);
			return;
		case LastfmAnswer::Kind::kSessionInvalid:
			_Refused(Refusal::kToken, answer.reason);
			return;
		case LastfmAnswer::Kind::kSuspended:
			_Refused(Refusal::kApiKey, answer.reason);
			return;
		case LastfmAnswer::Kind::kStopped:
			return;
		default:
			break;
	}
	_SayNotNow(answer.reason);
}

void ServiceQueue::_SayDelivering(const std::string& user)
{
	fProgram.Error("delivering to %s%s", fTarget.name.c_str(),
		user.empty() ? "" : (" as " + user).c_str());
}

// The check found no answer: the first batch follows at once and starts the
// back-off, as it would without the check.
void ServiceQueue::_SayNotNow(const std::string& reason)
{
	fFailing = true;
	fProgram.Error("not delivering to %s now: %s; its listens wait", fTarget.name.c_str(),
		reason.c_str());
}

// Last.fm's session or API key refused, at start or for a batch: one line.
void ServiceQueue::_Refused(Refusal refusal, const std::string& reason)
{
	fRefusal = refusal;
	std::string why;
	fJournal.NoteFailure(fTarget.name, reason, std::nullopt, &why);
	if (refusal == Refusal::kToken)
		fProgram.Error("not delivering to %s: it no longer takes the session in %s (%s); run "
					   "overhear-listens login %s",
			fTarget.name.c_str(), fTarget.sessionFile.c_str(), reason.c_str(),
			fTarget.table.c_str());
	else
		fProgram.Error("not delivering to %s: it has suspended the API key in %s (%s); nothing is "
					   "sent there until the API key file or the shared secret file changes",
			fTarget.name.c_str(), fTarget.apiKeyFile.c_str(), reason.c_str());
}

void ServiceQueue::CheckSecrets()
{
	std::string why;
	if (fRefusal == Refusal::kToken) {
		std::string old = fToken;
		if (_ReadToken(&why) == B_OK && fToken != old) {
			fProgram.Error("the %s file of %s changed; submitting again",
				fTarget.kind == ServiceKind::kListenBrainz ? "token" : "session",
				fTarget.name.c_str());
			fRefusal = Refusal::kNone;
		}
		explicit_bzero(old.data(), old.size());
	} else if (fRefusal == Refusal::kApiKey) {
		std::string key, secret;
		if (read_secret_file(fTarget.apiKeyFile, &key, &why) == B_OK
			&& read_secret_file(fTarget.sharedSecretFile, &secret, &why) == B_OK
			&& (key != fApiKey || secret != fSecret)) {
			fApiKey.swap(key);
			fSecret.swap(secret);
			// A new API key needs a session of its own, which `login` may
			// have written since.
			_ReadToken(&why);
			fProgram.Error("the API key or the shared secret of %s changed; submitting again",
				fTarget.name.c_str());
			fRefusal = Refusal::kNone;
		}
		explicit_bzero(key.data(), key.size());
		explicit_bzero(secret.data(), secret.size());
	}
}

uint64_t ServiceQueue::TakeHandedOn()
{
	uint64_t handedOn = fHandedOn;
	fHandedOn = 0;
	return handedOn;
}

status_t ServiceQueue::Waiting(bool* waiting)
{
	*waiting = false;
	// The oldest few rows tell, however long the queue.
	std::vector<QueuedListen> oldest;
	std::string why;
	status_t result = fJournal.Queued(fTarget.name, fHeldBack.size() + 1, &oldest, &why);
	if (result != B_OK) {
		fProgram.Error("%s", why.c_str());
		return result;
	}
	*waiting = std::any_of(oldest.begin(), oldest.end(),
				   [&](const QueuedListen& listen) { return fHeldBack.count(listen.id) == 0; })
		|| (fRecorder != nullptr && !fRecorder->Unsent(1).empty());
	return B_OK;
}

ServiceQueue::Step ServiceQueue::_Note(Outcome outcome, double now)
{
	std::string why;
	status_t result = fJournal.Delivered(fTarget.name, outcome, &why);
	if (result == B_OK)
		return Step::kGoOn;
	if (result == B_BAD_DATA) {
		fProgram.Error("%s", why.c_str());
		return Step::kFatal;
	}
	size_t count = 0;
	for (const DeliveryOutcome& answered : outcome) {
		fHeldBack.insert(answered.ids.begin(), answered.ids.end());
		count += answered.ids.size();
	}
	fUnwrittenOutcomes.push_back(std::move(outcome));
	double wait = fWriteBackoff.Next();
	fNextWrite = now + wait;
	fProgram.Error("%s; what %s did with %zu listens waits in memory and they are not sent "
				   "again; writing it again in %s",
		why.c_str(), fTarget.name.c_str(), count, seconds_text(wait).c_str());
	return Step::kStop;
}

status_t ServiceQueue::WriteOutcomes(double now)
{
	while (!fUnwrittenOutcomes.empty()) {
		const Outcome& outcome = fUnwrittenOutcomes.front();
		std::string why;
		status_t result = fJournal.Delivered(fTarget.name, outcome, &why);
		if (result != B_OK) {
			double wait = fWriteBackoff.Next();
			fNextWrite = now + wait;
			fProgram.Error("%s; writing it again in %s", why.c_str(), seconds_text(wait).c_str());
			return result;
		}
		for (const DeliveryOutcome& answered : outcome)
			for (int64_t id : answered.ids)
				fHeldBack.erase(id);
		fUnwrittenOutcomes.erase(fUnwrittenOutcomes.begin());
		if (fUnwrittenOutcomes.empty())
			fProgram.Error("what %s did with the listens held back is written now",
				fTarget.name.c_str());
	}
	fWriteBackoff.Reset();
	return B_OK;
}

// The queue's listens dated before the service's `since` are never sent.
ServiceQueue::Step ServiceQueue::_SkipEarly(const std::vector<QueuedListen>& queued, double now)
{
	std::vector<int64_t> early;
	for (const QueuedListen& listen : queued)
		if (fHeldBack.count(listen.id) == 0 && listen.listen.date < *fTarget.since)
			early.push_back(listen.id);
	if (early.empty())
		return Step::kStop;
	Step step = _Note({{early, Delivery::kSkipped, "before the service's since date"}}, now);
	return step == Step::kFatal ? Step::kFatal : Step::kGoOn;
}

// The rules as read when submit started, so that a rule changed later applies
// to what is still queued. A batch with ignored listens notes them only.
ServiceQueue::Step ServiceQueue::_ApplyRules(Batch* batch, double now)
{
	Outcome ignored; // by reason
	for (size_t i = 0; i < batch->ids.size(); i++) {
		RuleResult result = fTarget.rules.Apply(batch->listens[i]);
		if (result.ignored) {
			auto same = std::find_if(ignored.begin(), ignored.end(),
				[&](const DeliveryOutcome& group) { return group.reason == result.reason; });
			if (same == ignored.end())
				ignored.push_back({{batch->ids[i]}, Delivery::kSkipped, result.reason});
			else
				same->ids.push_back(batch->ids[i]);
		} else if (!(result.listen == batch->listens[i])) {
			batch->sentAs.push_back({batch->ids[i], json_text(listen_record(result.listen))});
			batch->listens[i] = std::move(result.listen);
		}
	}
	if (ignored.empty())
		return Step::kStop;
	return _Note(std::move(ignored), now) == Step::kFatal ? Step::kFatal : Step::kGoOn;
}

// Listens Last.fm would ignore, or could not take, are never sent to it.
ServiceQueue::Step ServiceQueue::_SkipUnsendable(const std::vector<QueuedListen>& queued,
	double now)
{
	int64_t oldest = static_cast<int64_t>(time(nullptr)) - kLastfmOldest;
	DeliveryOutcome old{{}, Delivery::kSkipped, "too old for Last.fm"};
	DeliveryOutcome nameless{{}, Delivery::kSkipped, "no artist and title for Last.fm"};
	for (const QueuedListen& listen : queued) {
		if (fHeldBack.count(listen.id) > 0)
			continue;
		if (listen.listen.date < oldest) {
			old.ids.push_back(listen.id);
			continue;
		}
		// Named as the rules will send it (a stream's title split, say); one a
		// rule ignores is the rules' to note.
		RuleResult ruled = fTarget.rules.Apply(listen.listen);
		if (!ruled.ignored && (ruled.listen.artist.empty() || ruled.listen.title.empty()))
			nameless.ids.push_back(listen.id);
	}
	if (old.ids.empty() && nameless.ids.empty())
		return Step::kStop;
	Step step = _Note({std::move(old), std::move(nameless)}, now);
	return step == Step::kFatal ? Step::kFatal : Step::kGoOn;
}

// The next batch of at most `size` listens not held back, mended by the
// rules; a step when the turn ends here instead: the journal failed, or
// listens that are never sent were noted and the queue is read again.
std::optional<ServiceQueue::Step> ServiceQueue::_ReadBatch(size_t size, double now, Batch* batch)
{
	std::vector<QueuedListen> queued;
	std::string why;
	status_t read = fJournal.Queued(fTarget.name, size + fHeldBack.size(), &queued, &why);
	if (read != B_OK) {
		fProgram.Error("%s", why.c_str());
		return read == B_BAD_DATA ? Step::kFatal : Step::kStop;
	}
	if (fTarget.since) {
		Step skipped = _SkipEarly(queued, now);
		if (skipped != Step::kStop)
			return skipped;
	}
	if (fTarget.kind != ServiceKind::kListenBrainz) {
		Step skipped = _SkipUnsendable(queued, now);
		if (skipped != Step::kStop)
			return skipped;
	}
	for (const QueuedListen& listen : queued) {
		if (fHeldBack.count(listen.id) > 0 || batch->ids.size() >= size)
			continue;
		batch->ids.push_back(listen.id);
		batch->listens.push_back(listen.listen);
	}
	if (!batch->ids.empty() && fOneByOne.count(batch->ids.front()) > 0) {
		batch->ids.resize(1);
		batch->listens.resize(1);
	}
	if (!fTarget.rules.Empty()) {
		Step ruled = _ApplyRules(batch, now);
		if (ruled != Step::kStop)
			return ruled;
	}
	return std::nullopt;
}

ServiceQueue::Step ServiceQueue::_LastfmFailed(const LastfmAnswer& answer, double now)
{
	double wait = 0;
	switch (answer.kind) {
		case LastfmAnswer::Kind::kSessionInvalid:
			_Refused(Refusal::kToken, answer.reason);
			return Step::kStop;
		case LastfmAnswer::Kind::kSuspended:
			_Refused(Refusal::kApiKey, answer.reason);
			return Step::kStop;
		case LastfmAnswer::Kind::kStopped:
			return Step::kStop;
		case LastfmAnswer::Kind::kRateLimited:
			wait = fBackoff.After(-1);
			break;
		default:
			wait = fBackoff.Next();
			break;
	}
	return _WaitAfterFailure(fTarget.name, answer.reason, wait, now);
}

ServiceQueue::Step ServiceQueue::_SubmitLastfm(double now)
{
	Batch batch;
	if (std::optional<Step> ended = _ReadBatch(kLastfmBatch, now, &batch))
		return *ended;
	if (batch.listens.empty())
		return Step::kStop;
	std::vector<ScrobbleResult> results;
	LastfmAnswer answer = fLastfm.Scrobble(batch.listens, fApiKey, fSecret, fToken, &results);
	if (answer.kind != LastfmAnswer::Kind::kDone)
		return _LastfmFailed(answer, now);
	if (fFailing)
		fProgram.Error("%s takes listens again", fTarget.name.c_str());
	fFailing = false;
	fBackoff.Reset();
	// What it answered for the whole batch is written at once, the listens
	// answered alike together; those of a daily limit stay queued for the
	// next day.
	std::map<int, std::vector<int64_t>> byCode;
	for (size_t i = 0; i < batch.ids.size(); i++)
		byCode[results[i].ignoredCode].push_back(batch.ids[i]);
	Outcome outcome;
	for (auto& [code, answered] : byCode) {
		if (code == 5)
			continue;
		// An ignored listen is set aside as a refused one is, so that status
		// names the code and its meaning and requeue can send it again.
		if (code == 0) {
			fHandedOn += answered.size();
			DeliveryOutcome sent{answered, Delivery::kSent, ""};
			for (const auto& mended : batch.sentAs)
				if (std::find(answered.begin(), answered.end(), mended.first) != answered.end())
					sent.sentAs.push_back(mended);
			outcome.push_back(std::move(sent));
			continue;
		}
		fSetAside += answered.size();
		fProgram.Error("%s ignored %zu listens (code %d, %s); they are set aside "
					   "(overhear-listens requeue queues them again)",
			fTarget.name.c_str(), answered.size(), code, ignored_meaning(code).c_str());
		outcome.push_back({answered, Delivery::kRefused,
			"ignored by " + fTarget.name + ": code " + std::to_string(code) + ", "
				+ ignored_meaning(code)});
	}
	Step step = outcome.empty() ? Step::kGoOn : _Note(std::move(outcome), now);
	if (step == Step::kFatal)
		return step;
	if (byCode.count(5) > 0) {
		fNextSubmit = next_day(now);
		fProgram.Error("%s has reached its daily limit; %zu listens wait until midnight UTC",
			fTarget.name.c_str(), byCode[5].size());
		return Step::kStop;
	}
	return step;
}

ServiceQueue::Step ServiceQueue::SubmitBatch(double now)
{
	if (fTarget.kind != ServiceKind::kListenBrainz)
		return _SubmitLastfm(now);
	size_t size = fSizer.Next();
	Batch batch;
	if (std::optional<Step> ended = _ReadBatch(size, now, &batch))
		return *ended;
	std::vector<int64_t>& ids = batch.ids;
	std::vector<Listen>& listens = batch.listens;
	// Listens that cannot be written yet go from memory; one a rule ignores
	// waits until it is written, to be noted skipped.
	std::vector<KeyedListen*> unsent;
	if (ids.empty() && fRecorder != nullptr) {
		for (KeyedListen* keyed : fRecorder->Unsent(size)) {
			RuleResult result = fTarget.rules.Apply(keyed->listen);
			if (result.ignored)
				break;
			unsent.push_back(keyed);
			listens.push_back(result.listen);
		}
	}
	if (listens.empty())
		return Step::kStop;
	SubmitAnswer answer = fSubmitter.Submit(fToken, submit_text(listens));
	std::string why;

	double wait = 0;
	switch (answer.kind) {
		case SubmitAnswer::Kind::kAccepted:
			if (fFailing)
				fProgram.Error("%s takes listens again", fTarget.name.c_str());
			fFailing = false;
			fBackoff.Reset();
			fSizer.Accepted(listens.size());
			fHandedOn += listens.size();
			for (KeyedListen* keyed : unsent)
				keyed->sent = true;
			for (int64_t id : ids)
				fOneByOne.erase(id);
			if (ids.empty())
				return Step::kGoOn;
			return _Note({{ids, Delivery::kSent, "", std::move(batch.sentAs)}}, now);
		case SubmitAnswer::Kind::kTooLarge:
			if (listens.size() > 1) {
				fSizer.TooLarge(listens.size());
				fProgram.Error("%s takes no batch of %zu listens (%s); sending %zu at a time",
					fTarget.name.c_str(), listens.size(), answer.reason.c_str(), fSizer.Next());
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
				fProgram.Error("%s refused %zu listens that wait in memory (%s)",
					fTarget.name.c_str(), listens.size(), answer.reason.c_str());
				return Step::kStop;
			}
			fOneByOne.erase(ids.front());
			fSetAside++;
			fProgram.Error("%s refused the listen %s (%s); it is set aside "
						   "(overhear-listens requeue queues it again)",
				fTarget.name.c_str(), listen_label(listens.front()).c_str(), answer.reason.c_str());
			return _Note({{ids, Delivery::kRefused, answer.reason}}, now);
		case SubmitAnswer::Kind::kUnauthorized:
			fRefusal = Refusal::kToken;
			fJournal.NoteFailure(fTarget.name, answer.reason, std::nullopt, &why);
			fProgram.Error("%s refused the token in %s (%s): nothing is submitted there until "
						   "the token file changes; new listens keep being recorded",
				fTarget.name.c_str(), fTarget.tokenFile.c_str(), answer.reason.c_str());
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
	return _WaitAfterFailure(fTarget.url, answer.reason, wait, now);
}

// A batch that did not go: the service is tried again after `wait`, and
// says so with the listens that wait for it (those in memory too).
ServiceQueue::Step ServiceQueue::_WaitAfterFailure(const std::string& shown,
	const std::string& reason, double wait, double now)
{
	std::string why;
	fFailing = true;
	uint64_t waiting = 0;
	fJournal.CountQueued(fTarget.name, &waiting, &why);
	if (fRecorder != nullptr)
		waiting += fRecorder->Unwritten();
	std::string retry = fOnce ? "" : ", trying again in " + seconds_text(wait);
	fJournal.NoteFailure(fTarget.name, reason,
		static_cast<int64_t>(time(nullptr)) + static_cast<int64_t>(std::ceil(wait)), &why);
	fProgram.Error("cannot submit to %s: %s; %llu listens wait%s", shown.c_str(), reason.c_str(),
		static_cast<unsigned long long>(waiting), retry.c_str());
	fNextSubmit = now + wait;
	return Step::kStop;
}

} // namespace listens
