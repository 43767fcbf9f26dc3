// The listens in the add-on's log, newest first, from the report that the
// running OverhearServer answers.
// Thread rule: main's thread only, while no application object exists (the
// report library makes its own for each request).
#pragma once

#include "Listen.h"

#include <string>
#include <vector>

namespace listens {

// The signature the tool asks the server under (declared in its resources).
inline constexpr const char* kListensSignature = "application/x-vnd.qvx.overhear.listens";

// False with the reason in `why` when there is no report, or the report has
// no song history (no player with the add-on answered the server).
bool ReadLoggedListens(std::vector<Listen>* newestFirst, std::string* why);

} // namespace listens
