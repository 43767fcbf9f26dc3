// Periods in whole UTC days; see StatsPeriod.h.

#include "StatsPeriod.h"

#include <chrono>
#include <cstdio>
#include <regex>

namespace page::stats {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Turns a period's name into a half-open range of seconds, from the midnight that starts it to the
// midnight after it, and converts between seconds and UTC dates. Everything passes through civil()
// and date_seconds(), so the calendar rules, leap years included, are left to std::chrono. The
// functions keep no state between calls, and the current time is passed in by the caller.
constexpr int kFirstYear = 1970, kLastYear = 9999;

year_month_day civil(int64_t seconds)
{
	// Division truncates toward zero, so a negative remainder takes one day more: second -1 gives
	// day -1, 1969-12-31, rather than 1970-01-01.
	return year_month_day(sys_days(days(seconds / kDay - (seconds % kDay < 0 ? 1 : 0))));
}

int64_t date_seconds(const year_month_day& date)
{
	return static_cast<int64_t>(sys_days(date).time_since_epoch().count()) * kDay;
}

const char* const kMonthNames[] = {"January", "February", "March", "April", "May", "June",
	"July", "August", "September", "October", "November", "December"};

} // namespace

std::string Period::Describe() const
{
	switch (kind) {
		case Kind::kWeek:
			return "the last 7 days";
		case Kind::kMonth:
			return "the last 30 days";
		case Kind::kLastYear:
			return "the last 365 days";
		case Kind::kAll:
			return "all time";
		case Kind::kYear:
			return std::to_string(year);
		case Kind::kCalendarMonth: {
			// A Period stores no month number, so it is read back from the range's first day.
			const unsigned month = static_cast<unsigned>(civil(since).month());
			return std::string(kMonthNames[month - 1]) + " " + std::to_string(year);
		}
	}
	return name;
}

std::optional<Period> parse_period(const std::string& text, int64_t now)
{
	Period period;
	period.name = text;
	// The end is the coming midnight, so all of today falls inside the range.
	const int64_t tomorrow = start_of_day(now) + kDay;
	auto last = [&](Period::Kind kind, int64_t count) {
		period.kind = kind;
		period.until = tomorrow;
		// On 2026-03-04, "week" ends at 2026-03-05 and starts at 2026-02-26: seven days with today
		// as the last.
		period.since = tomorrow - count * kDay;
		return period;
	};
	if (text == "week")
		return last(Period::Kind::kWeek, 7);
	if (text == "month")
		return last(Period::Kind::kMonth, 30);
	if (text == "year")
		return last(Period::Kind::kLastYear, 365);
	if (text == "all") {
		period.kind = Period::Kind::kAll;
		period.since = 0;
		period.until = tomorrow;
		return period;
	}
	// The whole text must match, so "2026-3" and "2026-03-04" are refused. Group 3 is the month's
	// digits without the dash.
	static const std::regex kYearMonth("([0-9]{4})(-([0-9]{2}))?");
	std::smatch match;
	if (!std::regex_match(text, match, kYearMonth))
		return std::nullopt;
	const int year = std::stoi(match[1].str());
	if (year < kFirstYear || year > kLastYear)
		return std::nullopt;
	period.year = year;
	if (!match[3].matched) {
		period.kind = Period::Kind::kYear;
		period.since = start_of_year(year);
		period.until = start_of_year(year + 1);
		return period;
	}
	const int month = std::stoi(match[3].str());
	if (month < 1 || month > 12)
		return std::nullopt;
	period.kind = Period::Kind::kCalendarMonth;
	period.since = date_seconds(std::chrono::year(year) / month / 1);
	period.until = start_of_next_month(period.since);
	return period;
}

std::string day_name(int64_t seconds)
{
	const year_month_day date = civil(seconds);
	char text[16];
	snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
		static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
	return text;
}

std::string month_name(int64_t seconds)
{
	return day_name(seconds).substr(0, 7);
}

int64_t start_of_day(int64_t seconds)
{
	return date_seconds(civil(seconds));
}

int64_t start_of_month(int64_t seconds)
{
	const year_month_day date = civil(seconds);
	return date_seconds(date.year() / date.month() / 1);
}

int64_t start_of_next_month(int64_t seconds)
{
	const year_month_day date = civil(seconds);
	// Adds the month to the first day, which each month has; from January 31 the sum would be an
	// invalid February 31. December carries into the next year.
	return date_seconds((date.year() / date.month() / 1) + std::chrono::months(1));
}

int64_t start_of_year(int year)
{
	return date_seconds(std::chrono::year(year) / 1 / 1);
}

int year_of(int64_t seconds)
{
	return static_cast<int>(civil(seconds).year());
}

int weekday_of(int64_t seconds)
{
	// 1970-01-01 was a Thursday.
	const int64_t day = start_of_day(seconds) / kDay;
	// Day 0 gives 3, Thursday. The second remainder serves days before 1970: day -4 gives -1, then
	// 6, Sunday.
	return static_cast<int>(((day + 3) % 7 + 7) % 7);
}

} // namespace page::stats
