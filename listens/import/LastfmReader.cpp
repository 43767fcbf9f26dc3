// The CSV the common Last.fm export tools write: one scrobble a row, artist,
// album, title and date ("31 Jan 2024 18:05", UTC), with no header; or with
// a header that names its columns (such as "uts,utc_time,artist,
// artist_mbid,album,album_mbid,track,track_mbid"), in any order.

#include "Readers.h"

#include "CsvRecords.h"
#include "ImportText.h"

#include <algorithm>

namespace listens::import {

namespace {

// Lowers ASCII letters only, so the result does not depend on the locale and UTF-8 bytes stay as
// they are.
std::string trimmed_lower(std::string_view text)
{
	std::string lower(trim(text));
	for (char& c : lower)
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c + ('a' - 'A'));
	return lower;
}

bool one_of(const std::string& name, std::initializer_list<const char*> names)
{
	return std::any_of(names.begin(), names.end(), [&](const char* one) { return name == one; });
}

} // namespace

// The columns are changed only on success, so a first row that is no header leaves the caller's
// layout as it was. Artist, title and one of the two date columns are required; album may be
// missing and stays -1.
bool read_lastfm_header(const std::vector<std::string>& fields, LastfmColumns* columns)
{
	LastfmColumns found{-1, -1, -1, -1, -1};
	for (size_t i = 0; i < fields.size(); i++) {
		std::string name = trimmed_lower(fields[i]);
		int column = static_cast<int>(i);
		int* slot = nullptr;
		if (one_of(name, {"artist", "artist name", "artist_name", "artistname"}))
			slot = &found.artist;
		else if (one_of(name,
					 {"album", "album name", "album_name", "albumname", "release", "release_name"}))
			slot = &found.album;
		else if (one_of(name,
					 {"title", "track", "track name", "track_name", "trackname", "song", "name"}))
			slot = &found.title;
		else if (one_of(name,
					 {"date", "time", "utc_time", "date_text", "datetime", "played at",
						 "played_at"}))
			slot = &found.date;
		else if (one_of(name, {"uts", "timestamp", "unix timestamp", "date_uts", "listened_at"}))
			slot = &found.seconds;
		// The first column that matches is kept: with both "date" and "time" present, the one
		// further left is used.
		if (slot != nullptr && *slot < 0)
			*slot = column;
	}
	if (found.artist < 0 || found.title < 0 || (found.date < 0 && found.seconds < 0))
		return false;
	*columns = found;
	return true;
}

void LastfmReader::Read(Input& input, const ImportSink& sink)
{
	CsvRecords records(input);
	CsvRecord record;
	LastfmColumns columns;
	while (records.NextReadable(&record, sink)) {
		// Only the first record can be a header; one that does not read as such goes on below as a
		// row.
		if (record.first && read_lastfm_header(record.fields, &columns))
			continue;
		// A row must reach the highest column used, not the header's full width. For
		// "uts,utc_time,artist,artist_mbid,album,album_mbid,track,track_mbid" that is track at 6,
		// so 7 fields are enough.
		int needed = std::max({columns.artist, columns.album, columns.title, columns.date,
						 columns.seconds})
			+ 1;
		if (record.fields.size() < static_cast<size_t>(needed)) {
			sink.unreadable(record.line, std::to_string(record.fields.size()) + " fields, "
					+ std::to_string(needed) + " expected");
			continue;
		}
		// A column that is not there reads as empty text; the others are within the row by the
		// check above.
		auto Field = [&](int column) -> std::string_view {
			return column < 0 ? std::string_view() : std::string_view(record.fields[column]);
		};
		std::optional<int64_t> date;
		// The seconds column is preferred, and the date text is used when it is blank. A value
		// there that is not a number makes the row unreadable, even if the date text is good.
		if (columns.seconds >= 0 && !trim(Field(columns.seconds)).empty())
			date = parse_integer(trim(Field(columns.seconds)));
		else if (columns.date >= 0)
			date = parse_lastfm_date(Field(columns.date));
		if (!date) {
			// Chooses the column the same way as above, so that the reason shows the value that
			// failed.
			std::string_view shown = columns.seconds >= 0 && !trim(Field(columns.seconds)).empty()
				? Field(columns.seconds)
				: Field(columns.date);
			sink.unreadable(record.line,
				trim(shown).empty() ? std::string("no date") : "bad date " + quoted_text(shown));
			continue;
		}
		Listen listen;
		listen.date = *date;
		listen.title = to_utf8(Field(columns.title));
		// Trimmed for the test only; the title keeps the spaces it has in the file.
		if (trim(listen.title).empty()) {
			sink.unreadable(record.line, "no title");
			continue;
		}
		listen.artist = to_utf8(Field(columns.artist));
		// This exact text stands for a missing artist, so it is stored as an empty one.
		if (listen.artist == "[unknown]")
			listen.artist.clear();
		listen.album = to_utf8(Field(columns.album));
		sink.listen(std::move(listen));
	}
}

} // namespace listens::import
