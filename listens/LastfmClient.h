#pragma once

// Speaks Last.fm's 2.0 API (which Libre.fm speaks too) for `submit` and
// `login`: signed calls POSTed form-encoded to the service's root, answered
// in JSON. One easy handle serves every call, so one connection is kept alive;
// only http and https are spoken and redirects are not followed. The API key,
// the shared secret and the session key go into the request body and nowhere
// else: no verbose output is switched on and no reason quotes them.
// Thread rule: one thread at a time; the stop flag may be set from anywhere
// (a signal handler) and abandons the call in flight.

#include "Listen.h"
#include "ServiceHandle.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef void CURL;

namespace listens {

// A call's parameters, kept sorted by name as the signature needs them.
typedef std::map<std::string, std::string> LastfmParameters;

// api_sig: the MD5, in hex, of every parameter but `format` and `callback`,
// sorted by name, each name followed by its value, then the shared secret.
std::string lastfm_signature(const LastfmParameters& parameters, const std::string& secret);
// The parameters as an application/x-www-form-urlencoded body.
std::string lastfm_form(const LastfmParameters& parameters);
// The parameters of track.scrobble for at most 50 listens.
LastfmParameters scrobble_parameters(const std::vector<Listen>& listens);

struct LastfmAnswer {
	enum class Kind {
		kDone,
		kTryLater, // no connection, a time-out, errors 11 and 16, another answer: back off
		kRateLimited, // error 29
		kSessionInvalid, // error 9: a new session is needed (`login`)
		kSuspended, // error 26: the API key is suspended
		kNotAuthorized, // error 14: the token is not approved yet
		kRefused, // another error of the API: `reason` says which
		kStopped, // abandoned for Stop()
	};
	Kind kind = Kind::kTryLater;
	int error = 0; // the API's error code; 0 without one
	std::string reason; // plain words for a log line
};

// What the service did with one listen of a scrobble.
struct ScrobbleResult {
	int ignoredCode = 0; // 0 when it was accepted
	std::string meaning; // of the ignored code, in plain words
};

// The plain words for an ignored code of track.scrobble.
std::string ignored_meaning(int code);

class LastfmClient {
public:
	// `url` is the service's root (https://ws.audioscrobbler.com/2.0), as
	// CheckServiceUrl accepts it; one call may take at most `timeoutSeconds`.
	LastfmClient(std::string url, long timeoutSeconds, const std::atomic<bool>& stop);
	~LastfmClient();
	LastfmClient(const LastfmClient&) = delete;
	LastfmClient& operator=(const LastfmClient&) = delete;

	// One signed call of `method`: api_key, method, api_sig and format are
	// added to `parameters`. `*document` is the answer when kDone.
	LastfmAnswer Call(const std::string& method, LastfmParameters parameters,
		const std::string& apiKey, const std::string& secret, std::string* document);
	// user.getInfo signed with the session key, which changes nothing: kDone
	// with the user's name when the service takes the session, and the
	// session's or the key's error (9, 26) when it does not.
	LastfmAnswer CheckSession(const std::string& apiKey, const std::string& secret,
		const std::string& session, std::string* user);
	// track.scrobble of at most 50 listens: `*results` holds one result per
	// listen, in order, when kDone.
	LastfmAnswer Scrobble(const std::vector<Listen>& listens, const std::string& apiKey,
		const std::string& secret, const std::string& session,
		std::vector<ScrobbleResult>* results);

private:
	bool _SetUp();

	std::string fEndpoint;
	long fTimeout;
	CURL* fCurl = nullptr;
	char fError[256] = ""; // CURL_ERROR_SIZE
	ServiceAnswer fAnswer;
};

} // namespace listens
