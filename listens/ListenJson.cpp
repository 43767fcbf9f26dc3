/*
 * Converts listens to and from JSON. ListenRecord and ReadListenRecord are a pair that must agree
 * on keys and types, while ServiceListen goes one way and fills or leaves out what a listen lacks.
 * JsonText and ParseJson set the library's options so that neither bad bytes nor malformed text
 * throws.
 */
#include "ListenJson.h"

#include <charconv>

namespace listens {

namespace {

using nlohmann::json;

const char* kUnknown = "[unknown]";

bool ReadString(const json& object, const char* name, std::string* value)
{
	auto field = object.find(name);
	if (field == object.end() || !field->is_string())
		return false;
	*value = field->get<std::string>();
	return true;
}

std::string OrUnknown(const std::string& text)
{
	return text.empty() ? kUnknown : text;
}

} // namespace

json ListenRecord(const Listen& listen)
{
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

bool ReadListenRecord(const json& record, Listen* listen)
{
	if (!record.is_object())
		return false;
	auto date = record.find("listened_at");
	if (date == record.end() || !date->is_number_integer())
		return false;
	// Filled here and copied out at the end, so a record that fails halfway leaves *listen
	// unchanged.
	Listen read;
	read.date = date->get<int64_t>();
	// The "file" key alone decides the kind: a record that also has a title is still read as a
	// file name.
	if (record.contains("file")) {
		read.byFileName = true;
		if (!ReadString(record, "file", &read.fileName))
			return false;
	} else if (!ReadString(record, "title", &read.title)
		|| !ReadString(record, "artist", &read.artist) || !ReadString(record, "album", &read.album)
		|| !ReadString(record, "track", &read.track))
		return false;
	*listen = read;
	return true;
}

json ServiceListen(const Listen& listen)
{
	json metadata;
	if (listen.byFileName) {
		metadata["artist_name"] = kUnknown;
		metadata["track_name"] = OrUnknown(listen.fileName);
	} else {
		metadata["artist_name"] = OrUnknown(listen.artist);
		metadata["track_name"] = OrUnknown(listen.title);
		if (!listen.album.empty())
			metadata["release_name"] = listen.album;
		int number = 0;
		const char* end = listen.track.data() + listen.track.size();
		// The whole text must be a number: "03" is sent as 3, while "3/12" stops at the slash and
		// the track number is left out.
		auto [stop, error] = std::from_chars(listen.track.data(), end, number);
		if (!listen.track.empty() && error == std::errc() && stop == end)
			metadata["additional_info"]["tracknumber"] = number;
	}
	return {{"listened_at", listen.date}, {"track_metadata", metadata}};
}

json SubmitDocument(const std::vector<Listen>& listens)
{
	json payload = json::array();
	for (const Listen& listen : listens)
		payload.push_back(ServiceListen(listen));
	return {{"listen_type", listens.size() == 1 ? "single" : "import"}, {"payload", payload}};
}

std::string JsonText(const json& value)
{
	// Indent -1 keeps the value on one line, and line breaks inside strings are escaped, so the
	// queue can split its file at '\n'.
	return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json ParseJson(const std::string& text)
{
	// The last argument turns exceptions off; callers notice a discarded value because it is not
	// an object.
	return json::parse(text, nullptr, false);
}

} // namespace listens
