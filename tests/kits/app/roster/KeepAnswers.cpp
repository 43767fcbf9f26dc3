// Makes the roster's tests run in a process that keeps its roster answers
// between look-ups, as the server does: every answer must stay what a fresh
// read of the roster gives.

#include <private/app/RosterPrivate.h>

namespace {

const bool sKeepingAnswers = (BPrivate::roster_keep_answers(), true);

} // namespace
