// Hands one batch of listens to the service: POST /1/submit-listens with the
// token in "Authorization: Token ...", through libcurl, and sorts the answer
// into what the caller does next. The token goes into the request header and
// nowhere else: no verbose output is switched on and no reason quotes it.
// Thread rule: one thread at a time; the stop flag may be set from anywhere
// (a signal handler) and abandons the request in flight.
#pragma once

#include <atomic>
#include <string>

namespace listens {

struct SubmitAnswer {
	enum class Kind {
		kAccepted,
		kTryLater, // no connection, a time-out or a 5xx: back off
		kRateLimited, // 429: wait `waitSeconds` when the service said how long
		kUnauthorized, // 401: the token is wrong
		kRefused, // 400: the listens are malformed; `reason` says why
		kStopped, // abandoned for Stop()
	};
	Kind kind = Kind::kTryLater;
	double waitSeconds = -1; // from X-RateLimit-Reset-In or Retry-After
	std::string reason; // plain words for a log line
};

class Submitter {
public:
	// `url` is the service's root (https://api.listenbrainz.org); the whole
	// exchange of one batch may take at most `timeoutSeconds`.
	Submitter(std::string url, long timeoutSeconds, const std::atomic<bool>& stop);

	SubmitAnswer Submit(const std::string& token, const std::string& document);

private:
	std::string fEndpoint;
	long fTimeout;
	const std::atomic<bool>& fStop;
};

} // namespace listens
