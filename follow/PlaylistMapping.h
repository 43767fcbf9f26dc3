#pragma once

// PlaylistMapping: hands the add-ons each track that counted. An add-on
// counts the current entry when its timer fires, half the entry's length
// after it was told the entry changed; a track handed over is playlist 0's
// only entry, one frame long, so that timer fires at once. Once the add-ons
// have read it, the entry goes again and they are told.
//
// Thread rule: one thread (the event thread); the playlist is changed with
// the controller and the playlist locked.
//
// Rules:
//  1. Between hand-overs playlist 0 has no current entry: its info fails,
//     so nothing counts.
//  2. One track at a time: a track that counts while another is handed over
//     waits its turn (at most kMaxWaiting of them), so each is logged once
//     and as itself.
//  3. A track with no path but with tags is handed over as a file of the
//     follower's own with those tags as attributes (StandInFile), removed
//     when the hand-over ends.
//  4. A hand-over ends when an add-on has read the entry's path (it does
//     when its timer fires); its end, when an add-on has looked at the
//     entry that is none (it does when told). Each ends after kReadWait
//     when no add-on reads.

#include "Controller.h"
#include "Track.h"
#include "linux/StandInFile.h"

#include <deque>

namespace follow {

inline constexpr bigtime_t kReadWait = 2 * 1000 * 1000;
inline constexpr size_t kMaxWaiting = 256;

class PlaylistMapping {
public:
	// `standIns` (which outlives this object) or none.
	explicit PlaylistMapping(player::PlayerController* controller,
		StandInFile* standIns = nullptr);

	void Hand(const Track& counted, bigtime_t now);
	// Moves on once the add-ons read what they were last told, or the wait
	// for them is over; true while there is more to wait for.
	bool Step(bigtime_t now);

private:
	enum class State { kIdle, kHanded, kClearing };

	void _Present(const Track& track, bigtime_t now);
	void _Clear(bigtime_t now);
	// Tells the add-ons of what playlist 0 now holds; `state` waits for them.
	void _Told(State state, bigtime_t now);
	uint64 _Reads(State state);

	player::PlayerController* fController;
	StandInFile* fStandIns;
	std::string fStandIn;
	std::deque<Track> fWaiting;
	State fState = State::kIdle;
	uint64 fReadsBefore = 0;
	bigtime_t fToldAt = 0;
};

} // namespace follow
