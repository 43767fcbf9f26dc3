/*
 * Sends one batch of listens as a single blocking libcurl POST and turns the outcome into a
 * SubmitAnswer. For the length of that call an Exchange on the stack links Submit with the libcurl
 * callbacks: they fill in the body and the wait times, and read the stop flag through it. Submit
 * looks at the transport result first, then at the HTTP status, and retries nothing itself. An
 * answer starts as kTryLater, so an outcome that no branch sorts stays worth another try.
 */
#include "Submitter.h"

#include "ListenJson.h"

#include <curl/curl.h>

#include <cstdlib>
#include <strings.h>

namespace listens {

namespace {

constexpr size_t kAnswerLimit = 64 * 1024;
constexpr long kConnectTimeout = 10;

struct Exchange {
	std::string body;
	double resetIn = -1;
	double retryAfter = -1;
	const std::atomic<bool>* stopped = nullptr;
};

// Stores at most kAnswerLimit bytes but reports the whole chunk as taken, because libcurl fails
// the transfer when a write callback returns a smaller count. With 60000 bytes held, a chunk of
// 16384 adds 5536 and the rest is dropped.
size_t KeepBody(char* data, size_t size, size_t count, void* context)
{
	auto* exchange = static_cast<Exchange*>(context);
	size_t bytes = size * count;
	if (exchange->body.size() < kAnswerLimit)
		exchange->body.append(data, std::min(bytes, kAnswerLimit - exchange->body.size()));
	return bytes;
}

// "Name: value" when the line is that header.
bool HeaderValue(const std::string& line, const char* name, double* value)
{
	// For "Retry-After: 30" the length is 11, the colon sits at index 11 and strtod reads from
	// index 12, skipping the space. The size check keeps line[length] inside the line. A date
	// instead of a number gives strtod nothing to read, so `value` keeps its -1.
	size_t length = strlen(name);
	if (line.size() <= length || strncasecmp(line.c_str(), name, length) != 0
		|| line[length] != ':')
		return false;
	char* end = nullptr;
	double number = strtod(line.c_str() + length + 1, &end);
	if (end == line.c_str() + length + 1 || number < 0)
		return false;
	*value = number;
	return true;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* context)
{
	auto* exchange = static_cast<Exchange*>(context);
	// libcurl passes a header line without a terminating null, and HeaderValue needs one for its C
	// string calls.
	std::string line(data, size * count);
	HeaderValue(line, "X-RateLimit-Reset-In", &exchange->resetIn);
	HeaderValue(line, "Retry-After", &exchange->retryAfter);
	return size * count;
}

int CheckStop(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
	// A nonzero return makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK, which Submit
	// reports as kStopped.
	return static_cast<Exchange*>(context)->stopped->load() ? 1 : 0;
}

// The service's own words for a refusal: the "error" of its JSON answer.
std::string ServiceReason(long status, const std::string& body)
{
	nlohmann::json answer = ParseJson(body);
	std::string reason = "HTTP " + std::to_string(status);
	if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
		reason += ": " + answer["error"].get<std::string>();
	return reason;
}

} // namespace

Submitter::Submitter(std::string url, long timeoutSeconds, const std::atomic<bool>& stop)
	: fEndpoint(std::move(url)),
	  fTimeout(timeoutSeconds),
	  fStop(stop)
{
	// Trailing slashes go first, so a root with or without them gives the same endpoint with one
	// slash before the 1.
	while (!fEndpoint.empty() && fEndpoint.back() == '/')
		fEndpoint.pop_back();
	fEndpoint += "/1/submit-listens";
}

SubmitAnswer Submitter::Submit(const std::string& token, const std::string& document)
{
	SubmitAnswer answer;
	CURL* curl = curl_easy_init();
	if (curl == nullptr) {
		answer.reason = "libcurl could not start a request";
		return answer;
	}
	Exchange exchange;
	exchange.stopped = &fStop;
	std::string authorization = "Authorization: Token " + token;
	curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
	headers = curl_slist_append(headers, "Content-Type: application/json");
	char error[CURL_ERROR_SIZE] = "";
	curl_easy_setopt(curl, CURLOPT_URL, fEndpoint.c_str());
	curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
	// libcurl does not copy this body, so `document` must stay unchanged until the transfer ends.
	curl_easy_setopt(curl, CURLOPT_POSTFIELDS, document.c_str());
	curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(document.size()));
	curl_easy_setopt(curl, CURLOPT_USERAGENT, "overhear-listens/" OVERHEAR_VERSION);
	// A total limit of 5 seconds also limits connecting to 5, while one of 30 leaves it at 10.
	curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(kConnectTimeout, fTimeout));
	curl_easy_setopt(curl, CURLOPT_TIMEOUT, fTimeout);
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
	curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
	curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
	// Without this, libcurl never calls CheckStop and a stop request would wait for the transfer
	// to end.
	curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
	curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckStop);
	curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);

	CURLcode result = curl_easy_perform(curl);
	long status = 0;
	curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
	curl_easy_cleanup(curl);
	curl_slist_free_all(headers);
	// The header's copy of the token is not left in freed memory.
	explicit_bzero(authorization.data(), authorization.size());

	if (result == CURLE_ABORTED_BY_CALLBACK) {
		answer.kind = SubmitAnswer::Kind::kStopped;
		return answer;
	}
	if (result != CURLE_OK) {
		answer.reason = error[0] != '\0' ? error : curl_easy_strerror(result);
		return answer;
	}
	if (status >= 200 && status < 300) {
		answer.kind = SubmitAnswer::Kind::kAccepted;
	} else if (status == 401) {
		answer.kind = SubmitAnswer::Kind::kUnauthorized;
	} else if (status == 429) {
		// The reset header wins when both were sent; when neither was, waitSeconds stays -1 and
		// the caller has to choose the wait.
		answer.kind = SubmitAnswer::Kind::kRateLimited;
		answer.waitSeconds = exchange.resetIn >= 0 ? exchange.resetIn : exchange.retryAfter;
	} else if (status == 400) {
		answer.kind = SubmitAnswer::Kind::kRefused;
	}
	answer.reason = ServiceReason(status, exchange.body);
	return answer;
}

} // namespace listens
