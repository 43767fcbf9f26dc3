#pragma once

// What the statistics page, its JSON and its text say about a period of
// the journal: sums the journal's reader worked out in SQL, a few rows each.
//
// Thread rule: plain values; safe from any thread.

#include "StatsPeriod.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace page::stats {

inline constexpr size_t kTopCount = 10;

// One row of a top ten. Artists are named as the tags name them; a song
// without an artist is named by its title, or its file name when the log
// kept only that (`artist` empty).
struct Ranked {
	std::string artist;
	std::string name; // the album, the song's title, or the file; empty for an artist
	uint64_t listens = 0;
};

struct DayCount {
	int64_t day = 0; // its first second, midnight UTC
	uint64_t listens = 0;
};

struct MonthFacts {
	int64_t month = 0; // its first second
	uint64_t listens = 0;
	std::optional<Ranked> topArtist;
};

struct FirstHeard {
	std::string artist;
	int64_t date = 0; // the first listen the journal holds
};

struct Run {
	int64_t first = 0; // the first day's first second
	int64_t last = 0; // the last day's first second
	uint64_t days = 0;
};

struct YearReview {
	std::vector<MonthFacts> months; // the twelve, January first
	std::vector<FirstHeard> firstHeard; // in the order first heard
	std::optional<Run> longestRun;
};

struct ListenStats {
	Period period; // `all` narrowed to the first listen's day
	std::string journal; // its path
	int64_t now = 0;

	uint64_t listens = 0;
	uint64_t artists = 0;
	uint64_t albums = 0; // an album is its artist and its name
	uint64_t songs = 0; // an artist and a title
	uint64_t unattributed = 0; // songs without an artist, by title or file name
	std::optional<DayCount> busiestDay; // the earliest of the busiest

	// Most listens first; ties in byte order of the artist, then the name.
	std::vector<Ranked> topArtists, topAlbums, topSongs, topUnattributed;
	std::vector<DayCount> days; // the days with a listen, oldest first
	std::array<std::array<uint64_t, 24>, 7> hours{}; // [weekday from Monday][UTC hour]
	std::optional<YearReview> review; // a calendar year's
};

// The longest run of consecutive days among `days` (oldest first), the
// earliest of the longest; nothing without days.
std::optional<Run> longest_run(const std::vector<DayCount>& days);

} // namespace page::stats
