/*
 * Works out waits and batch sizes from what was seen before, with no clock of its own: callers
 * pass in the time. next_poll_delay and service_wait are pure functions, the latter reading its
 * text as a number or as an HTTP date. Backoff counts failures in a row until Reset, and
 * BatchSizer moves its size on the reports given to TooLarge and Accepted.
 */
#include "Schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace listens {

namespace {

constexpr double kShortestPoll = 1;
constexpr double kFirstBackoff = 1;
constexpr double kLongestBackoff = 300;

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

// "30" or "0.25": digits, and perhaps a point and more digits.
double decimal_seconds(std::string_view text)
{
	size_t i = 0;
	while (i < text.size() && is_digit(text[i]))
		i++;
	size_t whole = i;
	if (whole == 0)
		return -1;
	if (i < text.size() && text[i] == '.') {
		i++;
		size_t fraction = i;
		while (i < text.size() && is_digit(text[i]))
			i++;
		if (i == fraction)
			return -1;
	}
	// Anything left over, such as the "e3" of "1e3", makes the whole text unusable.
	if (i != text.size())
		return -1;
	// More than ten digits before the point is far beyond the cap anyway.
	if (whole > 10)
		return kLongestServiceWait;
	double seconds = strtod(std::string(text).c_str(), nullptr);
	if (!std::isfinite(seconds) || seconds < 0)
		return -1;
	return std::min(seconds, kLongestServiceWait);
}

int number(std::string_view text, size_t at, size_t digits)
{
	// Returns -1 for a short text or a character that is no digit, which the range checks of the
	// caller then refuse.
	if (at + digits > text.size())
		return -1;
	int value = 0;
	for (size_t i = at; i < at + digits; i++) {
		if (!is_digit(text[i]))
			return -1;
		value = value * 10 + (text[i] - '0');
	}
	return value;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int month, int day)
{
	// The year is taken to start in March, so a leap day comes last. For 1970-01-01 the year
	// becomes 1969, the era 4, the year of the era 369 and the day of the year 306; that is 584388
	// + 135080 - 719468 = 0.
	year -= month <= 2 ? 1 : 0;
	int64_t era = (year >= 0 ? year : year - 399) / 400;
	int64_t yearOfEra = year - era * 400;
	int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
	int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
	return era * 146097 + dayOfEra - 719468;
}

// An IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT" (RFC 9110 5.6.7), as
// seconds since 1970; false for anything else.
bool imf_fixdate(std::string_view text, int64_t* seconds)
{
	static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
	static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
		"Aug", "Sep", "Oct", "Nov", "Dec"};
	// 0         1         2
	// 01234567890123456789012345678
	// Sun, 06 Nov 1994 08:49:37 GMT
	if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' '
		|| text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
		return false;
	// The day name must be a known one but is not compared with the date.
	if (std::none_of(std::begin(kDays), std::end(kDays),
			[&](const char* day) { return text.substr(0, 3) == day; }))
		return false;
	int month = 0;
	while (month < 12 && text.substr(8, 3) != kMonths[month])
		month++;
	int day = number(text, 5, 2), year = number(text, 12, 4), hour = number(text, 17, 2),
		minute = number(text, 20, 2), second = number(text, 23, 2);
	// Second 60 is let through for a leap second.
	if (month == 12 || day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 || minute < 0
		|| minute > 59 || second < 0 || second > 60)
		return false;
	*seconds = days_from_civil(year, month + 1, day) * 86400 + hour * 3600 + minute * 60 + second;
	return true;
}

} // namespace

double next_poll_delay(double interval, double elapsed, int logSize, int fresh)
{
	if (fresh <= 0 || logSize <= 0 || elapsed <= 0)
		return interval;
	// With an interval of 30, a log of 20 songs and 15 new ones in 30 seconds, the turnover is 40
	// seconds and the next poll comes after 20.
	double turnover = elapsed * logSize / fresh;
	// The lower bound gives way to an interval under a second, as std::clamp needs its bounds in
	// order.
	return std::clamp(turnover / 2, std::min(kShortestPoll, interval), interval);
}

double service_wait(std::string_view text, time_t now)
{
	while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
		text.remove_prefix(1);
	while (!text.empty() && strchr(" \t\r\n", text.back()) != nullptr)
		text.remove_suffix(1);
	// The first character decides: a number starts with a digit, an HTTP date with a letter.
	if (!text.empty() && is_digit(text.front()))
		return decimal_seconds(text);
	int64_t date = 0;
	if (!imf_fixdate(text, &date))
		return -1;
	if (date <= now)
		return 0;
	return static_cast<double>(std::min<int64_t>(date - now, kLongestServiceWait));
}

double Backoff::Next()
{
	// Failures in a row give 1, 2, 4 and so on to 256, then 300. The exponent stops at 16 so that
	// the power stays small.
	double wait = kFirstBackoff * std::pow(2.0, std::min(fFailures, 16));
	fFailures++;
	return std::min(wait, kLongestBackoff);
}

double Backoff::After(double asked)
{
	// Next also counts this failure, so After must not be paired with a Next of the caller's. On
	// the third failure the floor is 4: asked 10 gives 10, asked 1 gives 4.
	double floor = Next();
	// Written as a negation so that a NaN also falls back to the floor.
	if (!(asked >= 0))
		return floor;
	return std::max(std::min(asked, kLongestServiceWait), floor);
}

BatchSizer::BatchSizer(size_t most)
	: fMost(std::max<size_t>(most, 1)),
	  fSize(fMost)
{
}

void BatchSizer::TooLarge(size_t size)
{
	size = std::clamp<size_t>(size, 1, fMost);
	fRefused = fRefused == 0 ? size : std::min(fRefused, size);
	// With a most of 100, a refusal at 100 leaves 50, and a refusal at 1 stays at 1.
	fSize = std::max<size_t>(1, std::min(fSize, size) / 2);
	fStreak = 0;
}

void BatchSizer::Accepted(size_t size)
{
	if (size < fSize)
		return;
	if (fRefused != 0 && size >= fRefused)
		fRefused = 0; // what was too large is taken now
	if (fSize >= fMost)
		return;
	size_t next = std::min(fMost, fSize * 2);
	// After a refusal at 100 the size is 50 and doubling would reach 100 again, so 64 full batches
	// are needed instead of 8.
	bool probe = fRefused != 0 && next >= fRefused;
	if (++fStreak < (probe ? kProbeAfter : kGrowAfter))
		return;
	fSize = next;
	fStreak = 0;
}

} // namespace listens
