// The listens of a ListenBrainz user export, as JSON lines (one listen a
// line, as the service's exports write them now) or as a JSON array (as
// older exports and `overhear-listens export` write them). The array is cut
// into its elements by a small scanner that knows only strings and
// brackets, so that each listen is parsed alone, a bad one costs only
// itself, and memory holds one listen at a time.

#include "Readers.h"

#include "ImportJson.h"
#include "ImportText.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace listens::import {

namespace {

using nlohmann::json;

const char kUnknown[] = "[unknown]";

std::optional<int64_t> ReadDate(const json& value)
{
	if (value.is_number_unsigned()) {
		if (value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
			return std::nullopt;
		return static_cast<int64_t>(value.get<uint64_t>());
	}
	if (value.is_number_integer())
		return value.get<int64_t>();
	if (value.is_number_float()) {
		double seconds = std::floor(value.get<double>());
		if (!(seconds >= -9.2e18 && seconds <= 9.2e18))
			return std::nullopt;
		return static_cast<int64_t>(seconds);
	}
	if (value.is_string()) {
		const std::string& text = value.get_ref<const std::string&>();
		if (std::optional<int64_t> seconds = ParseInteger(Trim(text)))
			return seconds;
		return ParseIsoDate(text);
	}
	return std::nullopt;
}

std::string Text(const json& object, const char* name)
{
	auto field = object.find(name);
	if (field == object.end() || !field->is_string())
		return "";
	return field->get<std::string>();
}

std::string TrackNumber(const json& metadata)
{
	auto info = metadata.find("additional_info");
	if (info == metadata.end() || !info->is_object())
		return "";
	auto number = info->find("tracknumber");
	if (number == info->end())
		return "";
	if (number->is_number_integer() && !number->is_number_unsigned())
		return number->get<int64_t>() >= 0 ? TrackText(number->get<int64_t>()) : "";
	if (number->is_number_unsigned())
		return number->get<uint64_t>() < 1000000 ? TrackText(number->get<int64_t>()) : "";
	if (!number->is_string())
		return "";
	// "3", "03", "3/12": the number it begins with.
	const std::string& text = number->get_ref<const std::string&>();
	std::string_view trimmed = Trim(text);
	size_t digits = 0;
	while (digits < trimmed.size() && digits < 6 && trimmed[digits] >= '0' && trimmed[digits] <= '9')
		digits++;
	if (digits == 0)
		return "";
	return TrackText(*ParseInteger(trimmed.substr(0, digits)));
}

bool IsSpace(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

bool ReadServiceListen(const json& object, Listen* listen, std::string* why)
{
	if (!object.is_object()) {
		*why = "not a listen object";
		return false;
	}
	auto date = object.find("listened_at");
	if (date == object.end()) {
		*why = "no listened_at";
		return false;
	}
	std::optional<int64_t> seconds = ReadDate(*date);
	if (!seconds) {
		*why = "bad listened_at " + Quoted(date->dump(-1, ' ', false, json::error_handler_t::replace));
		return false;
	}
	auto metadata = object.find("track_metadata");
	if (metadata == object.end() || !metadata->is_object()) {
		*why = "no track_metadata";
		return false;
	}
	Listen read;
	read.date = *seconds;
	read.title = Text(*metadata, "track_name");
	if (read.title.empty()) {
		*why = "no track_name";
		return false;
	}
	read.artist = Text(*metadata, "artist_name");
	if (read.artist == kUnknown)
		read.artist.clear();
	read.album = Text(*metadata, "release_name");
	read.track = TrackNumber(*metadata);
	*listen = std::move(read);
	return true;
}

void ListenBrainzReader::Read(Input& input, const ImportSink& sink)
{
	std::string_view head = input.Head();
	size_t first = 0;
	while (first < head.size() && IsSpace(head[first]))
		first++;
	if (first < head.size() && head[first] == '[')
		ReadArray(input, sink);
	else
		ReadLines(input, sink);
}

void ListenBrainzReader::Take(std::string_view text, uint64_t line, const std::string& where,
	const ImportSink& sink)
{
	std::string fixed;
	if (!IsUtf8(text)) {
		fixed = ToUtf8(text);
		text = fixed;
	}
	json object;
	JsonParse parse = ParseJsonText(text, &object);
	if (parse != JsonParse::kParsed) {
		sink.unreadable(line, where + JsonProblem(parse));
		return;
	}
	Listen listen;
	std::string why;
	if (!ReadServiceListen(object, &listen, &why)) {
		sink.unreadable(line, where + why);
		return;
	}
	sink.listen(std::move(listen));
}

void ListenBrainzReader::ReadLines(Input& input, const ImportSink& sink)
{
	std::string_view line;
	bool cut = false;
	const std::string none;
	while (input.NextLine(&line, &cut)) {
		if (cut) {
			sink.unreadable(input.Line(), "a line longer than 1 MiB");
			continue;
		}
		size_t from = 0;
		while (from < line.size() && IsSpace(line[from]))
			from++;
		if (from == line.size())
			continue;
		Take(line.substr(from), input.Line(), none, sink);
	}
}

void ListenBrainzReader::ReadArray(Input& input, const ImportSink& sink)
{
	enum class State { kBefore, kElement, kAfter, kEnded };
	State state = State::kBefore;
	uint64_t line = 1;
	uint64_t elementLine = 1;
	uint64_t index = 0;
	std::string element;
	bool tooLong = false;
	int depth = 0;
	bool inString = false;
	bool escaped = false;
	auto Where = [&] { return "listen " + std::to_string(index) + " of the array: "; };
	auto Finish = [&] {
		index++;
		if (tooLong)
			sink.unreadable(elementLine, Where() + "larger than 1 MiB");
		else
			Take(element, elementLine, Where(), sink);
		element.clear();
		tooLong = false;
		state = State::kAfter;
	};
	auto Begin = [&] {
		state = State::kElement;
		elementLine = line;
		depth = 0;
		inString = false;
		escaped = false;
	};

	for (std::string_view bytes = input.Bytes(); !bytes.empty(); bytes = input.Bytes()) {
		size_t i = 0;
		for (; i < bytes.size(); i++) {
			char c = bytes[i];
			if (state == State::kElement) {
				// Scalars end at a comma, a bracket or white space; objects
				// and arrays where their bracket closes.
				if (inString) {
					if (escaped)
						escaped = false;
					else if (c == '\\')
						escaped = true;
					else if (c == '"')
						inString = false;
				} else if (c == '"') {
					inString = true;
				} else if (c == '{' || c == '[') {
					depth++;
				} else if (c == '}' || c == ']') {
					if (depth == 0 && (!element.empty() || tooLong)) {
						Finish();
						i--; // the array's end, read again as such
						continue;
					}
					if (depth > 0)
						depth--; // else a stray bracket, an element of its own
				} else if (depth == 0 && (c == ',' || IsSpace(c))) {
					Finish();
					i--;
					continue;
				}
				if (c == '\n')
					line++;
				if (!tooLong) {
					element += c;
					if (element.size() > Input::kMaxLine) {
						tooLong = true;
						element.clear();
					}
				}
				if (depth == 0 && !inString && (c == '}' || c == ']'))
					Finish();
				continue;
			}
			if (c == '\n')
				line++;
			if (IsSpace(c))
				continue;
			switch (state) {
				case State::kBefore:
					if (c == '[')
						state = State::kAfter;
					break;
				case State::kAfter:
					// A comma missing or doubled loses no listen: passed over.
					if (c == ']') {
						state = State::kEnded;
					} else if (c != ',') {
						Begin();
						i--;
					}
					break;
				case State::kEnded:
					sink.unreadable(line, "text after the end of the array");
					input.Consume(bytes.size());
					while (!input.Bytes().empty())
						input.Consume(input.Bytes().size());
					return;
				case State::kElement:
					break;
			}
		}
		input.Consume(bytes.size());
	}
	if (state == State::kElement) {
		index++;
		sink.unreadable(elementLine, Where() + "cut short");
	} else if (state != State::kEnded) {
		sink.unreadable(line, "the array is cut short");
	}
}

} // namespace listens::import
