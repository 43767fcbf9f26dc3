/*
 * Turns listens into JSON and back in two forms: the tool's own record, built and read through the
 * JSON library, and the service's listen object, written straight into a string. submit_text wraps
 * the second form into one submission by calling append_service_listen for each listen. Text that
 * needs escaping or repair goes through json_text, so both forms treat odd bytes alike.
 */
#include "ListenJson.h"

#include <algorithm>
#include <charconv>

namespace listens {

namespace {

using nlohmann::json;

const char* kUnknown = "[unknown]";

// Leaves *value alone when the member is missing or is not a string.
bool read_string(const json& object, const char* name, std::string* value)
{
	auto field = object.find(name);
	if (field == object.end() || !field->is_string())
		return false;
	*value = field->get<std::string>();
	return true;
}

// Returns a reference to its argument or to the static text, never a copy, so the argument must
// outlive the use.
const std::string& or_unknown(const std::string& text)
{
	static const std::string unknown = kUnknown;
	return text.empty() ? unknown : text;
}

// A JSON string as json_text writes it. Most titles need no escaping and are
// copied; the others go through the library, which also replaces bytes that
// are not UTF-8.
void append_string(std::string* out, const std::string& text)
{
	bool plain = std::all_of(text.begin(), text.end(), [](char c) {
		return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f
			&& c != '"' && c != '\\';
	});
	if (!plain) {
		*out += json_text(text);
		return;
	}
	out->push_back('"');
	out->append(text);
	out->push_back('"');
}

template <typename Integer> void append_number(std::string* out, Integer number)
{
	// The longest 64-bit number, -9223372036854775808, has 20 characters, so to_chars cannot run
	// out of room and its error needs no test.
	char digits[24];
	auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
	out->append(digits, end);
}

} // namespace

json listen_record(const Listen& listen)
{
	// A list of pairs that start with a string becomes an object, here {"listened_at": N}.
	json record = {{"listened_at", listen.date}};
	if (listen.byFileName) {
		record["file"] = listen.fileName;
		return record;
	}
	record["title"] = listen.title;
	record["artist"] = listen.artist;
	record["album"] = listen.album;
	record["track"] = listen.track;
	return record;
}

bool read_listen_record(const json& record, Listen* listen)
{
	if (!record.is_object())
		return false;
	auto date = record.find("listened_at");
	if (date == record.end() || !date->is_number_integer())
		return false;
	// Filled on the side and copied only at the end, so a bad record leaves *listen as it was.
	Listen read;
	read.date = date->get<int64_t>();
	// The presence of "file" alone decides the form; a title beside it is not read.
	if (record.contains("file")) {
		read.byFileName = true;
		if (!read_string(record, "file", &read.fileName))
			return false;
	} else if (!read_string(record, "title", &read.title)
		|| !read_string(record, "artist", &read.artist)
		|| !read_string(record, "album", &read.album) || !read_string(record, "track", &read.track))
		return false;
	*listen = read;
	return true;
}

void append_service_listen(std::string* out, const Listen& listen)
{
	*out += "{\"listened_at\":";
	append_number(out, listen.date);
	*out += ",\"track_metadata\":{";
	if (listen.byFileName) {
		*out += "\"artist_name\":\"[unknown]\",\"track_name\":";
		// A listen without attributes has only its file name to offer, which stands in as the
		// track name.
		append_string(out, or_unknown(listen.fileName));
		*out += "}}";
		return;
	}
	int number = 0;
	const char* end = listen.track.data() + listen.track.size();
	auto [stop, error] = std::from_chars(listen.track.data(), end, number);
	// The whole text must be a number that fits an int. "03" gives 3; "3/12" stops at the slash
	// and is left out.
	if (!listen.track.empty() && error == std::errc() && stop == end) {
		*out += "\"additional_info\":{\"tracknumber\":";
		append_number(out, number);
		*out += "},";
	}
	*out += "\"artist_name\":";
	append_string(out, or_unknown(listen.artist));
	if (!listen.album.empty()) {
		*out += ",\"release_name\":";
		append_string(out, listen.album);
	}
	*out += ",\"track_name\":";
	append_string(out, or_unknown(listen.title));
	*out += "}}";
}

std::string submit_text(const std::vector<Listen>& listens)
{
	// An empty list is sent as "import" with an empty payload.
	std::string text = listens.size() == 1 ? "{\"listen_type\":\"single\",\"payload\":["
										   : "{\"listen_type\":\"import\",\"payload\":[";
	// About 150 bytes a listen: one allocation for most batches.
	text.reserve(text.size() + listens.size() * 192 + 2);
	for (size_t i = 0; i < listens.size(); i++) {
		if (i > 0)
			text.push_back(',');
		append_service_listen(&text, listens[i]);
	}
	text += "]}";
	return text;
}

std::string json_text(const json& value)
{
	// An indent of -1 keeps the text on one line. Without the replace handler, dump throws on
	// bytes that are not UTF-8.
	return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parse_json(const std::string& text)
{
	// The discarded value is no object, so a caller's is_object test covers malformed and empty
	// text too.
	return json::parse(text, nullptr, false);
}

} // namespace listens
