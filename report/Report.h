#pragma once

// The report document as plain data: what OverhearServer answers to
// "data-XML" (docs/report.rng), read into values that a page, a JSON form or
// an exporter can use without touching XML. A section the document leaves out
// (a module that failed) is an empty optional, never an error.
//
// Thread rule: plain data.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace report {

// A module that ran, and when (seconds since 1970).
struct ModuleRun {
	std::string name;
	int64_t date = 0;
};

// A song's stored attributes, as the document writes them (the track as text,
// "03"; empty texts where the file had none).
struct SongAttribs {
	std::string title;
	std::string artist;
	std::string album;
	std::string track;
};

// One counted song: its date and either its attributes or, for a file
// without them, its file name (then `attribs` is empty).
struct Song {
	int64_t date = 0;
	std::optional<SongAttribs> attribs;
	std::string fileName;
};

// A watched application: its element name ("SoundPlay", "BeAIM", ...), its
// status ("Running" or "Not running"), and the probe sub-elements that only
// some carry.
struct Application {
	std::string name;
	std::string status;
	std::optional<std::string> liveEncoder; // SoundPlay's "LiveEncoder"
	std::optional<std::string> aim; // BeAIM's "AIM": "Online" or "Offline"
};

// Physical memory in bytes.
struct Memory {
	uint64_t max = 0;
	uint64_t used = 0;
};

// The machine's state when the report was made.
struct System {
	std::vector<Application> applications;
	std::optional<Memory> memory;
	std::optional<int64_t> bootTime; // seconds since 1970
	std::optional<uint64_t> uptime; // seconds
	std::optional<int64_t> computerOnFire;
};

struct Report {
	std::vector<ModuleRun> modules;
	// The song history, newest first; empty optional when the document has no
	// song history section (no player with the add-on answered), an empty
	// vector for an empty log.
	std::optional<std::vector<Song>> songs;
	std::optional<System> system;

	// The latest module date: when the report was made; nothing when no
	// module ran.
	std::optional<int64_t> MadeAt() const;
};

} // namespace report
