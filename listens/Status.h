// `status`: what the journal keeps and what became of the listens at each
// service, as lines for a person or as one JSON object for a program.
// Thread rule: plain functions, safe from any thread.
#pragma once

#include "journal/Journal.h"

#include <string>

namespace listens {

// "TITLE" by ARTIST at DATE, as status names a listen.
std::string DescribeListen(const Listen& listen);
std::string StatusText(const JournalSummary& summary);
std::string StatusJson(const JournalSummary& summary);

} // namespace listens
