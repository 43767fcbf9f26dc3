#pragma once

// The files of the queue that came before the journal (queue, state.json,
// refused.jsonl), read for the journal to take over and then moved aside
// into old-queue-<date>/, never deleted. A damaged queue (a line that fails
// its checksum, a torn last line, a line missing) is said; every readable
// listen is taken, and the old state's seen mark then counts only listens
// dated before the oldest one read as handed on.
// Thread rule: plain functions, one thread at a time.

#include "journal/Journal.h"

#include <support/SupportDefs.h>

#include <string>
#include <vector>

namespace listens {

// `found` tells whether any of the files is there; `notes` gets the lines
// worth saying (damage found).
status_t read_old_queue(const std::string& stateDir, bool* found, OldQueueContents* contents,
	std::vector<std::string>* notes, std::string* why);

// Moves the old files into a new directory old-queue-<date> of `stateDir`;
// `where` names it.
status_t set_old_queue_aside(const std::string& stateDir, std::string* where, std::string* why);

// Reads the old files, has `journal` take them over and moves them aside;
// nothing happens when there are none.
status_t take_over_old_queue(Journal& journal, const std::string& stateDir,
	std::vector<std::string>* notes, std::string* why);

} // namespace listens
