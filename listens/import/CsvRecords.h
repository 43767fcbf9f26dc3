#pragma once

// RFC 4180 records read from an Input: fields split at commas, a field in
// double quotes may hold commas, doubled quotes and line breaks; records end
// in CR LF or LF. A quote inside a field that does not begin with one is
// taken as it is (as most readers do); text after a closing quote makes the
// record unreadable. A quoted field that goes on over lines and is not
// closed at the end of a record (still open after 1 MiB or at the end of the
// file, or closed by a quote that text follows) makes its first line
// unreadable, and reading goes on with the line after it, so that one stray
// quote costs one record.
// Thread rule: one thread at a time.

#include "Input.h"
#include "Readers.h"

#include <deque>
#include <string>
#include <vector>

namespace listens::import {

struct CsvRecord {
	std::vector<std::string> fields;
	uint64_t line = 0; // where the record begins
	bool first = false; // the file's first record, maybe its header
	std::string problem; // set: the record is unreadable, for this reason
};

class CsvRecords {
public:
	explicit CsvRecords(Input& input);

	// The next record that is not an empty line; false at the end.
	bool Next(CsvRecord* record);
	// The next readable one; those that are not go to the sink's unreadable.
	bool NextReadable(CsvRecord* record, const ImportSink& sink);

private:
	enum class Fed { kDone, kMore, kBad };
	struct HeldLine {
		uint64_t number = 0;
		std::string text;
		bool cut = false;
	};
	bool NextLine(std::string_view* line, uint64_t* number, bool* cut);
	Fed Feed(std::string_view line, CsvRecord* record);

	Input& fInput;
	std::deque<HeldLine> fReplay;
	HeldLine fHeld;
	std::string fField;
	bool fInQuotes = false;
	bool fAfterQuote = false;
	bool fFirst = true;
};

} // namespace listens::import
