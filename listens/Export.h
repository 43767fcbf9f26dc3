#pragma once

// `export`: the listens of the log on standard output, oldest first, in the
// service's import form (a JSON array of listens), as JSON lines of the
// tool's own records, or as CSV with a header.
// Thread rule: plain functions, safe from any thread.

#include "Listen.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace listens {

enum class ExportFormat { kListenBrainz, kJsonLines, kCsv };

std::optional<ExportFormat> parse_export_format(const std::string& name);

// Seconds since 1970, or a date "YYYY-MM-DD" with an optional time
// "THH:MM[:SS]", then an optional zone: "Z", or an offset "+HH:MM", "+HHMM",
// "+HH" (or "-"). Without a zone the date is in the local time zone (TZ).
std::optional<int64_t> parse_since(const std::string& text);

// The CSV's columns, in order. Only ever added to at the end: spreadsheets
// and scripts people made read the earlier ones by position.
inline constexpr const char* kCsvColumns[] = {"listened_at", "title", "artist", "album", "track",
	"file", "listened_at_utc"};
// How many of them a CSV made before "listened_at_utc" has.
inline constexpr size_t kCsvFirstColumns = 6;

// Whether `fields` are the CSV's header, with or without "listened_at_utc".
inline bool is_csv_header(const std::vector<std::string>& fields)
{
	if (fields.size() != kCsvFirstColumns && fields.size() != std::size(kCsvColumns))
		return false;
	for (size_t i = 0; i < fields.size(); i++)
		if (fields[i] != kCsvColumns[i])
			return false;
	return true;
}

// Writes listens in `format` one at a time to `sink`, so that an export
// holds one listen at a time whatever their number.
class ExportWriter {
public:
	using Sink = std::function<void(const std::string&)>;
	ExportWriter(ExportFormat format, Sink sink);

	void Write(const Listen& listen);
	// The closing part of the form (the JSON array's end).
	void Finish();

private:
	ExportFormat fFormat;
	Sink fSink;
	size_t fWritten = 0;
};

} // namespace listens
