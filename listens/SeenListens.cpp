/*
 * Picks the new listens out of a report by comparing it with the newest date seen and the counts
 * of texts at that date. Older dates need no record, because they are passed over as seen.
 */
#include "SeenListens.h"

#include <algorithm>

namespace listens {

std::vector<Listen> SeenListens::TakeNew(const std::vector<Listen>& newestFirst)
{
	std::vector<Listen> fresh;
	std::map<std::string, int> atDate; // this report's texts at fDate
	for (auto listen = newestFirst.rbegin(); listen != newestFirst.rend(); ++listen) {
		if (listen->date < fDate)
			continue;
		if (listen->date == fDate) {
			std::string text = ListenText(*listen);
			// If a text was seen twice at this date and the report has it three times, the first
			// two are skipped and the third is new.
			if (++atDate[text] <= fTexts[text])
				continue;
		}
		fresh.push_back(*listen);
	}
	// Done after the loop, since Add can move fDate and clear the counts that the loop compares
	// with.
	for (const Listen& listen : fresh)
		Add(listen);
	return fresh;
}

void SeenListens::Add(const Listen& listen)
{
	if (listen.date < fDate)
		return;
	if (listen.date > fDate) {
		fDate = listen.date;
		fTexts.clear();
	}
	fTexts[ListenText(listen)]++;
}

void SeenListens::Restore(int64_t date, std::map<std::string, int> texts)
{
	fDate = date;
	fTexts = std::move(texts);
}

} // namespace listens
