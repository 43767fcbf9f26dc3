#include "ServiceHandle.h"

#include <curl/curl.h>

#include <algorithm>

namespace listens {

namespace {

constexpr long kConnectTimeout = 10;

} // namespace

CURL* make_service_handle(const std::string& endpoint, long timeout, char* errorBuffer)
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
	curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
	curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
	return curl;
}

} // namespace listens
