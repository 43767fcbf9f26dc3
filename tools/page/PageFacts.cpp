// Facts shared by every form of the report; see PageFacts.h.

#include "PageFacts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

namespace page {

namespace {

// Only exactly 1 takes the singular: "1 day", but "0 days".
std::string counted(uint64_t count, const char* one, const char* many)
{
	return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Checks the range before converting, so callers get the same words for any date that cannot be
// shown. The text must fit 64 bytes with its NUL, or strftime() returns 0 and the result is empty.
std::string format_time(int64_t seconds, const char* format, bool local)
{
	if (!date_in_range(seconds))
		return kDateOutOfRange;
	time_t value = static_cast<time_t>(seconds);
	struct tm parts = {};
	if ((local ? localtime_r(&value, &parts) : gmtime_r(&value, &parts)) == nullptr)
		return kDateOutOfRange;
	char text[64];
	size_t length = strftime(text, sizeof text, format, &parts);
	return std::string(text, length);
}

// Seconds to add to a UTC time to get the local one, near `at`.
int64_t local_offset(int64_t at)
{
	time_t value = static_cast<time_t>(at);
	struct tm parts = {};
	// tm_gmtoff is positive east of UTC. If the conversion fails, local time is taken to be UTC.
	return localtime_r(&value, &parts) != nullptr ? parts.tm_gmtoff : 0;
}

// C++ division rounds towards zero, which would merge the bins on both sides of zero. A time of 0
// at offset -18000 belongs to day -1, where plain division by 86400 gives 0.
int64_t floor_divide(int64_t value, int64_t by)
{
	int64_t quotient = value / by;
	return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

} // namespace

bool date_in_range(int64_t seconds)
{
	return seconds >= 0 && seconds <= kLastDate;
}

std::string relative_time(int64_t then, int64_t now)
{
	if (!date_in_range(then) || !date_in_range(now))
		return kDateOutOfRange;
	int64_t age = now - then;
	// A time later than `now` has a negative age and also reads "just now".
	if (age < 5)
		return "just now";
	if (age < 60)
		return counted(age, "second", "seconds") + " ago";
	// Units are cut, not rounded: 119 seconds is "1 minute ago".
	if (age < 3600)
		return counted(age / 60, "minute", "minutes") + " ago";
	if (age < 86400)
		return counted(age / 3600, "hour", "hours") + " ago";
	return counted(age / 86400, "day", "days") + " ago";
}

// Has the same limits as relative_time(), so both forms change unit at the same moment.
std::string short_relative_time(int64_t then, int64_t now)
{
	if (!date_in_range(then) || !date_in_range(now))
		return kDateOutOfRange;
	int64_t age = now - then;
	if (age < 5)
		return "just now";
	if (age < 60)
		return std::to_string(age) + " s ago";
	if (age < 3600)
		return std::to_string(age / 60) + " min ago";
	if (age < 86400)
		return std::to_string(age / 3600) + " h ago";
	return std::to_string(age / 86400) + " d ago";
}

std::string iso_time(int64_t seconds)
{
	// The Z in the format is plain text that claims UTC, so the local flag must stay false.
	return format_time(seconds, "%Y-%m-%dT%H:%M:%SZ", false);
}

std::string local_time(int64_t seconds)
{
	return format_time(seconds, "%Y-%m-%d %H:%M", true);
}

// 90061 seconds give "1 day, 1 hour, 1 minute". Seconds are dropped, so 59 reads "0 minutes". Once
// there are days the hours appear even when 0.
std::string duration_text(uint64_t seconds)
{
	uint64_t days = seconds / 86400;
	uint64_t hours = seconds % 86400 / 3600;
	uint64_t minutes = seconds % 3600 / 60;
	std::string text;
	if (days > 0)
		text = counted(days, "day", "days") + ", ";
	if (days > 0 || hours > 0)
		text += counted(hours, "hour", "hours") + ", ";
	return text + counted(minutes, "minute", "minutes");
}

std::string gibibytes(uint64_t bytes)
{
	char text[32];
	snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
	return text;
}

std::string grouped(uint64_t count)
{
	std::string digits = std::to_string(count);
	std::string text;
	for (size_t i = 0; i < digits.size(); i++) {
		// A comma goes in where the digits left are a multiple of three: 1234567 gets one before
		// the 2 and one before the 5. The test on i prevents a leading comma in 123456.
		if (i > 0 && (digits.size() - i) % 3 == 0)
			text += ',';
		text += digits[i];
	}
	return text;
}

// An empty title counts as no title, so the file name stands in for it.
std::string song_name(const report::Song& song)
{
	if (song.attribs && !song.attribs->title.empty())
		return song.attribs->title;
	return song.fileName;
}

size_t Chart::Largest() const
{
	size_t largest = 0;
	for (const Bin& bin : bins)
		largest = std::max(largest, bin.count);
	return largest;
}

std::string Chart::Label(const Bin& bin) const
{
	return format_time(bin.start, perDay ? "%d %b" : "%H:00", true);
}

std::string Chart::Summary() const
{
	if (bins.empty())
		return outOfRange > 0 ? grouped(outOfRange) + " songs dated out of range are not shown."
							  : "No songs counted yet.";
	size_t total = 0;
	const Bin* busiest = &bins.front();
	for (const Bin& bin : bins) {
		total += bin.count;
		// The strict comparison keeps the earliest bin when several tie.
		if (bin.count > busiest->count)
			busiest = &bin;
	}
	std::string text = std::string("Songs counted per ") + (perDay ? "day" : "hour") + " from "
		+ Label(bins.front()) + " to " + Label(bins.back()) + ": " + grouped(total) + " in all, "
		+ "most (" + grouped(busiest->count) + ") " + (perDay ? "on " : "at ") + Label(*busiest)
		+ ".";
	if (left > 0)
		text += " " + grouped(left) + " older songs are not shown.";
	if (outOfRange > 0)
		text += " " + grouped(outOfRange) + " songs dated out of range are not shown.";
	return text;
}

// The first pass finds the time span and the second fills the bins, so the songs may come in any
// order. Every song ends up in a bin, in `left` or in `outOfRange`.
Chart count_songs(const std::vector<report::Song>& songs)
{
	Chart chart;
	std::optional<int64_t> newest, oldest;
	for (const report::Song& song : songs) {
		if (!date_in_range(song.date)) {
			chart.outOfRange++;
			continue;
		}
		newest = std::max(newest.value_or(song.date), song.date);
		oldest = std::min(oldest.value_or(song.date), song.date);
	}
	if (!newest)
		return chart;
	// A span of exactly 172800 seconds is still drawn by hours, and one second more switches to
	// days.
	chart.perDay = *newest - *oldest > 2 * 86400;
	// Bins start at local hours or midnights; one offset for the whole
	// picture keeps bins the same length.
	const int64_t offset = local_offset(*newest);
	const int64_t width = chart.perDay ? 86400 : 3600;
	const int64_t last = floor_divide(*newest + offset, width);
	int64_t first = floor_divide(*oldest + offset, width);
	// Days are cut to the newest kMaxDays, which is where `left` comes from. Hours are only ever
	// extended backwards, to at least kMinHours bins.
	if (chart.perDay)
		first = std::max(first, last - static_cast<int64_t>(Chart::kMaxDays) + 1);
	else
		first = std::min(first, last - static_cast<int64_t>(Chart::kMinHours) + 1);
	chart.bins.resize(static_cast<size_t>(last - first + 1));
	// Takes the offset off again, because a bin's start is a UTC time that Label() converts to
	// local.
	for (size_t i = 0; i < chart.bins.size(); i++)
		chart.bins[i].start = (first + static_cast<int64_t>(i)) * width - offset;
	for (const report::Song& song : songs) {
		if (!date_in_range(song.date))
			continue;
		// Uses the same offset and width as `last`, so the index cannot pass the final bin. It can
		// only fall below zero, for songs older than the first day shown.
		int64_t index = floor_divide(song.date + offset, width) - first;
		if (index < 0)
			chart.left++;
		else
			chart.bins[static_cast<size_t>(index)].count++;
	}
	return chart;
}

} // namespace page
