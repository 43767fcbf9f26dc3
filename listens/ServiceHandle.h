#pragma once

// One curl easy handle for a listening service's API, kept for every request
// of a submitter so that its connection stays alive between batches, with
// the options that keep a token where it belongs: http and https only, no
// redirect followed, bounded in time, no signals.
// Thread rule: plain function; the handle is its caller's, one thread at a time.

#include <atomic>
#include <cstddef>
#include <string>

typedef void CURL;

namespace listens {

// Where a handle keeps the service's answer: its first `limit` bytes, read
// on the thread that performs the request; the request ends early once
// `stop` is set (from any thread).
struct ServiceAnswer {
	ServiceAnswer(size_t limit, const std::atomic<bool>& stop)
		: limit(limit),
		  stop(stop)
	{
	}

	std::string body;
	const size_t limit;
	const std::atomic<bool>& stop;
};

// A handle that POSTs to `endpoint` within `timeout` seconds, keeping the
// answer in `answer` and libcurl's words for a failure in `errorBuffer`
// (CURL_ERROR_SIZE bytes), or null when libcurl could make none.
CURL* make_service_handle(const std::string& endpoint, long timeout, char* errorBuffer,
	ServiceAnswer* answer);

} // namespace listens
