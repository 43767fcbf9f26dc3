/*
 * Builds the curl handle and supplies its two callbacks, which libcurl runs during a request with
 * the same ServiceAnswer: one fills the body, the other reads the stop flag.
 */
#include "ServiceHandle.h"

#include <curl/curl.h>

#include <algorithm>

namespace listens {

namespace {

constexpr long kConnectTimeout = 10;

// Appends only, so body must be emptied before the handle's next request.
size_t keep_answer(char* data, size_t size, size_t count, void* context)
{
	auto* answer = static_cast<ServiceAnswer*>(context);
	size_t bytes = size * count;
	// Bytes past the limit are dropped yet reported as taken, because libcurl fails a transfer
	// whose callback returns less than it got. With limit 100 and 90 kept, a chunk of 30 adds 10
	// and returns 30.
	if (answer->body.size() < answer->limit)
		answer->body.append(data, std::min(bytes, answer->limit - answer->body.size()));
	return bytes;
}

int check_stop(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
	// Nonzero makes libcurl abort the transfer.
	return static_cast<ServiceAnswer*>(context)->stop.load() ? 1 : 0;
}

} // namespace

CURL* make_service_handle(const std::string& endpoint, long timeout, char* errorBuffer,
	ServiceAnswer* answer)
{
	CURL* curl = curl_easy_init();
	if (curl == nullptr)
		return nullptr;
	curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
	curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
	curl_easy_setopt(curl, CURLOPT_POST, 1L);
	curl_easy_setopt(curl, CURLOPT_USERAGENT, "overhear-listens/" OVERHEAR_VERSION);
	curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(kConnectTimeout, timeout));
	curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
	// libcurl stores this pointer and the answer's without copying, so both must outlive the
	// handle's requests.
	curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
	// Progress is off by default, and check_stop would then never be called.
	curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_answer);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer);
	curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_stop);
	curl_easy_setopt(curl, CURLOPT_XFERINFODATA, answer);
	return curl;
}

} // namespace listens
