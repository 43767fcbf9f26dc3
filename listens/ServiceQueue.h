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
// LastfmClient, and what they did with each listen is written as that
// listen's delivery.
// Thread rule: main's thread only.
#pragma once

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
	std::string name; // the journal's (ServiceName)
	std::string url; // the service's root, as CheckServiceUrl takes it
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
	ServiceQueue(const tools::Program& program, ServiceTarget target, long timeout,
		size_t batchSize, bool once, Journal& journal, Recorder* recorder);
	~ServiceQueue();
	ServiceQueue(const ServiceQueue&) = delete;
	ServiceQueue& operator=(const ServiceQueue&) = delete;

	// Reads the token, makes the service one that submits, and asks the
	// service once whether it takes the token, saying what it answered.
	bool Start();
	// Whether listens wait that may be sent now or when NextSubmit comes.
	bool Waiting(bool* fatal);
	Step SubmitBatch(double now);
	// False when an outcome still waits to be written.
	bool WriteOutcomes(double now, bool* fatal);
	// A refused token is read again: true when it changed.
	void CheckToken();

	const std::string& Name() const { return fTarget.name; }
	bool Unauthorized() const { return fUnauthorized; }
	double NextSubmit() const { return fNextSubmit; }
	double NextWrite() const { return fNextWrite; }
	bool HasUnwrittenOutcomes() const { return !fUnwrittenOutcomes.empty(); }
	size_t SetAside() const { return fSetAside; }
	// Listens handed on since the last call.
	uint64_t TakeHandedOn();

private:
	// A batch's outcome the journal could not take yet.
	struct Outcome {
		std::vector<int64_t> ids;
		Delivery state;
		std::string reason;
		std::vector<std::pair<int64_t, std::string>> sentAs = {}; // what the rules changed
	};

	bool _ReadToken(std::string* why);
	bool _ReadSecrets(std::string* why);
	void _CheckService();
	Step _SubmitLastfm(double now);
	Step _SkipUnsendable(const std::vector<QueuedListen>& queued, double now);
	Step _LastfmFailed(const LastfmAnswer& answer, double now);
	Step _Note(Outcome outcome, double now);
	Step _SkipEarly(const std::vector<QueuedListen>& queued, double now);
	Step _ApplyRules(std::vector<int64_t>* ids, std::vector<Listen>* listens,
		std::vector<std::pair<int64_t, std::string>>* sentAs, double now);

	const tools::Program& fProgram;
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
	bool fUnauthorized = false;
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
