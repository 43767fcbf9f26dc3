#pragma once

// The listens in the add-on's log, newest first, from the report that the
// running OverhearServer answers.
// Thread rule: main's thread only, while no application object exists (the
// report library makes its own for each request).

#include "Listen.h"

#include <support/SupportDefs.h>

#include <string>
#include <vector>

namespace listens {

// The signature the tool asks the server under (declared in its resources).
inline constexpr const char* kListensSignature = "application/x-vnd.qvx.overhear.listens";

// B_OK with the log in `newestFirst`, empty or not; otherwise the reason in
// `why` and
//   B_NAME_NOT_FOUND  no OverhearServer is registered,
//   B_TIMED_OUT       the server, or the player's history, did not answer in
//                     time (no empty log is taken for it),
//   B_BAD_DATA        the server's answer is no report that can be read,
//   B_ENTRY_NOT_FOUND the report has no song history: no player with the
//                     add-on runs.
status_t read_logged_listens(std::vector<Listen>* newestFirst, std::string* why);

} // namespace listens
