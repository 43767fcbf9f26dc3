#pragma once

// PlaylistMapping: turns what a source sees the followed player do into
// playlist 0 of the controller the add-ons hold, and tells them when the
// current entry changed.
//
// Thread rule: Apply runs on one thread (the sources' event thread); the
// playlist is changed with the controller and the playlist locked.
//
// Rules:
//  1. The current entry is replaced, and the add-ons get
//     kSoundPlayCurrentChanged, when the track changes (its key), when
//     playback starts from stopped, and when the player stops or leaves:
//     then there is no current entry, so its info fails and no song counts.
//  2. Pause, resume and seek are not seen here (a source reports a paused
//     track as playing): they change nothing.
//  3. The entry's info is the track's length as a rate of 1000 frames per
//     second and a frame count per millisecond; an unknown length gives rate
//     0, which the add-on does not count. A length that becomes known later
//     for the same track starts the entry again, since the add-on could not
//     count it before; a name or path arriving later only updates it.

#include "Controller.h"
#include "Track.h"

namespace follow {

class PlaylistMapping {
public:
	explicit PlaylistMapping(player::PlayerController* controller);

	void Apply(const Track& track);

private:
	player::PlayerController* fController;
	Track fCurrent;
};

} // namespace follow
