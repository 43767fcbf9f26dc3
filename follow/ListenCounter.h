#pragma once

// ListenCounter: how long the followed player's track has played, and when
// that reaches the track's mark, so that a song counts once it was heard.
//
// Thread rule: one thread at a time (the event thread); times are the
// caller's monotonic microseconds.
//
// Rules:
//  1. The mark is half the track's length, at most the longest wait (two
//     minutes); a track of unknown length counts at the longest wait.
//  2. Only time spent playing counts: time paused does not, a seek forward
//     adds nothing and a seek back takes nothing away (what counts is how
//     long it played, not where it is).
//  3. A track counts once per listen. A listen begins when a track starts
//     (another key, or from stopped), and again when a track that counted
//     is back at its start (repeat-one, a loop, the same track chosen
//     again, a jump back to the start).

#include <support/SupportDefs.h>

#include "Track.h"

namespace follow {

inline constexpr bigtime_t kLongestWait = 120 * 1000 * 1000;
// A track that counted and is said to be this near its start plays again.
inline constexpr bigtime_t kStartWindow = 1000 * 1000;

class ListenCounter {
public:
	explicit ListenCounter(bigtime_t longestWait = kLongestWait);

	// What the player plays now.
	void Update(const Track& track, bigtime_t now);
	// When the current listen reaches its mark if it plays on;
	// B_INFINITE_TIMEOUT when it will not (nothing plays, paused, counted).
	bigtime_t Due() const;
	// True, with the track, the one time the current listen has reached its
	// mark by `now`.
	bool TakeCounted(bigtime_t now, Track* counted);

private:
	bigtime_t _Mark() const;

	const bigtime_t fLongestWait;
	Track fTrack;
	// Played before fPlayingSince.
	bigtime_t fPlayed = 0;
	// -1 while it does not play.
	bigtime_t fPlayingSince = -1;
	bool fCounted = false;
};

} // namespace follow
