#pragma once

// The readers of the files `overhear-listens import` takes, one small class
// per format. Each streams its Input and hands every listen it reads to the
// sink's `listen`, and every record it cannot read, with its line and a
// short reason, to `unreadable` (docs/listens.md, "Import").
// Thread rule: a reader is used by one thread at a time.

#include "Input.h"

#include "Listen.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace listens::import {

enum class Format {
	kListenBrainz, // a ListenBrainz user export: JSON lines or a JSON array of listens
	kLastfm, // the CSV of the Last.fm export tools: artist, album, title, date
	kScrobblerLog, // a portable player's .scrobbler.log (AUDIOSCROBBLER/1.1)
	kJsonLines, // this tool's own `export --format jsonl`
	kCsv, // this tool's own `export --format csv`
};

// "listenbrainz", "lastfm", "scrobbler-log", "jsonl", "csv".
std::optional<Format> parse_format(std::string_view name);
const char* format_name(Format format);

struct ImportSink {
	std::function<void(Listen&& listen)> listen;
	std::function<void(uint64_t line, const std::string& reason)> unreadable;
	// A remark on the file as a whole (such as a scrobbler log's unknown time
	// zone); may be empty.
	std::function<void(const std::string& remark)> note;
};

class Reader {
public:
	virtual ~Reader() = default;
	virtual void Read(Input& input, const ImportSink& sink) = 0;
};

// JSON lines, or a JSON array (on one line or many), of the service's listen
// objects.
class ListenBrainzReader final : public Reader {
public:
	void Read(Input& input, const ImportSink& sink) override;

private:
	void ReadLines(Input& input, const ImportSink& sink);
	void ReadArray(Input& input, const ImportSink& sink);
	// One listen object's text; `where` goes before a reason.
	void Take(std::string_view text, uint64_t line, const std::string& where,
		const ImportSink& sink);
};

class LastfmReader final : public Reader {
public:
	void Read(Input& input, const ImportSink& sink) override;
};

class ScrobblerLogReader final : public Reader {
public:
	void Read(Input& input, const ImportSink& sink) override;
};

class JsonLinesReader final : public Reader {
public:
	void Read(Input& input, const ImportSink& sink) override;
};

class CsvReader final : public Reader {
public:
	void Read(Input& input, const ImportSink& sink) override;
};

std::unique_ptr<Reader> make_reader(Format format);

// One service's listen object (its JSON text) read tolerantly:
// "listened_at" (a number, or a text of digits or an ISO 8601 date),
// "track_metadata" with "track_name" (required), "artist_name",
// "release_name" and "additional_info.tracknumber" (a number or a text
// beginning with one); other fields are passed over. An artist "[unknown]",
// the name sent for an unknown one, reads as none. Bytes that are not UTF-8
// read as U+FFFD. B_BAD_DATA, with the reason, otherwise.
status_t read_service_listen(std::string_view text, Listen* listen, std::string* why);

// True when a CSV's first record is a Last.fm export's header; its columns
// are then set (-1: not there).
struct LastfmColumns {
	int artist = 0;
	int album = 1;
	int title = 2;
	int date = 3;
	int seconds = -1; // "uts": seconds since 1970, preferred to the date
};
bool read_lastfm_header(const std::vector<std::string>& fields, LastfmColumns* columns);

// The format a file's first bytes (`head`, as Input::Head gives them) show;
// its name decides only where the content leaves it open (".csv" for a CSV of
// four fields or more whose dates do not read, ".log" for tab separated
// rows). Nothing when neither tells.
std::optional<Format> detect_format(std::string_view head, std::string_view name);

// Reads the file at `path` ("-": standard input) in `format`, or in the one
// detect_format finds. A file of nothing but white space holds no listens.
// The error, with the reason, when it cannot be opened (as Input::Open
// says) or read (B_IO_ERROR; the listens handed on before it stay handed
// on), or its format is not found (B_BAD_TYPE).
status_t read_listens_file(const std::string& path, std::optional<Format> format,
	const ImportSink& sink, std::string* why);

} // namespace listens::import
