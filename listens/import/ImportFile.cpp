// The formats by name, what a file's first bytes show of its format, and the
// reading of one file whole.

#include "Readers.h"

#include "ImportText.h"

#include "Export.h"

#include <algorithm>

namespace listens::import {

namespace {

bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool has_suffix(std::string_view text, std::string_view end)
{
	return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The fields of one line of CSV (quotes on the line itself only): enough to
// tell the formats apart.
std::vector<std::string> line_fields(std::string_view line)
{
	// Starts with one field, so an empty line gives one empty field and back() is valid
	// throughout.
	std::vector<std::string> fields(1);
	bool quoted = false;
	for (size_t i = 0; i < line.size(); i++) {
		char c = line[i];
		if (quoted) {
			if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
				fields.back() += line[++i];
			else if (c == '"')
				quoted = false;
			else
				fields.back() += c;
		} else if (c == '"' && fields.back().empty()) {
			quoted = true;
		} else if (c == ',') {
			fields.emplace_back();
		} else {
			fields.back() += c;
		}
	}
	if (!fields.back().empty() && fields.back().back() == '\r')
		fields.back().pop_back();
	return fields;
}

// A row has 7 or 8 tab-separated fields, with "L" or "S" in the sixth and a whole number in the
// seventh. The '\r' goes first, since it would otherwise cling to the last field and spoil the
// number in a row of 7.
bool is_scrobbler_row(std::string_view line)
{
	if (!line.empty() && line.back() == '\r')
		line.remove_suffix(1);
	std::vector<std::string_view> fields;
	split_tabs(line, &fields);
	return (fields.size() == 7 || fields.size() == 8) && (fields[5] == "L" || fields[5] == "S")
		&& parse_integer(fields[6]).has_value();
}

} // namespace

std::optional<Format> parse_format(std::string_view name)
{
	// The names are compared with those of format_name, so they are spelled in one place; a new
	// format must be added to this list as well to be found by name.
	for (Format format : {Format::kListenBrainz, Format::kLastfm, Format::kScrobblerLog,
			 Format::kJsonLines, Format::kCsv})
		if (name == format_name(format))
			return format;
	return std::nullopt;
}

const char* format_name(Format format)
{
	switch (format) {
		case Format::kListenBrainz:
			return "listenbrainz";
		case Format::kLastfm:
			return "lastfm";
		case Format::kScrobblerLog:
			return "scrobbler-log";
		case Format::kJsonLines:
			return "jsonl";
		case Format::kCsv:
			return "csv";
	}
	return "";
}

std::unique_ptr<Reader> make_reader(Format format)
{
	switch (format) {
		case Format::kListenBrainz:
			return std::make_unique<ListenBrainzReader>();
		case Format::kLastfm:
			return std::make_unique<LastfmReader>();
		case Format::kScrobblerLog:
			return std::make_unique<ScrobblerLogReader>();
		case Format::kJsonLines:
			return std::make_unique<JsonLinesReader>();
		case Format::kCsv:
			return std::make_unique<CsvReader>();
	}
	return nullptr;
}

// Goes from the surest signs to the weakest: the log's marker, the first JSON character, a known
// CSV header, the shape of the first lines, and last the file name's ending. Nullopt means that
// the caller has to name the format.
std::optional<Format> detect_format(std::string_view head, std::string_view name)
{
	if (head.substr(0, 15) == "#AUDIOSCROBBLER")
		return Format::kScrobblerLog;
	size_t first = 0;
	while (first < head.size() && is_space(head[first]))
		first++;
	if (first == head.size())
		return std::nullopt;
	std::string_view rest = head.substr(first);
	std::string_view line = rest.substr(0, rest.find('\n'));
	if (rest[0] == '[')
		return Format::kListenBrainz;
	// Only the first line is searched for the key, so an object spread over lines, with "{" alone
	// on the first, is not recognized.
	if (rest[0] == '{') {
		if (line.find("\"track_metadata\"") != std::string_view::npos)
			return Format::kListenBrainz;
		if (line.find("\"listened_at\"") != std::string_view::npos)
			return Format::kJsonLines;
		return std::nullopt;
	}
	if (is_csv_header(line_fields(line)))
		return Format::kCsv;

	// The first lines of the head, the last maybe cut by its end.
	std::vector<std::string_view> lines;
	// Takes up to ten lines that end in '\n' and passes over empty ones. A last piece without '\n'
	// is left out, as it may be only part of a row.
	for (size_t from = first; from < head.size() && lines.size() < 10;) {
		size_t end = head.find('\n', from);
		if (end == std::string_view::npos)
			break;
		if (end > from)
			lines.push_back(head.substr(from, end - from));
		from = end + 1;
	}
	// A head without any '\n' still has its one line to judge.
	if (lines.empty())
		lines.push_back(line);
	bool tabbed = false;
	bool fourFields = false;
	for (std::string_view one : lines) {
		if (is_scrobbler_row(one))
			return Format::kScrobblerLog;
		tabbed |= one.find('\t') != std::string_view::npos;
		std::vector<std::string> fields = line_fields(one);
		LastfmColumns columns;
		if (one == lines.front() && read_lastfm_header(fields, &columns))
			return Format::kLastfm;
		// A date in the fourth field of any of these lines is enough, so a first row with a bad
		// date does not hide the format.
		if (fields.size() >= 4 && parse_lastfm_date(fields[3]))
			return Format::kLastfm;
		fourFields |= fields.size() >= 4;
	}
	// The ending decides only together with a matching shape, tabs for ".log" and four fields for
	// ".csv". It is compared case by case, so ".CSV" does not count.
	if (has_suffix(name, ".log") && tabbed)
		return Format::kScrobblerLog;
	if (has_suffix(name, ".csv") && fourFields)
		return Format::kLastfm;
	return std::nullopt;
}

status_t read_listens_file(const std::string& path, std::optional<Format> format,
	const ImportSink& sink, std::string* why)
{
	std::unique_ptr<Input> input;
	status_t opened = Input::Open(path, &input, why);
	if (opened != B_OK)
		return opened;
	std::string_view head = input->Head();
	if (input->Failed()) {
		*why = input->Error();
		return B_IO_ERROR;
	}
	// An empty or blank file is a success with no listens, even when no format was given. A head
	// of the full 64 KiB may have data after its blanks, so it goes on to the steps below.
	if (std::all_of(head.begin(), head.end(), is_space) && head.size() < 64 * 1024)
		return B_OK;
	if (!format) {
		format = detect_format(head, path);
		if (!format) {
			*why = path
				+ ": the format is not one import knows (give it with --format listenbrainz, "
				  "lastfm, scrobbler-log, jsonl or csv)";
			return B_BAD_TYPE;
		}
	}
	// Read returns nothing, so a failed read shows only on the input afterwards. The sink may by
	// then have received listens from before the failure.
	make_reader(*format)->Read(*input, sink);
	if (input->Failed()) {
		*why = input->Error();
		return B_IO_ERROR;
	}
	return B_OK;
}

} // namespace listens::import
