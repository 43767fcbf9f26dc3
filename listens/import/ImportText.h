#pragma once

// Small pieces of text handling the import readers share: UTF-8 made whole,
// the dates the formats write, and the track number as the log writes it.
// Thread rule: plain functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace listens::import {

// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);
// `text` with each ill-formed piece of UTF-8 replaced by U+FFFD, as the
// export writes what is not UTF-8.
std::string to_utf8(std::string_view text);

// Seconds since 1970 of a UTC date and time as the Last.fm export tools write
// it: "31 Jan 2024 18:05", also "31 Jan 2024, 18:05" and with seconds
// ("18:05:09"); the month's English name or its first three letters, in any
// case.
std::optional<int64_t> parse_lastfm_date(std::string_view text);

// Seconds since 1970 of an ISO 8601 date and time: "2024-01-31T18:05:09",
// a space for the T, seconds and a fraction optional, and "Z", "+HH:MM" or
// nothing (UTC) after it.
std::optional<int64_t> parse_iso_date(std::string_view text);

// A whole number of decimal digits, optionally signed, and nothing else.
std::optional<int64_t> parse_integer(std::string_view text);

// A track number as the log writes it: two digits at least ("03", "12").
std::string track_text(int64_t number);

// The fields of a line separated by tabs; `fields` is cleared first.
void split_tabs(std::string_view line, std::vector<std::string_view>* fields);

// `text` without spaces and tabs at either end.
std::string_view trim(std::string_view text);

// A piece of a record for a reason line: at most 40 bytes, UTF-8, controls
// shown as U+FFFD.
std::string quoted_text(std::string_view text);

} // namespace listens::import
