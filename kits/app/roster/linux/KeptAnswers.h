#pragma once

// The roster's answers kept between look-ups by a process that asked for it
// (roster_keep_answers), for as long as they stay exact.
//
// Thread rule: safe from any thread.

#include "EntryScan.h"

#include <string>
#include <vector>

namespace BPrivate {

// The live entries of the roster `directory` the filter lets through,
// oldest first, from what was kept; stale ones met on the way are removed.
// B_UNSUPPORTED when this process keeps no answers, or cannot watch the
// directory: then read it afresh.
status_t find_kept_entries(const std::string& directory, const entry_filter& filter,
	std::vector<roster_entry>* entries);

} // namespace BPrivate
