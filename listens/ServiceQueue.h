#pragma once

// One service's side of `submit`: its queue in the journal handed on in
// batches through its own Submitter, with its own back-off, batch sizer and
// token, so that a service that is down, refuses or rate-limits waits alone.
// Each batch's outcome is one transaction of the journal, so a crash at any
// point at worst sends the batch in flight again. A batch the service took
// whose outcome cannot be written is not sent again: its listens are held
// back, and the write is tried again with a growing wait. Listens dated
// before the service's `since` are marked skipped, never sent; so are those
// a rule ignores, and those a rule mends are sent mended, noted with their
// delivery. Last.fm and Libre.fm are sent batches of at most 50 through a
// LastfmClient, and what they did with each listen of a batch is written,
// in that one transaction, as that listen's delivery. A service that
// refused the token or the session waits until its file changes; one that
// suspended the API key, until the key's or the shared secret's file does.
// Thread rule: main's thread only.

#include "LastfmClient.h"
#include "Recorder.h"
#include "Rules.h"
#include "Schedule.h"
#include "ServiceConfig.h"
#include "Submitter.h"
#include "journal/Journal.h"

#include <ProgramSupport.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace listens {

struct ServiceTarget {
	std::string name; // the journal's (service_name)
	std::string url; // the service's root, as check_service_url takes it
	std::string tokenFile; // a ListenBrainz-compatible service's
	std::optional<int64_t> since;
	Rules rules; // those for this service, applied to each batch as it is sent
	ServiceKind kind = ServiceKind::kListenBrainz;
	// Last.fm and Libre.fm: the table's name (for `login NAME`) and the files
	// of the API key, the shared secret and the session key.
	std::string table;
	std::string apiKeyFile;
	std::string sharedSecretFile;
	std::string sessionFile;
};

class ServiceQueue {
public:
	// Whether the loop may go on at once with this service's next batch.
	enum class Step { kGoOn, kStop, kFatal };

	// `recorder` is given to the one service that also sends the listens
	// the recorder keeps in memory (a full disk), and that has no `since`;
	// the others get them once they are written.
	ServiceQueue(const cli::Program& program, ServiceTarget target, long timeout, size_t batchSize,
		bool once, Journal& journal, Recorder* recorder);
	~ServiceQueue();
	ServiceQueue(const ServiceQueue&) = delete;
	ServiceQueue& operator=(const ServiceQueue&) = delete;

	// Reads the secrets, makes the service one that submits, and asks the
	// service once whether it takes the token (or the session), saying what
	// it answered.
	bool Start();
	// Whether listens wait that may be sent now or when NextSubmit comes;
	// the journal's error (said) when it cannot tell.
	status_t Waiting(bool* waiting);
	Step SubmitBatch(double now);
	// The journal's error (said) when an outcome still waits to be written;
	// B_BAD_DATA when the journal is damaged and nothing can go on.
	status_t WriteOutcomes(double now);
	// A service that refused reads the files it waits for again, and is
	// tried again when they changed.
	void CheckSecrets();

	const std::string& Name() const { return fTarget.name; }
	bool Unauthorized() const { return fRefusal != Refusal::kNone; }
	double NextSubmit() const { return fNextSubmit; }
	double NextWrite() const { return fNextWrite; }
	bool HasUnwrittenOutcomes() const { return !fUnwrittenOutcomes.empty(); }
	size_t SetAside() const { return fSetAside; }
	// Listens handed on since the last call.
	uint64_t TakeHandedOn();

private:
	// What became of a batch's listens, written in one transaction.
	typedef std::vector<DeliveryOutcome> Outcome;
	// What a service that refused waits for before it is tried again.
	enum class Refusal {
		kNone,
		kToken, // the token file, or the session file, to change
		kApiKey, // the API key file or the shared secret file to change
	};
	// The next batch: its listens and ids, and what the rules changed.
	struct Batch {
		std::vector<int64_t> ids;
		std::vector<Listen> listens;
		std::vector<std::pair<int64_t, std::string>> sentAs;
	};

	status_t _ReadToken(std::string* why);
	status_t _ReadSecrets(std::string* why);
	void _CheckService();
	void _CheckSession();
	void _SayDelivering(const std::string& user);
	void _SayNotNow(const std::string& reason);
	void _Refused(Refusal refusal, const std::string& reason);
	std::optional<Step> _ReadBatch(size_t size, double now, Batch* batch);
	Step _SubmitLastfm(double now);
	Step _SkipUnsendable(const std::vector<QueuedListen>& queued, double now);
	Step _LastfmFailed(const LastfmAnswer& answer, double now);
	Step _WaitAfterFailure(const std::string& shown, const std::string& reason, double wait,
		double now);
	Step _Note(Outcome outcome, double now);
	Step _SkipEarly(const std::vector<QueuedListen>& queued, double now);
	Step _ApplyRules(Batch* batch, double now);

	const cli::Program& fProgram;
	ServiceTarget fTarget;
	bool fOnce;
	Journal& fJournal;
	Recorder* fRecorder;
	Submitter fSubmitter;
	LastfmClient fLastfm;
	Backoff fBackoff;
	Backoff fWriteBackoff;
	BatchSizer fSizer;
	std::string fToken; // ListenBrainz's token, or Last.fm's session key
	std::string fApiKey;
	std::string fSecret;
	Refusal fRefusal = Refusal::kNone;
	bool fFailing = false;
	double fNextSubmit = 0;
	double fNextWrite = 0;
	std::vector<Outcome> fUnwrittenOutcomes;
	std::set<int64_t> fHeldBack; // in fUnwrittenOutcomes: not sent again
	std::set<int64_t> fOneByOne; // a refused batch is tried again listen by listen
	size_t fSetAside = 0; // this run
	uint64_t fHandedOn = 0;
};

} // namespace listens
