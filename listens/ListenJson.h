#pragma once

// Listens as JSON: the tool's own record (the queue's lines and the "jsonl"
// export) and the service's listen object (the submissions and the
// "listenbrainz" export).
// Thread rule: plain functions, safe from any thread.

#include "Listen.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace listens {

// {"listened_at": N, "title", "artist", "album", "track"} or
// {"listened_at": N, "file": NAME}.
nlohmann::json listen_record(const Listen& listen);
// False when `record` is not such an object; nothing throws.
bool read_listen_record(const nlohmann::json& record, Listen* listen);

// The service's listen as one line of JSON, appended to `out`:
// "listened_at" and "track_metadata" with "artist_name", "track_name",
// "release_name" and "additional_info.tracknumber". The service refuses an
// empty artist or track name, so an unknown one is sent as "[unknown]".
// Written directly, not through a JSON tree: a submission of a million
// listens spends its time elsewhere.
void append_service_listen(std::string* out, const Listen& listen);

// {"listen_type": "single" for one listen, "import" for more, "payload": [...]}
// as one line of JSON.
std::string submit_text(const std::vector<Listen>& listens);

// One line of JSON; bytes that are not UTF-8 become U+FFFD instead of
// failing, since titles come from files' attributes.
std::string json_text(const nlohmann::json& value);

// Parses without throwing; a discarded value on malformed text.
nlohmann::json parse_json(const std::string& text);

} // namespace listens
