/*
 * Splits the lines of an Input into CSV records, carrying the field being built and two quote
 * flags from one line to the next so that a quoted field can span lines. Next resets that state
 * for each record and feeds it lines until the record is done or bad. Lines read ahead for a
 * quoted field that proves broken go into a queue, which is emptied before the input is read
 * further.
 */
#include "CsvRecords.h"

#include <cstring>

namespace listens::import {

CsvRecords::CsvRecords(Input& input)
	: fInput(input)
{
}

bool CsvRecords::NextLine(std::string_view* line, uint64_t* number, bool* cut)
{
	if (!fReplay.empty()) {
		// The caller gets a view, so the text moves to fHeld to outlive the popped entry; the next
		// replayed line overwrites it.
		fHeld = std::move(fReplay.front());
		fReplay.pop_front();
		*line = fHeld.text;
		*number = fHeld.number;
		*cut = fHeld.cut;
		return true;
	}
	if (!fInput.NextLine(line, cut))
		return false;
	*number = fInput.Line();
	return true;
}

CsvRecords::Fed CsvRecords::Feed(std::string_view line, CsvRecord* record)
{
	const char* at = line.data();
	const char* end = at + line.size();
	while (at < end) {
		if (fInQuotes) {
			const char* quote = static_cast<const char*>(memchr(at, '"', static_cast<size_t>(end - at)));
			if (quote == nullptr) {
				fField.append(at, end);
				at = end;
				break;
			}
			fField.append(at, quote);
			// A doubled quote stands for one quote and the field stays open. Both must be on the
			// same line: a quote that ends the line closes the field.
			if (quote + 1 < end && quote[1] == '"') {
				fField += '"';
				at = quote + 2;
			} else {
				fInQuotes = false;
				fAfterQuote = true;
				at = quote + 1;
			}
		} else if (fAfterQuote) {
			if (*at == ',') {
				record->fields.push_back(std::move(fField));
				fField.clear();
				fAfterQuote = false;
				at++;
			} else if (*at == '\r' && at + 1 == end) {
				// The '\r' of a CR LF line end, which NextLine leaves in place.
				at++;
			} else {
				record->problem = "text after a closing quote";
				fField.clear();
				fAfterQuote = false;
				return Fed::kBad;
			}
		} else if (*at == '"' && fField.empty()) {
			fInQuotes = true;
			at++;
		} else {
			const char* comma = static_cast<const char*>(memchr(at, ',', static_cast<size_t>(end - at)));
			const char* stop = comma != nullptr ? comma : end;
			// A quote further on stays as it is: the field did not begin with one.
			fField.append(at, stop);
			if (comma == nullptr) {
				at = end;
				break;
			}
			record->fields.push_back(std::move(fField));
			fField.clear();
			at = comma + 1;
		}
	}
	if (fInQuotes) {
		// NextLine took the '\n' off, but here it belongs to the field.
		fField += '\n';
		return Fed::kMore;
	}
	if (!fAfterQuote && !fField.empty() && fField.back() == '\r')
		fField.pop_back();
	// Pushed even when empty, so "a,b," gives three fields.
	record->fields.push_back(std::move(fField));
	fField.clear();
	fAfterQuote = false;
	return Fed::kDone;
}

bool CsvRecords::NextReadable(CsvRecord* record, const ImportSink& sink)
{
	while (Next(record)) {
		if (record->problem.empty())
			return true;
		sink.unreadable(record->line, record->problem);
	}
	return false;
}

bool CsvRecords::Next(CsvRecord* record)
{
	record->first = fFirst;
	// Cleared by the first call whatever it finds: after an unreadable first record, no later one
	// counts as a header.
	fFirst = false;
	for (;;) {
		record->fields.clear();
		record->problem.clear();
		fField.clear();
		fInQuotes = false;
		fAfterQuote = false;
		std::string_view line;
		uint64_t number = 0;
		bool cut = false;
		if (!NextLine(&line, &number, &cut))
			return false;
		record->line = number;
		if (cut) {
			record->problem = "a line longer than 1 MiB";
			return true;
		}
		if (line.empty() || line == "\r")
			continue;
		Fed fed = Feed(line, record);
		if (fed != Fed::kMore)
			return true;

		// A quoted field goes on over the next lines: they are kept, to be
		// read again should the quote never close.
		std::vector<HeldLine> held;
		size_t size = line.size();
		for (;;) {
			uint64_t next = 0;
			if (!NextLine(&line, &next, &cut)) {
				fed = Fed::kBad;
				break;
			}
			held.push_back({next, std::string(line), cut});
			size += line.size();
			// The limit is on the sum of all the lines of the record, so an unclosed quote cannot
			// pull in the whole file.
			if (cut || size > Input::kMaxLine) {
				fed = Fed::kBad;
				break;
			}
			fed = Feed(held.back().text, record);
			if (fed != Fed::kMore)
				break;
		}
		if (fed == Fed::kDone)
			return true;
		// Never closed, or closed by a quote that text follows: taken as a
		// stray quote on the first line.
		record->fields.clear();
		record->problem = "a quoted field is not closed";
		for (auto line = held.rbegin(); line != held.rend(); ++line)
			fReplay.push_front(std::move(*line));
		return true;
	}
}

} // namespace listens::import
