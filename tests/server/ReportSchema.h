#pragma once

// Checks a report document against the project's RELAX NG schema
// (docs/report.rng) with libxml2, and reads texts out of it as an XML reader
// sees them. Safe from one thread at a time.

#include <string>
#include <vector>

namespace testing_support {

// True when `document` is well-formed and valid; otherwise false with
// libxml2's reasons in `why`.
bool validate_report(const std::string& schemaPath, const std::string& document, std::string* why);

// The text of each node that `xpath` selects in `document`, in document
// order; empty when the document does not parse.
std::vector<std::string> report_texts(const std::string& document, const char* xpath);

} // namespace testing_support
