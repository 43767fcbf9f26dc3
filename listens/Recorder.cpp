/*
 * Carries the song log into the journal pass by pass and holds in fUnwritten what could not be
 * written. Poll reads the log, asks the journal which listens it lacks, appends those not already
 * waiting, works out the next poll time and ends in _Write, which also runs when the log cannot be
 * read. Between passes a sender can take waiting listens from Unsent. The failing flags remember
 * an outage, so that its end can be said too.
 */
#include "Recorder.h"

#include "ReportReader.h"
#include "Schedule.h"

#include <cmath>
#include <ctime>
#include <set>
#include <tuple>

namespace listens {

namespace {

constexpr int64_t kAhead = 3600;

std::string seconds_text(double seconds)
{
	return std::to_string(static_cast<long long>(std::ceil(seconds))) + " s";
}

} // namespace

Recorder::Recorder(const cli::Program& program, Journal& journal, double interval, bool once,
	std::string service)
	: fProgram(program),
	  fJournal(journal),
	  fInterval(interval),
	  fOnce(once),
	  fService(std::move(service))
{
}

status_t Recorder::Poll(double now)
{
	// Set before the early returns below, so that a failed pass is tried again after the plain
	// interval.
	fNextPoll = now + fInterval;
	std::vector<Listen> log;
	std::string why;
	status_t read = read_logged_listens(&log, &why);
	if (read != B_OK) {
		std::string again = fOnce ? "" : "; asking again in " + seconds_text(fInterval);
		if (!fReportFailing)
			fProgram.Error("cannot get the song log: %s%s", why.c_str(), again.c_str());
		fReportFailing = true;
		// What waits in memory is written as soon as there is room.
		status_t written = _Write();
		// A damaged journal outranks the read error, as the caller cannot go on after it.
		return written == B_BAD_DATA ? written : read;
	}
	if (fReportFailing)
		fProgram.Error("the song log can be read again");
	fReportFailing = false;

	std::vector<KeyedListen> missing;
	status_t found = fJournal.FindUnrecorded(log, &missing, &why);
	if (found != B_OK) {
		fProgram.Error("%s", why.c_str());
		return found;
	}
	// The listens already waiting in memory keep their place (and whether
	// they were sent).
	std::set<std::tuple<int64_t, std::string, int>> waiting;
	// The journal does not hold these yet, so FindUnrecorded can name them again on a later pass;
	// without this set they would be queued twice.
	for (const KeyedListen& keyed : fUnwritten)
		waiting.emplace(keyed.listen.date, listen_text(keyed.listen), keyed.occurrence);
	size_t fresh = 0;
	int64_t clock = static_cast<int64_t>(time(nullptr));
	for (KeyedListen& keyed : missing) {
		if (waiting.count({keyed.listen.date, listen_text(keyed.listen), keyed.occurrence}) > 0)
			continue;
		// Kept like any other (it hides nothing logged after it), said once.
		if (keyed.listen.date > clock + kAhead && !fSaidAhead) {
			fSaidAhead = true;
			fProgram.Error("the song log has a listen dated %lld, more than an hour ahead of this "
						   "machine's clock (%lld); it is kept, and a service may refuse it",
				static_cast<long long>(keyed.listen.date), static_cast<long long>(clock));
		}
		fUnwritten.push_back(std::move(keyed));
		fresh++;
	}
	// Zero on the first pass, which makes next_poll_delay return the plain interval. Failed passes
	// leave fLastPoll alone, so the time runs from the last log that was compared.
	double elapsed = fLastPoll < 0 ? 0 : now - fLastPoll;
	fLastPoll = now;
	fNextPoll = now
		+ listens::next_poll_delay(fInterval, elapsed, static_cast<int>(log.size()),
			static_cast<int>(fresh));
	return _Write();
}

status_t Recorder::_Write()
{
	std::vector<QueuedListen> recorded;
	std::string why;
	status_t result = fJournal.RecordKeyed(fUnwritten, fService, &recorded, &why);
	if (result == B_OK) {
		if (fWriteFailing)
			fProgram.Error("%s can be written again: the %zu listens that waited in memory are "
						   "recorded",
				fJournal.Path().c_str(), fUnwritten.size());
		fWriteFailing = false;
		fUnwritten.clear();
		return B_OK;
	}
	// A lasting failure is said when it begins, a damaged journal on every try.
	if (!fWriteFailing || result == B_BAD_DATA)
		fProgram.Error("%s; %zu listens wait in memory until they can be written%s", why.c_str(),
			fUnwritten.size(), fService.empty() ? "" : " (and are sent meanwhile)");
	fWriteFailing = true;
	return result;
}

std::vector<KeyedListen*> Recorder::Unsent(size_t count)
{
	// The pointers lead into fUnwritten and hold only until the next Poll, which may grow or clear
	// it.
	std::vector<KeyedListen*> unsent;
	for (KeyedListen& keyed : fUnwritten)
		if (!keyed.sent && unsent.size() < count)
			unsent.push_back(&keyed);
	return unsent;
}

} // namespace listens
