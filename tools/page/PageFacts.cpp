// Facts shared by every form of the report; see PageFacts.h.

#include "PageFacts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

namespace page {

namespace {

std::string Counted(uint64_t count, const char* one, const char* many)
{
	return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Format(int64_t seconds, const char* format, bool local)
{
	if (!DateInRange(seconds))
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
int64_t LocalOffset(int64_t at)
{
	time_t value = static_cast<time_t>(at);
	struct tm parts = {};
	return localtime_r(&value, &parts) != nullptr ? parts.tm_gmtoff : 0;
}

int64_t FloorDivide(int64_t value, int64_t by)
{
	int64_t quotient = value / by;
	return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

} // namespace

bool DateInRange(int64_t seconds)
{
	return seconds >= 0 && seconds <= kLastDate;
}

std::string RelativeTime(int64_t then, int64_t now)
{
	if (!DateInRange(then) || !DateInRange(now))
		return kDateOutOfRange;
	int64_t age = now - then;
	if (age < 5)
		return "just now";
	if (age < 60)
		return Counted(age, "second", "seconds") + " ago";
	if (age < 3600)
		return Counted(age / 60, "minute", "minutes") + " ago";
	if (age < 86400)
		return Counted(age / 3600, "hour", "hours") + " ago";
	return Counted(age / 86400, "day", "days") + " ago";
}

std::string ShortRelativeTime(int64_t then, int64_t now)
{
	if (!DateInRange(then) || !DateInRange(now))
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

std::string IsoTime(int64_t seconds)
{
	return Format(seconds, "%Y-%m-%dT%H:%M:%SZ", false);
}

std::string LocalTime(int64_t seconds)
{
	return Format(seconds, "%Y-%m-%d %H:%M", true);
}

std::string Duration(uint64_t seconds)
{
	uint64_t days = seconds / 86400;
	uint64_t hours = seconds % 86400 / 3600;
	uint64_t minutes = seconds % 3600 / 60;
	std::string text;
	if (days > 0)
		text = Counted(days, "day", "days") + ", ";
	if (days > 0 || hours > 0)
		text += Counted(hours, "hour", "hours") + ", ";
	return text + Counted(minutes, "minute", "minutes");
}

std::string Gibibytes(uint64_t bytes)
{
	char text[32];
	snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
	return text;
}

std::string Grouped(uint64_t count)
{
	std::string digits = std::to_string(count);
	std::string text;
	for (size_t i = 0; i < digits.size(); i++) {
		if (i > 0 && (digits.size() - i) % 3 == 0)
			text += ',';
		text += digits[i];
	}
	return text;
}

std::string SongName(const report::Song& song)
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
	return Format(bin.start, perDay ? "%d %b" : "%H:00", true);
}

std::string Chart::Summary() const
{
	if (bins.empty())
		return outOfRange > 0 ? Grouped(outOfRange) + " songs dated out of range are not shown."
							  : "No songs counted yet.";
	size_t total = 0;
	const Bin* busiest = &bins.front();
	for (const Bin& bin : bins) {
		total += bin.count;
		if (bin.count > busiest->count)
			busiest = &bin;
	}
	std::string text = std::string("Songs counted per ") + (perDay ? "day" : "hour") + " from "
		+ Label(bins.front()) + " to " + Label(bins.back()) + ": " + Grouped(total) + " in all, "
		+ "most (" + Grouped(busiest->count) + ") " + (perDay ? "on " : "at ") + Label(*busiest)
		+ ".";
	if (left > 0)
		text += " " + Grouped(left) + " older songs are not shown.";
	if (outOfRange > 0)
		text += " " + Grouped(outOfRange) + " songs dated out of range are not shown.";
	return text;
}

Chart CountSongs(const std::vector<report::Song>& songs)
{
	Chart chart;
	std::optional<int64_t> newest, oldest;
	for (const report::Song& song : songs) {
		if (!DateInRange(song.date)) {
			chart.outOfRange++;
			continue;
		}
		newest = std::max(newest.value_or(song.date), song.date);
		oldest = std::min(oldest.value_or(song.date), song.date);
	}
	if (!newest)
		return chart;
	chart.perDay = *newest - *oldest > 2 * 86400;
	// Bins start at local hours or midnights; one offset for the whole
	// picture keeps bins the same length.
	const int64_t offset = LocalOffset(*newest);
	const int64_t width = chart.perDay ? 86400 : 3600;
	const int64_t last = FloorDivide(*newest + offset, width);
	int64_t first = FloorDivide(*oldest + offset, width);
	if (chart.perDay)
		first = std::max(first, last - static_cast<int64_t>(Chart::kMaxDays) + 1);
	else
		first = std::min(first, last - static_cast<int64_t>(Chart::kMinHours) + 1);
	chart.bins.resize(static_cast<size_t>(last - first + 1));
	for (size_t i = 0; i < chart.bins.size(); i++)
		chart.bins[i].start = (first + static_cast<int64_t>(i)) * width - offset;
	for (const report::Song& song : songs) {
		if (!DateInRange(song.date))
			continue;
		int64_t index = FloorDivide(song.date + offset, width) - first;
		if (index < 0)
			chart.left++;
		else
			chart.bins[static_cast<size_t>(index)].count++;
	}
	return chart;
}

} // namespace page
