// `export`: the listens of the log on standard output, oldest first, in the
// service's import form (a JSON array of listens), as JSON lines of the
// tool's own records, or as CSV with a header.
// Thread rule: plain functions, safe from any thread.
#pragma once

#include "Listen.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace listens {

enum class ExportFormat { kListenBrainz, kJsonLines, kCsv };

std::optional<ExportFormat> ParseExportFormat(const std::string& name);

// Seconds since 1970, or a UTC date "YYYY-MM-DD" with an optional time
// "THH:MM[:SS]" and "Z".
std::optional<int64_t> ParseSince(const std::string& text);

// The listens `oldestFirst` in `format`.
std::string FormatListens(const std::vector<Listen>& oldestFirst, ExportFormat format);

} // namespace listens
