#pragma once

// One counted song as the report gives it, and what tells two listens apart.
// Thread rule: plain values, safe from any thread.

#include <cstdint>
#include <string>

namespace listens {

struct Listen {
	int64_t date = 0; // seconds since 1970, when the add-on counted the song
	bool byFileName = false; // logged without attributes: only fileName is set
	std::string title;
	std::string artist;
	std::string album;
	std::string track; // as the log has it: text, "03" below 10
	std::string fileName;

	bool operator==(const Listen&) const = default;
};

// The text of a listen, the part of its identity beside its date: title,
// artist, album and track, or the file name, each field kept apart so that no
// two different songs share a text (docs/listens.md).
std::string listen_text(const Listen& listen);

} // namespace listens
