#pragma once

// The three forms of a report: the HTML page, the JSON object and a few
// lines of text. Each reads the same facts (PageFacts.h) and shows what the
// report holds, saying so where a part is missing.
//
// Thread rule: plain functions; safe from any thread.

#include <Report.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace page {

struct FormOptions {
	size_t songs = 50; // rows of the recent songs, at most
	int64_t now = 0; // seconds since 1970, for the relative times
	std::string statsPage; // the statistics page beside this one, linked when set
	// The signature of the application whose add-on answered for the song
	// history (the report names only the player), or "" when not known.
	std::string historyHost;
};

std::string html_page(const report::Report& report, const FormOptions& options);
std::string json_form(const report::Report& report, const FormOptions& options);
std::string text_form(const report::Report& report, const FormOptions& options);

} // namespace page
