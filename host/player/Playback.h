#pragma once

// Playback: plays playlist 0 of the controller: which entry is current,
// whether it plays, and the sound thread that plays it.
//
// Thread rule: runs on the application's thread only.
//
// Rules:
//  1. Every change of the current entry notifies the listeners, after the
//     controller's and the playlist's locks are released.
//  2. The sound thread posts kEntryEnded to the application once the entry's
//     last frame has played, numbered with the entry's generation; one from
//     an entry left since is ignored.
//  3. After the last entry playback stops with no current entry.

#include <app/Messenger.h>

#include <memory>
#include <string>
#include <vector>

#include "Controller.h"
#include "audio/AudioOutput.h"
#include "audio/SoundThread.h"

namespace player {

class Playback {
public:
	// Plays through `output`; the ends of entries go to `application`, which
	// hands them to EntryEnded; `controller` outlives this object.
	Playback(PlayerController* controller, BMessenger application,
		std::unique_ptr<AudioOutput> output);

	// Each returns B_OK or a failure, and appends what to tell to `text`.
	// PlayFiles puts a line for each file or entry it skips in `warnings`.
	status_t PlayFiles(const std::vector<std::string>& paths, std::string* text,
		std::string* warnings);
	status_t Step(int32 delta, std::string* text);
	status_t Pause(std::string* text);
	status_t Resume(std::string* text);

	// The state, the current entry, its position and the playlist, a line
	// each.
	void AppendStatus(std::string* text);
	// A kEntryEnded message of the sound thread.
	void EntryEnded(BMessage* message);

private:
	enum class State { kStopped, kPlaying, kPaused };

	void _SetCurrent(int32 index);
	void _EndAtOnce();

	PlayerController* fController;
	BMessenger fApplication;
	State fState = State::kStopped;
	int64 fGeneration = 0;
	// The current entry could not be opened: it ends as soon as it plays.
	bool fUnreadable = false;
	SoundThread fSound;
};

} // namespace player
