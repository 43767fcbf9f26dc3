#pragma once

// Checks a report document against the project's RELAX NG schema
// (docs/report.rng) with libxml2. Safe from one thread at a time.

#include <string>

namespace testing_support {

// True when `document` is well-formed and valid; otherwise false with
// libxml2's reasons in `why`.
bool ValidateReport(const std::string& schemaPath, const std::string& document, std::string* why);

} // namespace testing_support
