#pragma once

// The stretch of time the statistics cover, in whole UTC days: named
// relative to now (the last 7, 30 or 365 days, today included), a calendar
// year or month, or every listen the journal holds.
//
// Thread rule: plain values and functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace page::stats {

inline constexpr int64_t kDay = 86400;

struct Period {
	enum class Kind { kWeek, kMonth, kLastYear, kAll, kYear, kCalendarMonth };

	Kind kind = Kind::kAll;
	std::string name; // as given: "week", "all", "2026", "2026-03"
	int64_t since = 0; // seconds since 1970, the first second, at midnight UTC
	int64_t until = 0; // the first second after it, at midnight UTC
	int year = 0; // kYear and kCalendarMonth

	bool IsYear() const { return kind == Kind::kYear; }
	// "the last 7 days", "2026", "March 2026", "all time".
	std::string Describe() const;
};

// The period `text` names at `now`; nothing for a text that names none.
// `all` runs from 1970 to the end of today; the caller narrows it to the
// journal's first listen.
std::optional<Period> parse_period(const std::string& text, int64_t now);

// "2026-03-04", the UTC day of `seconds`.
std::string day_name(int64_t seconds);
// "2026-03", the UTC month of `seconds`.
std::string month_name(int64_t seconds);
// The start of the UTC day, month or year of `seconds`.
int64_t start_of_day(int64_t seconds);
int64_t start_of_month(int64_t seconds);
int64_t start_of_next_month(int64_t seconds);
int64_t start_of_year(int year);
int year_of(int64_t seconds);
// 0 for Monday to 6 for Sunday.
int weekday_of(int64_t seconds);

} // namespace page::stats
