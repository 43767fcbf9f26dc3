#pragma once

// One curl easy handle for a listening service's API, kept for every request
// of a submitter so that its connection stays alive between batches, with
// the options that keep a token where it belongs: http and https only, no
// redirect followed, bounded in time, no signals.
// Thread rule: plain function; the handle is its caller's, one thread at a time.

#include <string>

typedef void CURL;

namespace listens {

// A handle that POSTs to `endpoint` within `timeout` seconds, writing
// libcurl's words for a failure into `errorBuffer` (CURL_ERROR_SIZE bytes),
// or null when libcurl could make none. The caller sets where the answer goes.
CURL* make_service_handle(const std::string& endpoint, long timeout, char* errorBuffer);

} // namespace listens
