/*
 * Checks a service's root URL and exchanges requests with the service over one libcurl handle that
 * is kept between them. Submit and Validate take the same path: set up the handle, put the token
 * in the header list, perform, let _Failed sort the common outcomes, then settle what is
 * particular to the request. The answer's body, error text and wait headers live in members that
 * the next request overwrites. Between requests the handle rests on a POST to the submit endpoint,
 * and Validate has to bring it back there.
 */
#include "Submitter.h"

#include "ListenJson.h"
#include "ServiceHandle.h"
#include "Schedule.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <type_traits>

namespace listens {

namespace {

// The header writes 256 as a number because it does not include curl.h; libcurl may write up to
// CURL_ERROR_SIZE bytes there.
static_assert(CURL_ERROR_SIZE == 256, "Submitter::fError holds CURL_ERROR_SIZE bytes");
static_assert(std::is_same_v<curl_off_t, int64_t>, "the progress callback takes curl_off_t");

constexpr size_t kAnswerLimit = 64 * 1024;
constexpr char kAuthorization[] = "Authorization: Token ";

// The value of "Name: value" when the line is that header.
bool header_value(const char* data, size_t size, const char* name, std::string* value)
{
	// libcurl's header data is not null-terminated, so the size is checked before data[length] is
	// read. The value keeps its blanks and line end: "Retry-After: 30\r\n" gives " 30\r\n".
	size_t length = strlen(name);
	if (size <= length || strncasecmp(data, name, length) != 0 || data[length] != ':')
		return false;
	value->assign(data + length + 1, size - length - 1);
	return true;
}

// The service's own words for a refusal: the "error" of its JSON answer.
std::string service_reason(long status, const std::string& body)
{
	// A 400 with {"error": "bad"} gives "HTTP 400: bad"; a body without such a string gives the
	// status alone.
	nlohmann::json answer = parse_json(body);
	std::string reason = "HTTP " + std::to_string(status);
	if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
		reason += ": " + answer["error"].get<std::string>();
	return reason;
}

bool is_loopback(std::string host)
{
	if (strcasecmp(host.c_str(), "localhost") == 0 || strcasecmp(host.c_str(), "localhost.") == 0)
		return true;
	// A URL writes an IPv6 host in brackets, which inet_pton does not accept: "[::1]" becomes
	// "::1".
	if (host.size() > 2 && host.front() == '[' && host.back() == ']')
		host = host.substr(1, host.size() - 2);
	in_addr v4;
	if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
		return (ntohl(v4.s_addr) >> 24) == 127;
	in6_addr v6;
	if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
		if (IN6_IS_ADDR_LOOPBACK(&v6))
			return true;
		return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
	}
	return false;
}

// A part of a parsed URL, or "" when it has none.
std::string url_part(CURLU* url, CURLUPart part)
{
	char* text = nullptr;
	if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr)
		return "";
	// libcurl allocated the text, so it is copied and then given back with curl_free.
	std::string copy = text;
	curl_free(text);
	return copy;
}

} // namespace

status_t check_service_url(const std::string& url, bool insecure, bool* cleartext, std::string* why)
{
	*cleartext = false;
	// A query or a fragment would be cut off or posted to: the endpoint is
	// the root with /1/submit-listens after it.
	if (url.find('?') != std::string::npos) {
		*why = "--url " + url + " has a query ('?'); give the service's root, such as "
			"https://api.listenbrainz.org";
		return B_BAD_VALUE;
	}
	if (url.find('#') != std::string::npos) {
		*why = "--url " + url + " has a fragment ('#'); give the service's root, such as "
			"https://api.listenbrainz.org";
		return B_BAD_VALUE;
	}
	CURLU* parsed = curl_url();
	if (parsed == nullptr) {
		*why = "libcurl cannot read a URL";
		return B_NO_MEMORY;
	}
	// The flag lets an unknown scheme such as ftp parse, so that it gets the message naming the
	// scheme below instead of "is no URL".
	CURLUcode read = curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
	std::string scheme = read == CURLUE_OK ? url_part(parsed, CURLUPART_SCHEME) : "";
	std::string host = read == CURLUE_OK ? url_part(parsed, CURLUPART_HOST) : "";
	curl_url_cleanup(parsed);
	if (read != CURLUE_OK || scheme.empty()) {
		*why = "--url " + url + " is no URL; give the service's root, such as "
			"https://api.listenbrainz.org";
		return B_BAD_VALUE;
	}
	if (strcasecmp(scheme.c_str(), "https") != 0 && strcasecmp(scheme.c_str(), "http") != 0) {
		*why = "--url " + url + ": the service is reached by https (or http), not " + scheme;
		return B_BAD_VALUE;
	}
	if (host.empty()) {
		*why = "--url " + url + " names no host";
		return B_BAD_VALUE;
	}
	// `*cleartext` is set only for a URL that is let through; one turned down here leaves it
	// false.
	if (strcasecmp(scheme.c_str(), "http") == 0 && !is_loopback(host)) {
		if (!insecure) {
			*why = "--url " + url + " would send the token unencrypted to " + host
				+ "; use https, or give --insecure to allow it";
			return B_NOT_ALLOWED;
		}
		*cleartext = true;
	}
	return B_OK;
}

Submitter::Submitter(std::string url, long timeoutSeconds, const std::atomic<bool>& stop)
	: fEndpoint(std::move(url)),
	  fTimeout(timeoutSeconds),
	  fAnswer(kAnswerLimit, stop)
{
	while (!fEndpoint.empty() && fEndpoint.back() == '/')
		fEndpoint.pop_back();
	// Made first, while fEndpoint is still the bare root.
	fValidateEndpoint = fEndpoint + "/1/validate-token";
	fEndpoint += "/1/submit-listens";
}

Submitter::~Submitter()
{
	// The handle goes before the header list it refers to.
	if (fCurl != nullptr)
		curl_easy_cleanup(fCurl);
	_DropHeaders();
}

void Submitter::_DropHeaders()
{
	// The header's copy of the token is not left in freed memory.
	for (curl_slist* header = fHeaders; header != nullptr; header = header->next)
		explicit_bzero(header->data, strlen(header->data));
	curl_slist_free_all(fHeaders);
	fHeaders = nullptr;
}

// The options that stay the same for every request, set once.
bool Submitter::_SetUp()
{
	// After a failure fCurl stays null, so the next request tries the setup again. The handle
	// keeps pointers to fError, fAnswer and this object, which is why a Submitter must not be
	// copied or moved.
	if (fCurl != nullptr)
		return true;
	fCurl = make_service_handle(fEndpoint, fTimeout, fError, &fAnswer);
	if (fCurl == nullptr)
		return false;
	curl_easy_setopt(fCurl, CURLOPT_HEADERFUNCTION, _ReadHeader);
	curl_easy_setopt(fCurl, CURLOPT_HEADERDATA, this);
	return true;
}

// The header list, made again only when the token changed.
bool Submitter::_UseToken(const std::string& token)
{
	constexpr size_t kPrefix = sizeof kAuthorization - 1;
	// Compares the token already in the list, past the 21 characters of the prefix. This relies on
	// the authorization line being the first in the list.
	if (fHeaders != nullptr && strcmp(fHeaders->data + kPrefix, token.c_str()) == 0)
		return true;
	_DropHeaders();
	std::string authorization = kAuthorization + token;
	fHeaders = curl_slist_append(nullptr, authorization.c_str());
	// The list holds its own copy, so the local one is wiped at once.
	explicit_bzero(authorization.data(), authorization.size());
	// A batch goes at once, without waiting for "100 Continue".
	for (const char* line : {"Content-Type: application/json", "Expect:"}) {
		if (fHeaders == nullptr)
			break;
		// A failed append returns null and leaves the old list intact. That list is then dropped
		// whole, so no request goes out with only some of its headers.
		curl_slist* longer = curl_slist_append(fHeaders, line);
		if (longer == nullptr)
			_DropHeaders();
		else
			fHeaders = longer;
	}
	// Set even when the list is null: the handle would otherwise keep pointing to the list that
	// _DropHeaders freed.
	curl_easy_setopt(fCurl, CURLOPT_HTTPHEADER, fHeaders);
	return fHeaders != nullptr;
}

size_t Submitter::_ReadHeader(char* data, size_t size, size_t count, void* context)
{
	auto* submitter = static_cast<Submitter*>(context);
	size_t bytes = size * count;
	// A status line starts the headers of another answer (an interim one).
	if (bytes >= 5 && strncmp(data, "HTTP/", 5) == 0) {
		submitter->fResetIn.clear();
		submitter->fRetryAfter.clear();
	} else if (!header_value(data, bytes, "X-RateLimit-Reset-In", &submitter->fResetIn)) {
		header_value(data, bytes, "Retry-After", &submitter->fRetryAfter);
	}
	// Any other count would make libcurl abort the transfer.
	return bytes;
}

// One exchange on the kept handle; the answer's status in `*status`.
int Submitter::_Perform(long* status)
{
	// Cleared because the handle and its buffers are reused; a leftover error text or wait would
	// be taken for this request's.
	fAnswer.body.clear();
	fResetIn.clear();
	fRetryAfter.clear();
	fError[0] = '\0';
	CURLcode result = curl_easy_perform(fCurl);
	*status = 0;
	// Stays 0 when the exchange ended before any status line came.
	curl_easy_getinfo(fCurl, CURLINFO_RESPONSE_CODE, status);
	return result;
}

// What the exchange's result tells, beyond the answers particular to a request.
bool Submitter::_Failed(int result, long status, SubmitAnswer* answer)
{
	// Returns true for everything but a complete exchange with a 2xx status. Where no kind is set
	// it stays kTryLater, so a lost connection, a 5xx or a redirect means backing off.
	if (result == CURLE_ABORTED_BY_CALLBACK) {
		answer->kind = SubmitAnswer::Kind::kStopped;
		return true;
	}
	if (result != CURLE_OK) {
		answer->reason =
			fError[0] != '\0' ? fError : curl_easy_strerror(static_cast<CURLcode>(result));
		return true;
	}
	answer->status = status;
	if (status == 401) {
		answer->kind = SubmitAnswer::Kind::kUnauthorized;
	} else if (status == 429) {
		answer->kind = SubmitAnswer::Kind::kRateLimited;
		time_t now = time(nullptr);
		answer->waitSeconds = service_wait(fResetIn, now);
		// A negative wait means the first header gave nothing usable. When Retry-After gives
		// nothing either, the wait stays negative and the caller has to choose one.
		if (answer->waitSeconds < 0)
			answer->waitSeconds = service_wait(fRetryAfter, now);
	}
	// Set for a 2xx answer too, so an accepted batch carries a reason such as "HTTP 200".
	answer->reason = service_reason(status, fAnswer.body);
	return status < 200 || status >= 300;
}

SubmitAnswer Submitter::Submit(const std::string& token, const std::string& document)
{
	SubmitAnswer answer;
	if (!_SetUp() || !_UseToken(token)) {
		answer.reason = "libcurl could not start a request";
		return answer;
	}
	// libcurl keeps this pointer without copying the document, which must therefore stay unchanged
	// until _Perform returns. The explicit size spares it from measuring the text.
	curl_easy_setopt(fCurl, CURLOPT_POSTFIELDS, document.c_str());
	curl_easy_setopt(fCurl, CURLOPT_POSTFIELDSIZE_LARGE,
		static_cast<curl_off_t>(document.size()));
	long status = 0;
	int result = _Perform(&status);
	// The document is the caller's: no pointer to it outlives the call.
	curl_easy_setopt(fCurl, CURLOPT_POSTFIELDS, "");
	curl_easy_setopt(fCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));

	// 400 and 413 are judged here and not in _Failed, since they say something about a batch; for
	// Validate they remain kTryLater.
	if (_Failed(result, status, &answer)) {
		if (status == 400)
			answer.kind = SubmitAnswer::Kind::kRefused;
		else if (status == 413)
			answer.kind = SubmitAnswer::Kind::kTooLarge;
		return answer;
	}
	answer.kind = SubmitAnswer::Kind::kAccepted;
	return answer;
}

SubmitAnswer Submitter::Validate(const std::string& token, std::string* user)
{
	SubmitAnswer answer;
	if (!_SetUp() || !_UseToken(token)) {
		answer.reason = "libcurl could not start a request";
		return answer;
	}
	curl_easy_setopt(fCurl, CURLOPT_URL, fValidateEndpoint.c_str());
	curl_easy_setopt(fCurl, CURLOPT_HTTPGET, 1L);
	long status = 0;
	int result = _Perform(&status);
	// Put back before the answer is looked at, so that no early return leaves the handle on
	// validate-token. Submit sets no URL of its own.
	curl_easy_setopt(fCurl, CURLOPT_URL, fEndpoint.c_str());
	curl_easy_setopt(fCurl, CURLOPT_POST, 1L);
	if (_Failed(result, status, &answer))
		return answer;
	// The service answers 200 for a wrong token too, with "valid": false.
	nlohmann::json document = nlohmann::json::parse(fAnswer.body, nullptr, false);
	// A body that is not JSON parses to a discarded value, which is no object and ends here too.
	// The kind stays kTryLater: a 200 from some other page does not prove the token wrong.
	if (!document.is_object() || !document.contains("valid")
		|| !document["valid"].is_boolean()) {
		answer.reason = "its answer to validate-token is not the service's";
		return answer;
	}
	if (!document["valid"].get<bool>()) {
		answer.kind = SubmitAnswer::Kind::kUnauthorized;
		answer.reason = document.value("message", std::string("the token is not valid"));
		return answer;
	}
	answer.kind = SubmitAnswer::Kind::kAccepted;
	// Drops the "HTTP 200" that _Failed left.
	answer.reason.clear();
	// Without a user_name `*user` keeps what the caller put there, and the token still counts as
	// accepted.
	if (document.contains("user_name") && document["user_name"].is_string())
		*user = document["user_name"].get<std::string>();
	return answer;
}

} // namespace listens
