#pragma once

// The three forms of the statistics: one self-contained HTML page, a JSON
// object (docs/stats-json.schema.json) and a few lines of text. Each says
// so plainly when the period holds no listen.
//
// Thread rule: plain functions; safe from any thread.

#include "ListenStats.h"

#include <string>

namespace page::stats {

std::string stats_page(const ListenStats& stats);
std::string stats_json(const ListenStats& stats);
std::string stats_text(const ListenStats& stats);

} // namespace page::stats
