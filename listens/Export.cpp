#include "Export.h"

#include "ListenJson.h"

#include <PrintableText.h>

#include <cerrno>
#include <charconv>
#include <ctime>

namespace listens {

namespace {

// RFC 4180: a field with a comma, a quote, a line break or outer spaces is
// quoted, its quotes doubled. What could steer a terminal showing the file
// (any other control character, a bidi override) is replaced.
std::string csv_field(const std::string& field)
{
	const std::string text = cli::printable_text(field, cli::LineBreaks::kKeep);
	bool quote = text.find_first_of(",\"\r\n") != std::string::npos
		|| (!text.empty() && (text.front() == ' ' || text.back() == ' '));
	if (!quote)
		return text;
	std::string quoted = "\"";
	for (char c : text) {
		if (c == '"')
			quoted += '"';
		quoted += c;
	}
	return quoted + "\"";
}

// ISO 8601 in UTC, "2024-01-31T18:05:00Z"; empty for a date gmtime_r cannot
// take (a year beyond int).
std::string utc_text(int64_t date)
{
	const time_t seconds = static_cast<time_t>(date);
	struct tm parts = {};
	char text[64];
	if (gmtime_r(&seconds, &parts) == nullptr
		|| strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
		return "";
	return text;
}

std::string csv_row(const Listen& listen)
{
	std::string row = std::to_string(listen.date);
	for (const std::string* field :
		{&listen.title, &listen.artist, &listen.album, &listen.track, &listen.fileName})
		row += "," + csv_field(*field);
	return row + "," + utc_text(listen.date) + "\r\n";
}

std::string csv_header()
{
	std::string header;
	for (const char* column : kCsvColumns)
		header += std::string(header.empty() ? "" : ",") + column;
	return header + "\r\n";
}

} // namespace

std::optional<ExportFormat> parse_export_format(const std::string& name)
{
	if (name == "listenbrainz")
		return ExportFormat::kListenBrainz;
	if (name == "jsonl")
		return ExportFormat::kJsonLines;
	if (name == "csv")
		return ExportFormat::kCsv;
	return std::nullopt;
}

std::optional<int64_t> parse_since(const std::string& text)
{
	int64_t seconds = 0;
	const char* end = text.data() + text.size();
	auto [stop, error] = std::from_chars(text.data(), end, seconds);
	if (!text.empty() && error == std::errc() && stop == end)
		return seconds;
	for (const char* form : {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d"}) {
		struct tm parts = {};
		const char* rest = strptime(text.c_str(), form, &parts);
		if (rest == nullptr)
			continue;
		if (*rest == '\0') {
			// mktime finds whether summer time applies.
			parts.tm_isdst = -1;
			errno = 0;
			time_t local = mktime(&parts);
			if (local == -1 && errno != 0)
				return std::nullopt;
			return static_cast<int64_t>(local);
		}
		// glibc's %z takes "Z", "+HH:MM", "+HHMM" and "+HH".
		struct tm zone = {};
		const char* end = strptime(rest, "%z", &zone);
		if (end == nullptr || *end != '\0' || *rest == ' ')
			continue;
		return static_cast<int64_t>(timegm(&parts)) - zone.tm_gmtoff;
	}
	return std::nullopt;
}

ExportWriter::ExportWriter(ExportFormat format, Sink sink)
	: fFormat(format),
	  fSink(std::move(sink))
{
	if (fFormat == ExportFormat::kCsv)
		fSink(csv_header());
	else if (fFormat == ExportFormat::kListenBrainz)
		fSink("[");
}

void ExportWriter::Write(const Listen& listen)
{
	switch (fFormat) {
		case ExportFormat::kListenBrainz: {
			std::string text = fWritten == 0 ? "\n" : ",\n";
			append_service_listen(&text, listen);
			fSink(text);
			break;
		}
		case ExportFormat::kJsonLines:
			fSink(json_text(listen_record(listen)) + "\n");
			break;
		case ExportFormat::kCsv:
			fSink(csv_row(listen));
			break;
	}
	fWritten++;
}

void ExportWriter::Finish()
{
	if (fFormat == ExportFormat::kListenBrainz)
		fSink("\n]\n");
}

} // namespace listens
