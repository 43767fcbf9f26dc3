#pragma once

// Hands batches of listens to the service: POST /1/submit-listens with the
// token in "Authorization: Token ...", through libcurl, and sorts each answer
// into what the caller does next. One easy handle, its header list and its
// buffers serve every request, so one connection is kept alive across
// batches (libcurl opens another only when the service closed it). Only
// http and https are spoken, redirects included, and redirects are not
// followed. The token goes into the request header and nowhere else: no
// verbose output is switched on and no reason quotes it.
// Thread rule: one thread at a time; the stop flag may be set from anywhere
// (a signal handler) and abandons the request in flight.

#include "ServiceHandle.h"

#include <support/SupportDefs.h>

#include <atomic>
#include <cstdint>
#include <string>

typedef void CURL;
struct curl_slist;

namespace listens {

struct SubmitAnswer {
	enum class Kind {
		kAccepted,
		kTryLater, // no connection, a time-out, a 5xx or another answer: back off
		kRateLimited, // 429: wait `waitSeconds` when the service said how long
		kUnauthorized, // 401: the token is wrong
		kRefused, // 400: the listens are malformed; `reason` says why
		kTooLarge, // 413: the batch is too large for the service
		kStopped, // abandoned for Stop()
	};
	Kind kind = Kind::kTryLater;
	// From X-RateLimit-Reset-In or else Retry-After, as ServiceWait reads
	// them (Schedule.h): -1 when neither asks for a usable wait.
	double waitSeconds = -1;
	long status = 0; // the HTTP status; 0 without an answer
	std::string reason; // plain words for a log line
};

// Whether `url` may be the service's root: http or https, a host, no query
// and no fragment, and https unless the host is a loopback address
// (localhost, 127.0.0.0/8, ::1) or `insecure` allows the token to travel
// unencrypted. `*cleartext` tells whether the token would go unencrypted to
// another host. When not, a plain line in `why` and B_BAD_VALUE, or
// B_NOT_ALLOWED for a token that would go unencrypted.
status_t check_service_url(const std::string& url, bool insecure, bool* cleartext,
	std::string* why);

class Submitter {
public:
	// `url` is the service's root (https://api.listenbrainz.org), as
	// check_service_url accepts it; the whole exchange of one batch may take at
	// most `timeoutSeconds`.
	Submitter(std::string url, long timeoutSeconds, const std::atomic<bool>& stop);
	~Submitter();
	Submitter(const Submitter&) = delete;
	Submitter& operator=(const Submitter&) = delete;

	SubmitAnswer Submit(const std::string& token, const std::string& document);
	// GET /1/validate-token: kAccepted with the user's name when the
	// service knows the token, kUnauthorized when it does not.
	SubmitAnswer Validate(const std::string& token, std::string* user);

private:
	// libcurl's header callback; `context` is the Submitter.
	static size_t _ReadHeader(char* data, size_t size, size_t count, void* context);

	bool _SetUp();
	// libcurl's CURLcode, as an int since its enum has no name to declare.
	int _Perform(long* status);
	bool _Failed(int result, long status, SubmitAnswer* answer);
	bool _UseToken(const std::string& token);
	void _DropHeaders();

	std::string fEndpoint;
	std::string fValidateEndpoint;
	long fTimeout;
	CURL* fCurl = nullptr;
	curl_slist* fHeaders = nullptr;
	char fError[256] = ""; // CURL_ERROR_SIZE
	// The answer being read, kept between requests for its buffers.
	ServiceAnswer fAnswer;
	std::string fResetIn;
	std::string fRetryAfter;
};

} // namespace listens
