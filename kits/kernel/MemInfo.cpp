/*
 * Extracts total and available memory, in bytes, from text laid out like /proc/meminfo.
 * parse_meminfo splits each line at its first colon and passes the value to parse_line for the two
 * wanted keys, where the first occurrence counts. The outputs are written only once both values
 * have parsed, so a failure leaves them untouched.
 */
#include <kernel/OS.h>

#include <charconv>

namespace BPrivate {

namespace {

// Reads the value of a "Key:   12345 kB" line, in bytes.
bool parse_line(std::string_view line, uint64* bytes)
{
	size_t start = line.find_first_not_of(" \t");
	if (start == std::string_view::npos)
		return false;
	line.remove_prefix(start);
	uint64 value = 0;
	auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
	if (error != std::errc())
		return false;
	std::string_view unit(end, static_cast<size_t>(line.data() + line.size() - end));
	size_t unitStart = unit.find_first_not_of(" \t");
	unit = unitStart == std::string_view::npos ? std::string_view() : unit.substr(unitStart);
	while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\t' || unit.back() == '\r'))
		unit.remove_suffix(1);
	uint64 scale;
	if (unit.empty())
		scale = 1;
	else if (unit == "kB")
		scale = 1024;
	else
		return false;
	// Tested by division because the product itself would wrap; " 2048 kB" passes and yields
	// 2097152.
	if (value > UINT64_MAX / scale)
		return false;
	*bytes = value * scale;
	return true;
}

} // namespace

status_t parse_meminfo(std::string_view text, uint64* totalBytes, uint64* availableBytes)
{
	if (totalBytes == nullptr || availableBytes == nullptr)
		return B_BAD_VALUE;
	bool haveTotal = false;
	bool haveAvailable = false;
	uint64 total = 0;
	uint64 available = 0;
	while (!text.empty()) {
		size_t end = text.find('\n');
		std::string_view line = text.substr(0, end);
		// A last line without a newline gives npos, and npos + 1 would wrap to 0, removing nothing
		// and looping forever.
		text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

		size_t colon = line.find(':');
		if (colon == std::string_view::npos)
			continue;
		std::string_view key = line.substr(0, colon);
		std::string_view value = line.substr(colon + 1);
		if (key == "MemTotal" && !haveTotal) {
			if (!parse_line(value, &total))
				return B_BAD_DATA;
			haveTotal = true;
		} else if (key == "MemAvailable" && !haveAvailable) {
			if (!parse_line(value, &available))
				return B_BAD_DATA;
			haveAvailable = true;
		}
	}
	if (!haveTotal || !haveAvailable)
		return B_BAD_DATA;
	*totalBytes = total;
	*availableBytes = available;
	return B_OK;
}

} // namespace BPrivate
