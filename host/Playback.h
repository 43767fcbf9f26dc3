#pragma once

// Playback: plays playlist 0 of the controller in real time (no sound is
// output): which entry is current, whether it plays, and the clock that ends
// each entry after its length.
//
// Thread rule: runs on the application's thread only.
//
// Rules:
//  1. Every change of the current entry notifies the listeners, after the
//     controller's and the playlist's locks are released.
//  2. The clock posts kEntryEnded to the application, numbered with the
//     clock's generation; one from a clock stopped since is ignored.
//  3. After the last entry playback stops with no current entry.

#include <app/MessageRunner.h>
#include <app/Messenger.h>

#include <memory>
#include <string>
#include <vector>

#include "Controller.h"

namespace player {

class Playback {
public:
	// The clock's messages go to `application`, which hands them to
	// EntryEnded; `controller` outlives this object.
	Playback(PlayerController* controller, BMessenger application);

	// Each returns B_OK or a failure, and appends what to tell to `text`.
	// PlayFiles puts a line for each file or entry it skips in `warnings`.
	status_t PlayFiles(const std::vector<std::string>& paths, std::string* text,
		std::string* warnings);
	status_t Step(int32 delta, std::string* text);
	status_t Pause(std::string* text);
	status_t Resume(std::string* text);

	// The state, the current entry and the playlist, a line each.
	void AppendStatus(std::string* text);
	// A kEntryEnded message of the clock.
	void EntryEnded(BMessage* message);

private:
	enum class State { kStopped, kPlaying, kPaused };

	void _SetCurrent(int32 index);
	void _StartClock(bigtime_t length);
	void _StopClock();

	PlayerController* fController;
	BMessenger fApplication;
	State fState = State::kStopped;
	int64 fGeneration = 0;
	std::unique_ptr<BMessageRunner> fClock;
	bigtime_t fDeadline = 0;
	bigtime_t fRemaining = 0;
};

} // namespace player
