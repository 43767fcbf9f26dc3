#pragma once

// `status`: what the journal keeps and what became of the listens at each
// service, as lines for a person or as one JSON object for a program.
// Thread rule: plain functions, safe from any thread.

#include "journal/Journal.h"

#include <string>

namespace listens {

// "TITLE" by ARTIST at DATE, as status names a listen.
std::string describe_listen(const Listen& listen);
std::string status_text(const JournalSummary& summary);
std::string status_json(const JournalSummary& summary);

} // namespace listens
