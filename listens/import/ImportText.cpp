/*
 * Checks and repairs UTF-8, and turns dates, whole numbers and tabbed lines into values. The date
 * parsers move one position through the text with digits, skip and time_of_day, and accept it only
 * when that position ends exactly at the end of the text. The parts then go to epoch_seconds,
 * which checks their ranges before doing the calendar arithmetic. Text that does not parse gives
 * nullopt, with no reason attached.
 */
#include "ImportText.h"

#include <private/support/Utf8.h>

#include <charconv>
#include <cstring>

namespace listens::import {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Bytes of `text` from `from` on that are plain ASCII.
size_t ascii_run(std::string_view text, size_t from)
{
	size_t i = from;
	while (i + 8 <= text.size()) {
		uint64_t word;
		// Copied rather than read in place, since the text need not be aligned for a 64-bit load.
		memcpy(&word, text.data() + i, 8);
		// The mask picks the top bit of each of the eight bytes; when one is set, the byte loop
		// below finds where the run ends.
		if (word & 0x8080808080808080ull)
			break;
		i += 8;
	}
	while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
		i++;
	return i - from;
}

// Days from 1970-01-01 to a date of the Gregorian calendar. Years are counted from March, so that
// a leap day comes last, and grouped in eras of 400 years, or 146097 days. For 1970-01-01 the year
// becomes 1969, era 4, year 369 of it and day 306 of that year: 584388 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day)
{
	year -= month <= 2;
	int64_t era = (year >= 0 ? year : year - 399) / 400;
	unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
	// Gives the days before the month, counted from March: 0 for March, 31 for April, 61 for May.
	unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
	unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
	return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

bool is_leap_year(int64_t year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(int64_t year, unsigned month)
{
	static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	// The month must be 1 to 12, or the index leaves the table; epoch_seconds tests it before
	// calling.
	return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Reads 1 to `most` digits at text[*at]; false when there are none.
bool digits(std::string_view text, size_t* at, size_t least, size_t most, unsigned* value)
{
	// Moves *at past the digits it reads even when there are too few, so a caller cannot go back
	// to try another form. `most` is 9 at the highest among the callers, which keeps the number
	// within 32 bits.
	size_t start = *at;
	unsigned number = 0;
	while (*at < text.size() && *at - start < most && text[*at] >= '0' && text[*at] <= '9')
		number = number * 10 + static_cast<unsigned>(text[(*at)++] - '0');
	*value = number;
	return *at - start >= least;
}

bool skip(std::string_view text, size_t* at, char c)
{
	if (*at < text.size() && text[*at] == c) {
		(*at)++;
		return true;
	}
	return false;
}

std::optional<int64_t> epoch_seconds(int64_t year, unsigned month, unsigned day, unsigned hour,
	unsigned minute, unsigned second)
{
	// Second 60 is let through for leap seconds and counts as the start of the next minute:
	// 23:59:60 gives the same value as 00:00:00 of the following day.
	if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23
		|| minute > 59 || second > 60)
		return std::nullopt;
	return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// "HH:MM" or "HH:MM:SS" at text[*at].
bool time_of_day(std::string_view text, size_t* at, unsigned* hour, unsigned* minute,
	unsigned* second)
{
	*second = 0;
	if (!digits(text, at, 1, 2, hour) || !skip(text, at, ':') || !digits(text, at, 2, 2, minute))
		return false;
	// Once there is a second colon, two digits must follow: "18:05" passes, "18:05:" does not.
	if (skip(text, at, ':') && !digits(text, at, 2, 2, second))
		return false;
	return true;
}

} // namespace

bool is_utf8(std::string_view text)
{
	const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
	size_t i = 0;
	while (i < text.size()) {
		// Skips plain ASCII quickly, so that the decoder is called only at a byte of 0x80 or
		// above.
		i += ascii_run(text, i);
		if (i == text.size())
			break;
		uint32 codePoint;
		size_t bad = 0;
		size_t length = BPrivate::decode_utf8(bytes + i, text.size() - i, &codePoint, &bad);
		if (length == 0)
			return false;
		i += length;
	}
	return true;
}

std::string to_utf8(std::string_view text)
{
	const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
	std::string out;
	out.reserve(text.size());
	size_t i = 0;
	while (i < text.size()) {
		size_t run = ascii_run(text, i);
		out.append(text.data() + i, run);
		i += run;
		if (i == text.size())
			break;
		uint32 codePoint;
		size_t bad = 0;
		// Each maximal ill-formed piece becomes one U+FFFD.
		size_t length = BPrivate::decode_utf8(bytes + i, text.size() - i, &codePoint, &bad);
		if (length == 0) {
			out += kReplacement;
			// `bad` has to be at least 1 here, or the loop would stay at the same byte.
			i += bad;
		} else {
			out.append(text.data() + i, length);
			i += length;
		}
	}
	return out;
}

std::optional<int64_t> parse_lastfm_date(std::string_view text)
{
	static const char* const kMonths[] = {"january", "february", "march", "april", "may", "june",
		"july", "august", "september", "october", "november", "december"};
	text = trim(text);
	size_t at = 0;
	unsigned day, year, hour, minute, second;
	if (!digits(text, &at, 1, 2, &day) || !skip(text, &at, ' '))
		return std::nullopt;
	size_t nameStart = at;
	// Setting bit 0x20 turns an ASCII capital into its small letter, and no other character lands
	// between 'a' and 'z' by it.
	while (at < text.size() && ((text[at] | 0x20) >= 'a' && (text[at] | 0x20) <= 'z'))
		at++;
	std::string name(text.substr(nameStart, at - nameStart));
	for (char& c : name)
		c = static_cast<char>(c | 0x20);
	unsigned month = 0;
	// Matches the full name, its first three letters, or "sept" for September.
	for (unsigned i = 0; i < 12 && month == 0; i++)
		if (name == kMonths[i] || (name.size() == 3 && strncmp(name.c_str(), kMonths[i], 3) == 0)
			|| (name == "sept" && i == 8))
			month = i + 1;
	if (month == 0 || !skip(text, &at, ' ') || !digits(text, &at, 4, 4, &year))
		return std::nullopt;
	// The comma is optional but a space is not. "31 Jan 2024 18:05" and "31 Jan 2024, 18:05" both
	// give 1706724300.
	skip(text, &at, ',');
	if (!skip(text, &at, ' '))
		return std::nullopt;
	while (skip(text, &at, ' ')) {
	}
	if (!time_of_day(text, &at, &hour, &minute, &second) || at != text.size())
		return std::nullopt;
	return epoch_seconds(year, month, day, hour, minute, second);
}

std::optional<int64_t> parse_iso_date(std::string_view text)
{
	text = trim(text);
	size_t at = 0;
	unsigned year, month, day, hour, minute, second;
	if (!digits(text, &at, 4, 4, &year) || !skip(text, &at, '-') || !digits(text, &at, 2, 2, &month)
		|| !skip(text, &at, '-') || !digits(text, &at, 2, 2, &day))
		return std::nullopt;
	if (!skip(text, &at, 'T') && !skip(text, &at, ' '))
		return std::nullopt;
	if (!time_of_day(text, &at, &hour, &minute, &second))
		return std::nullopt;
	if (skip(text, &at, '.')) {
		unsigned fraction;
		if (!digits(text, &at, 1, 9, &fraction))
			return std::nullopt;
		// A fraction is dropped, not rounded; digits past the ninth are passed over here.
		while (at < text.size() && text[at] >= '0' && text[at] <= '9')
			at++;
	}
	int64_t offset = 0;
	if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
		int sign = text[at++] == '+' ? 1 : -1;
		unsigned offsetHours, offsetMinutes = 0;
		if (!digits(text, &at, 2, 2, &offsetHours))
			return std::nullopt;
		// Both the colon and the minutes may be missing, so "+02:00", "+0200" and "+02" mean the
		// same.
		skip(text, &at, ':');
		digits(text, &at, 2, 2, &offsetMinutes);
		offset = sign * static_cast<int64_t>(offsetHours * 3600 + offsetMinutes * 60);
	} else {
		skip(text, &at, 'Z');
	}
	if (at != text.size())
		return std::nullopt;
	std::optional<int64_t> seconds = epoch_seconds(year, month, day, hour, minute, second);
	if (!seconds)
		return std::nullopt;
	// The text gives local time, so the offset is taken off to reach UTC: 18:05:09+02:00 is
	// 16:05:09 UTC.
	return *seconds - offset;
}

std::optional<int64_t> parse_integer(std::string_view text)
{
	// from_chars accepts a leading '-' but not a '+'.
	if (!text.empty() && text.front() == '+')
		text.remove_prefix(1);
	int64_t value = 0;
	const char* end = text.data() + text.size();
	auto [stop, error] = std::from_chars(text.data(), end, value);
	// Refuses trailing characters ("12a") as well as numbers beyond 64 bits, which from_chars
	// reports as an error.
	if (text.empty() || error != std::errc() || stop != end)
		return std::nullopt;
	return value;
}

std::string track_text(int64_t number)
{
	std::string text = std::to_string(number);
	// Only 0 to 9 get the zero: 3 gives "03", while -3 stays "-3".
	return number >= 0 && number < 10 ? "0" + text : text;
}

void split_tabs(std::string_view line, std::vector<std::string_view>* fields)
{
	fields->clear();
	// Empty fields are kept, so n tabs give n + 1 fields and an empty line gives one. The fields
	// are views into `line` and last no longer than its text.
	for (size_t from = 0;;) {
		size_t tab = line.find('\t', from);
		fields->push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
		if (tab == std::string_view::npos)
			return;
		from = tab + 1;
	}
}

std::string_view trim(std::string_view text)
{
	while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
		text.remove_prefix(1);
	while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
		text.remove_suffix(1);
	return text;
}

std::string quoted_text(std::string_view text)
{
	// The 40 bytes are counted before the repair, so U+FFFD marks can make the shown text longer.
	std::string piece = to_utf8(text.substr(0, 40));
	// A cut in the middle of a character leaves one U+FFFD at the end.
	std::string shown = "'";
	// The cast matters where char is signed: bytes of 0x80 and above would be negative there and
	// be taken for controls.
	for (char c : piece)
		shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? std::string(kReplacement)
																	: std::string(1, c);
	return shown + (text.size() > 40 ? "…'" : "'");
}

} // namespace listens::import
