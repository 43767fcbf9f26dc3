// This tool's own forms, as `overhear-listens export` writes them
// (listens/Export.cpp): JSON lines of listen_record, and CSV with the header
// "listened_at,title,artist,album,track,file". They read back to the very
// listens exported.

#include "Readers.h"

#include "CsvRecords.h"
#include "ImportJson.h"
#include "ImportText.h"
#include "ListenJson.h"

#include "Export.h"

namespace listens::import {

void JsonLinesReader::Read(Input& input, const ImportSink& sink)
{
	std::string_view line;
	bool cut = false;
	std::string fixed;
	while (input.NextLine(&line, &cut)) {
		if (cut) {
			sink.unreadable(input.Line(), "a line longer than 1 MiB");
			continue;
		}
		line = trim(line);
		while (!line.empty() && line.back() == '\r')
			line = trim(line.substr(0, line.size() - 1));
		if (line.empty())
			continue;
		if (!is_utf8(line)) {
			fixed = to_utf8(line);
			line = fixed;
		}
		nlohmann::json record;
		JsonParse parse = parse_json_text(line, &record);
		Listen listen;
		if (parse != JsonParse::kParsed)
			sink.unreadable(input.Line(), json_problem(parse));
		else if (!read_listen_record(record, &listen))
			sink.unreadable(input.Line(), "not a listen record");
		else
			sink.listen(std::move(listen));
	}
}

void CsvReader::Read(Input& input, const ImportSink& sink)
{
	CsvRecords records(input);
	CsvRecord record;
	while (records.NextReadable(&record, sink)) {
		if (record.first && is_csv_header(record.fields))
			continue;
		// listened_at_utc, the last column, repeats listened_at for people;
		// the date is read from listened_at alone.
		const std::vector<std::string>& fields = record.fields;
		if (fields.size() != kCsvFirstColumns && fields.size() != std::size(kCsvColumns)) {
			sink.unreadable(record.line,
				std::to_string(fields.size()) + " fields, 6 or 7 expected");
			continue;
		}
		std::optional<int64_t> date = parse_integer(fields[0]);
		if (!date) {
			sink.unreadable(record.line, "bad listened_at " + quoted_text(fields[0]));
			continue;
		}
		Listen listen;
		listen.date = *date;
		if (!fields[5].empty()) {
			if (!fields[1].empty() || !fields[2].empty() || !fields[3].empty()
				|| !fields[4].empty()) {
				sink.unreadable(record.line, "both a file name and attributes");
				continue;
			}
			listen.byFileName = true;
			listen.fileName = to_utf8(fields[5]);
		} else {
			listen.title = to_utf8(fields[1]);
			listen.artist = to_utf8(fields[2]);
			listen.album = to_utf8(fields[3]);
			listen.track = to_utf8(fields[4]);
		}
		sink.listen(std::move(listen));
	}
}

} // namespace listens::import
