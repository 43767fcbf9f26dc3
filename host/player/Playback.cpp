/*
 * Keeps playlist 0, the play state and the sound thread in step. PlayFiles, Step and EntryEnded
 * all change the current entry through _SetCurrent, which marks it in the playlist, opens its
 * decoder, hands that to the sound thread and notifies the listeners. An entry's end comes back as
 * a message to the application, which calls EntryEnded to move on, so playback advances by
 * messages rather than by a loop here. Each change of entry gets a new generation number, which
 * tells the end of the current entry from a late one. The playlist is reached with the controller
 * locked first and the playlist second.
 */
#include "Playback.h"

#include "AudioInfo.h"
#include "OpenFailure.h"
#include "PlaylistFile.h"
#include "Protocol.h"

#include <support/Errors.h>

#include <cstdio>

namespace player {

namespace {

// The numbers are the positions in Playback's private State enum (stopped 0, playing 1, paused 2);
// reordering it means changing these cases.
std::string state_name(int state)
{
	switch (state) {
		case 1:
			return "playing";
		case 2:
			return "paused";
		default:
			return "stopped";
	}
}

// Frames at `rate` as m:ss (h:mm:ss from an hour on).
std::string clock_text(int64 frames, int32 rate)
{
	// At 44100 frames a second, 164272500 frames are 3725 seconds: 3725 / 3600 = 1, 62 % 60 = 2
	// and 3725 % 60 = 5 give 1:02:05. A rate of 0, as when nothing gives one, yields 0:00 instead
	// of a division by zero.
	int64 seconds = rate > 0 ? frames / rate : 0;
	char text[32];
	if (seconds >= 3600)
		snprintf(text, sizeof(text), "%lld:%02lld:%02lld", (long long)(seconds / 3600),
			(long long)(seconds / 60 % 60), (long long)(seconds % 60));
	else
		snprintf(text, sizeof(text), "%lld:%02lld", (long long)(seconds / 60),
			(long long)(seconds % 60));
	return text;
}

} // namespace

Playback::Playback(PlayerController* controller, BMessenger application,
	std::unique_ptr<AudioOutput> output)
	: fController(controller),
	  fApplication(application),
	  fSound(std::move(output), application)
{
}

status_t Playback::PlayFiles(const std::vector<std::string>& requested, std::string* text,
	std::string* warnings)
{
	std::vector<std::string> candidates;
	for (const std::string& path : requested) {
		std::string why;
		if (is_m3u_path(path)) {
			if (status_t status = read_m3u(path, &candidates, warnings, &why); status != B_OK)
				add_line(warnings,
					"SoundPlay: cannot read the playlist " + path + ": "
						+ open_failure_words(status, why));
		} else
			candidates.push_back(path);
	}
	std::vector<std::string> playable;
	for (const std::string& path : candidates) {
		file_info info;
		std::string why;
		if (read_audio_info(path.c_str(), &info, &why) == B_OK)
			playable.push_back(path);
		else
			add_line(warnings, "SoundPlay: skipping " + path + ": " + why);
	}
	// Nothing has been changed up to here, so a request without a playable file leaves the old
	// playlist, its current entry and the state as they were.
	if (playable.empty()) {
		add_line(text, "SoundPlay: nothing to play");
		return B_ERROR;
	}
	fController->Lock();
	Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	playlist->SetEntries(playable);
	playlist->DoUnlock();
	fController->Unlock();
	// Set before _SetCurrent, which reads the state to decide whether the entry starts paused and
	// whether an unreadable one is skipped at once.
	fState = State::kPlaying;
	_SetCurrent(0);
	add_line(text, "playing " + counted(playable.size(), "entry", "entries"));
	return B_OK;
}

status_t Playback::Step(int32 delta, std::string* text)
{
	fController->Lock();
	Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	int32 count = playlist->CountEntries();
	int32 current = playlist->CurrentIndex();
	playlist->DoUnlock();
	fController->Unlock();
	if (count == 0) {
		add_line(text, "the playlist is empty");
		return B_ERROR;
	}
	// With no current entry, forward starts at the first and back at the last: of 3 entries, 0 or
	// 2. Otherwise 2 + 1 = 3 and 0 - 1 = -1 fall outside the list and are refused, so stepping
	// does not wrap round.
	int32 target = current < 0 ? (delta > 0 ? 0 : count - 1) : current + delta;
	if (target < 0 || target >= count) {
		add_line(text, delta > 0 ? "already at the last entry" : "already at the first entry");
		return B_ERROR;
	}
	// A stopped player starts playing; a paused one moves to the new entry and stays paused.
	if (fState == State::kStopped)
		fState = State::kPlaying;
	_SetCurrent(target);
	add_line(text, "entry " + std::to_string(target + 1) + " of " + std::to_string(count));
	return B_OK;
}

status_t Playback::Pause(std::string* text)
{
	if (fState != State::kPlaying) {
		add_line(text, "not playing");
		return B_ERROR;
	}
	fSound.Pause();
	fState = State::kPaused;
	add_line(text, "paused");
	return B_OK;
}

status_t Playback::Resume(std::string* text)
{
	if (fState == State::kPlaying) {
		add_line(text, "already playing");
		return B_ERROR;
	}
	if (fState == State::kStopped)
		return Step(1, text);
	fState = State::kPlaying;
	fSound.Resume();
	// The end posted for an unreadable entry is ignored if it arrives during a pause, and none is
	// posted when the entry was chosen while paused. Without posting it here playback would stay
	// on that entry.
	if (fUnreadable)
		_EndAtOnce();
	add_line(text, "playing");
	return B_OK;
}

void Playback::AppendStatus(std::string* text)
{
	add_line(text, "state: " + state_name(static_cast<int>(fState)));
	// Both locks are held to the end of the listing, as the entries are used by reference and the
	// mark must match the index read here.
	fController->Lock();
	Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	int32 current = playlist->CurrentIndex();
	if (current >= 0) {
		const Playlist::Entry& entry = playlist->EntryAt(current);
		add_line(text,
			"current: " + std::to_string(entry.id) + " " + entry.name + " " + entry.path);
		SoundPosition position = fSound.Position();
		add_line(text,
			"position: " + clock_text(position.played, position.rate) + " / "
				+ clock_text(position.total, position.rate));
	} else
		add_line(text, "current: none");
	add_line(text, "playlist 0: " + counted(playlist->CountEntries(), "entry", "entries"));
	for (int32 i = 0; i < playlist->CountEntries(); i++) {
		const Playlist::Entry& entry = playlist->EntryAt(i);
		add_line(text,
			std::string(i == current ? "  * " : "    ") + std::to_string(entry.id) + " "
				+ entry.name + " " + entry.path);
	}
	playlist->DoUnlock();
	fController->Unlock();
}

void Playback::EntryEnded(BMessage* message)
{
	int64 generation;
	// If entry 4's end is still queued when a step makes the generation 5, acting on it would skip
	// the entry just chosen.
	if (message->FindInt64("generation", &generation) != B_OK || generation != fGeneration
		|| fState != State::kPlaying)
		return;
	fController->Lock();
	Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	int32 next = playlist->CurrentIndex() + 1;
	bool more = next < playlist->CountEntries();
	playlist->DoUnlock();
	fController->Unlock();
	// After the last entry playback stops with no current entry.
	_SetCurrent(more ? next : -1);
}

void Playback::_SetCurrent(int32 index)
{
	std::string path;
	fController->Lock();
	Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	playlist->SetCurrentIndex(index);
	if (playlist->CurrentIndex() >= 0)
		path = playlist->DoCurrentPath();
	playlist->DoUnlock();
	fController->Unlock();

	// Raised before the sound thread or _EndAtOnce gets the number, so ends of the entry left no
	// longer match. A second end posted for the same entry is dropped this way too.
	fGeneration++;
	fUnreadable = false;
	if (path.empty()) {
		fState = State::kStopped;
		fSound.Play(nullptr, fGeneration, false);
	} else {
		// The file may have changed since it was listed; one that cannot be
		// read now ends at once and the next entry follows.
		std::unique_ptr<Decoder> decoder;
		std::string why;
		if (Decoder::Open(path, &decoder, &why) != B_OK) {
			fprintf(stderr, "SoundPlay: skipping %s: %s\n", path.c_str(), why.c_str());
			fSound.Play(nullptr, fGeneration, false);
			fUnreadable = true;
			if (fState == State::kPlaying)
				_EndAtOnce();
		} else
			fSound.Play(std::move(decoder), fGeneration, fState != State::kPlaying);
	}
	fController->NotifyCurrentChanged(0);
}

// Posts the end rather than calling EntryEnded, so a run of unreadable entries does not recurse
// through _SetCurrent, and the listeners hear of each entry before the next one replaces it.
void Playback::_EndAtOnce()
{
	BMessage ended(kEntryEnded);
	ended.AddInt64("generation", fGeneration);
	fApplication.SendMessage(&ended);
}

} // namespace player
