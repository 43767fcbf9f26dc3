/*
 * Computes waiting times in seconds from its arguments and a failure count, without reading a
 * clock or sleeping.
 */
#include "Schedule.h"

#include <algorithm>
#include <cmath>

namespace listens {

namespace {

constexpr double kShortestPoll = 1;
constexpr double kFirstBackoff = 1;
constexpr double kLongestBackoff = 300;

} // namespace

double NextPoll(double interval, double elapsed, int logSize, int fresh)
{
	if (fresh <= 0 || logSize <= 0 || elapsed <= 0)
		return interval;
	// With 100 songs and 20 new ones in 60 seconds the turnover is 300 seconds, so the next poll
	// comes after 150, or after the interval if that is shorter.
	double turnover = elapsed * logSize / fresh;
	// std::min keeps the lower bound from passing the upper one when the interval is under a
	// second, which std::clamp does not allow.
	return std::clamp(turnover / 2, std::min(kShortestPoll, interval), interval);
}

double Backoff::Next()
{
	// The waits run 1, 2, 4 up to 256 and then stay at 300; the cap on the exponent keeps the
	// power small.
	double wait = kFirstBackoff * std::pow(2.0, std::min(fFailures, 16));
	fFailures++;
	return std::min(wait, kLongestBackoff);
}

} // namespace listens
