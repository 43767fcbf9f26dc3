#pragma once

// What the page, the JSON form and the text lines all say about a report,
// worked out once: relative and exact times, sizes in GiB, durations, counts
// with thousands grouped, and the songs counted per hour or per day.
//
// Thread rule: plain functions; safe from any thread.

#include <Report.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace page {

// The dates a page works with: from 1970 up to the end of the year 9999,
// the span of the ISO 8601 form. A document's date outside it (a damaged
// record, INT64_MAX) is shown as kDateOutOfRange and never computed with:
// the functions below give that text for it, and the chart leaves it out.
inline constexpr int64_t kLastDate = 253402300799; // 9999-12-31T23:59:59Z
bool date_in_range(int64_t seconds);
inline constexpr char kDateOutOfRange[] = "date out of range";

// "3 minutes ago", "1 hour ago", "just now"; a time after `now` (another
// machine's clock) reads "just now" too.
std::string relative_time(int64_t then, int64_t now);
// The short form for a terminal: "3 min ago", "2 h ago".
std::string short_relative_time(int64_t then, int64_t now);
// ISO 8601 in UTC: "2026-12-25T02:58:51Z".
std::string iso_time(int64_t seconds);
// The local time for people: "2026-12-25 03:58".
std::string local_time(int64_t seconds);
// "2 days, 3 hours, 5 minutes"; "0 minutes" under a minute.
std::string duration_text(uint64_t seconds);
// Bytes in GiB with one decimal: "1.4".
std::string gibibytes(uint64_t bytes);
// "1,234".
std::string grouped(uint64_t count);

// What a song is called: its title, or its file name when it has no
// attributes (or an empty title).
std::string song_name(const report::Song& song);

// Songs counted per hour, or per day when the log spans more than two days;
// at most kMaxDays days, the newest, and at least kMinHours hours. Bins run
// oldest first, in local time. Songs dated out of range are counted apart.
struct Chart {
	static constexpr size_t kMaxDays = 31;
	static constexpr size_t kMinHours = 12;

	struct Bin {
		int64_t start = 0; // seconds since 1970
		size_t count = 0;
	};

	bool perDay = false;
	std::vector<Bin> bins;
	size_t left = 0; // songs older than the first bin
	size_t outOfRange = 0; // songs whose date is out of range

	size_t Largest() const;
	// "14:00" or "24 Dec": the label of a bin.
	std::string Label(const Bin& bin) const;
	// One sentence that says what the picture shows.
	std::string Summary() const;
};

// Empty bins when no song has a date in range.
Chart count_songs(const std::vector<report::Song>& songs);

} // namespace page
