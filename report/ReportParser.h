#pragma once

// Reads a report document (docs/report.rng) into the plain model of
// Report.h with libxml2. Sections the document leaves out stay absent; what
// is not well-formed XML, is not an <overhear> document, or holds a song or a
// number that cannot be read is an error with the line it was found on.
// The parser never loads external entities or DTDs and never reaches the
// network.
//
// Thread rule: safe from any thread (each call has its own parser).

#include "Report.h"

#include <support/SupportDefs.h>

#include <string>
#include <string_view>

namespace report {

struct ParseError {
	int line = 0; // 1-based; 0 when no line applies (an empty document)
	std::string message; // plain words, without the line; quotes of the document kept short
};

// B_OK with `*out` filled in; otherwise the reason in `*error`, and
// B_BAD_DATA for a document that cannot be read, B_NO_MEMORY when the parser
// could not be made.
status_t parse_report(std::string_view document, Report* out, ParseError* error);

} // namespace report
