// Which listens of a report are new: the newest date seen so far and the
// texts seen at that date, each with how often it was seen. The log is
// newest first and a song's date never lies before the one logged before it,
// so a listen is new when its date is later, or when it is at that date and
// its text is there more often than seen.
// Thread rule: one thread at a time.
#pragma once

#include "Listen.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace listens {

class SeenListens {
public:
	// The listens of `newestFirst` not seen yet, oldest first; all of them
	// count as seen afterwards.
	std::vector<Listen> TakeNew(const std::vector<Listen>& newestFirst);
	// Counts `listen` as seen (a listen read back from the queue).
	void Add(const Listen& listen);

	int64_t Date() const { return fDate; }
	const std::map<std::string, int>& TextsAtDate() const { return fTexts; }
	// What a state file holds; `texts` are the texts seen at `date`.
	void Restore(int64_t date, std::map<std::string, int> texts);

private:
	int64_t fDate = INT64_MIN;
	std::map<std::string, int> fTexts;
};

} // namespace listens
