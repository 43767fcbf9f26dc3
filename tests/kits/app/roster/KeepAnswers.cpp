// Makes the roster's and the clipboards' tests run in a process that keeps
// its roster answers between look-ups and the clipboards' data between
// loads, as the server does: every answer must stay what a fresh read gives.

#include <private/app/ClipboardPrivate.h>
#include <private/app/RosterPrivate.h>

namespace {

const bool sKeepingAnswers =
	(BPrivate::roster_keep_answers(), BPrivate::clipboard_keep_data(), true);

} // namespace
