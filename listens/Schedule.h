#pragma once

// When to ask for the report again, how long to wait after a failed
// submission, and how many listens the next submission carries.
// Thread rule: one thread at a time.

#include <cstddef>
#include <ctime>
#include <string_view>

namespace listens {

// The next poll comes after the interval, or sooner when the log turns over
// faster: a log of `logSize` songs that took in `fresh` new ones in
// `elapsed` seconds is replaced whole in logSize * elapsed / fresh seconds
// (if it is full), and the tool asks again within half that, never more
// often than once a second. A report of nothing but new songs may already
// have lost some, and the next one comes after half the time it took.
double next_poll_delay(double interval, double elapsed, int logSize, int fresh);

// The longest wait a service may ask for: an hour. Longer is taken as an hour.
constexpr double kLongestServiceWait = 3600;

// The wait a `Retry-After` or `X-RateLimit-Reset-In` header asks for, in
// seconds, or -1 when the text asks for nothing usable. A number is digits
// with an optional fraction ("30", "0.5"); an HTTP date (IMF-fixdate,
// "Sun, 06 Nov 1994 08:49:37 GMT") counts from `now`, a date past being 0.
// Anything else (a sign, an exponent, "inf", "nan", the obsolete date forms,
// garbage) is -1. What is asked beyond kLongestServiceWait is that long.
// Blanks around the value are ignored.
double service_wait(std::string_view text, time_t now);

// Doubles from one second up to five minutes on each failure in a row.
class Backoff {
public:
	double Next();
	// The wait after a rate limit: what the service asked for (`asked`, from
	// service_wait; below 0 when it said nothing usable), but never less than
	// the back-off, so that a wait is a second at least and rate limits in a
	// row wait longer each time.
	double After(double asked);
	void Reset() { fFailures = 0; }

private:
	int fFailures = 0;
};

// How many listens the next submission carries. It starts at `most`
// (--batch-size). A batch the service found too large (413) halves it, down
// to one. After kGrowAfter full batches in a row taken at one size it
// doubles, never above `most`; a size the service refused before is tried
// again only after kProbeAfter batches in a row.
class BatchSizer {
public:
	static constexpr int kGrowAfter = 8;
	static constexpr int kProbeAfter = 64;

	explicit BatchSizer(size_t most);

	size_t Next() const { return fSize; }
	// A batch of `size` listens was refused as too large.
	void TooLarge(size_t size);
	// A batch of `size` listens was taken (a short batch, the end of the
	// queue, says nothing about what the service takes).
	void Accepted(size_t size);

private:
	size_t fMost;
	size_t fSize;
	size_t fRefused = 0; // the smallest size refused since, 0 for none
	int fStreak = 0;
};

} // namespace listens
