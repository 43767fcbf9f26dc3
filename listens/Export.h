// `export`: the listens of the log on standard output, oldest first, in the
// service's import form (a JSON array of listens), as JSON lines of the
// tool's own records, or as CSV with a header.
// Thread rule: plain functions, safe from any thread.
#pragma once

#include "Listen.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace listens {

enum class ExportFormat { kListenBrainz, kJsonLines, kCsv };

std::optional<ExportFormat> ParseExportFormat(const std::string& name);

// Seconds since 1970, or a UTC date "YYYY-MM-DD" with an optional time
// "THH:MM[:SS]" and "Z".
std::optional<int64_t> ParseSince(const std::string& text);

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
