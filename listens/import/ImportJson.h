#pragma once

// One JSON text parsed, with the kind of failure: nlohmann-json tells it
// only through its exceptions (a text cut short fails past its end), so
// they are thrown and all caught here.
// Thread rule: a plain function, safe from any thread.

#include <nlohmann/json.hpp>

#include <string_view>

namespace listens::import {

enum class JsonParse { kParsed, kNotJson, kCutShort, kOutOfRange };

inline JsonParse parse_json_text(std::string_view text, nlohmann::json* value)
{
	try {
		*value = nlohmann::json::parse(text.begin(), text.end());
		return JsonParse::kParsed;
	} catch (const nlohmann::json::parse_error& error) {
		// Past the end: it wanted more than there was.
		return error.byte > text.size() ? JsonParse::kCutShort : JsonParse::kNotJson;
	} catch (const nlohmann::json::out_of_range&) {
		return JsonParse::kOutOfRange;
	} catch (const nlohmann::json::exception&) {
		return JsonParse::kNotJson;
	}
}

inline const char* json_problem(JsonParse parse)
{
	switch (parse) {
		case JsonParse::kCutShort:
			return "cut short";
		case JsonParse::kOutOfRange:
			return "a number out of range";
		default:
			return "not JSON";
	}
}

} // namespace listens::import
