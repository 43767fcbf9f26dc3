/*
 * Keeps playlist 0 moving in real time with a one-shot timer in place of sound. PlayFiles, Step
 * and EntryEnded all change the entry through _SetCurrent, which reads the file's length and
 * starts the clock; the clock's message comes back through EntryEnded, which picks the next entry.
 * fState must be set before _SetCurrent is called, since that decides whether the clock runs or
 * the length is only kept for Resume. Locks are taken controller first, then playlist, and
 * released in reverse.
 */
#include "Playback.h"

#include "AudioInfo.h"
#include "PlaylistFile.h"
#include "Protocol.h"

#include <kernel/OS.h>
#include <support/Errors.h>

#include <algorithm>
#include <cstdio>

namespace player {

namespace {

// The numbers follow the order of Playback::State, which is private to the class: 1 is kPlaying
// and 2 is kPaused. Reordering that enum changes what status reports.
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

} // namespace

Playback::Playback(PlayerController* controller, BMessenger application)
	: fController(controller),
	  fApplication(application)
{
}

// Expands playlists, then keeps the files whose audio information can be read. The old playlist is
// replaced only once at least one file is playable, so a failed request leaves the current
// playback running.
status_t Playback::PlayFiles(const std::vector<std::string>& requested, std::string* text,
	std::string* warnings)
{
	std::vector<std::string> candidates;
	for (const std::string& path : requested) {
		std::string why;
		if (is_m3u_path(path)) {
			if (read_m3u(path, &candidates, warnings, &why) != B_OK)
				add_line(warnings, "SoundPlay: cannot read the playlist " + path + ": " + why);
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
	// With no current entry, forward starts at the first and back at the last. Of 5 entries with
	// index 2 current, a delta of 1 gives index 3, reported as "entry 4 of 5"; from index 4 it
	// gives 5 and is refused, with the clock untouched.
	int32 target = current < 0 ? (delta > 0 ? 0 : count - 1) : current + delta;
	if (target < 0 || target >= count) {
		add_line(text, delta > 0 ? "already at the last entry" : "already at the first entry");
		return B_ERROR;
	}
	// A stopped player begins to play, but a paused one stays paused on the new entry.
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
	// Must be read before the state changes hands to Resume: a deadline 30 seconds away leaves
	// 30000000 microseconds. A deadline already past gives 0, not a negative rest.
	fRemaining = std::max<bigtime_t>(0, fDeadline - system_time());
	_StopClock();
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
	// Stopped playback has no current entry, so a step forward begins at the first one.
	if (fState == State::kStopped)
		return Step(1, text);
	fState = State::kPlaying;
	_StartClock(fRemaining);
	add_line(text, "playing");
	return B_OK;
}

void Playback::AppendStatus(std::string* text)
{
	add_line(text, "state: " + state_name(static_cast<int>(fState)));
	// Both locks are held for the whole walk because the entries are used by reference.
	fController->Lock();
	Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	int32 current = playlist->CurrentIndex();
	if (current >= 0) {
		const Playlist::Entry& entry = playlist->EntryAt(current);
		add_line(text,
			"current: " + std::to_string(entry.id) + " " + entry.name + " " + entry.path);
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
	// Copied out under the locks so that the file can be read after they are released.
	std::string path;
	fController->Lock();
	Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	playlist->SetCurrentIndex(index);
	if (playlist->CurrentIndex() >= 0)
		path = playlist->DoCurrentPath();
	playlist->DoUnlock();
	fController->Unlock();

	_StopClock();
	if (path.empty())
		fState = State::kStopped;
	else {
		// The file may have changed since it was listed; one that cannot be
		// read now ends at once and the next entry follows.
		file_info info;
		std::string why;
		bigtime_t length = 0;
		if (read_audio_info(path.c_str(), &info, &why) == B_OK)
			length = audio_length(info);
		else
			fprintf(stderr, "SoundPlay: skipping %s: %s\n", path.c_str(), why.c_str());
		if (fState == State::kPlaying)
			_StartClock(length);
		else
			fRemaining = length;
	}
	fController->NotifyCurrentChanged(0);
}

void Playback::_StartClock(bigtime_t length)
{
	// The count goes up in _StopClock and again below: from 4 to 5, then 6 goes into the message.
	// A later stop makes it 7, so an end message numbered 6 that is already queued no longer
	// matches.
	_StopClock();
	BMessage ended(kEntryEnded);
	ended.AddInt64("generation", ++fGeneration);
	// A runner needs a positive interval; an empty entry ends at once.
	bigtime_t interval = std::max<bigtime_t>(length, 1000);
	fClock = std::make_unique<BMessageRunner>(fApplication, &ended, interval, 1);
	fDeadline = system_time() + interval;
}

void Playback::_StopClock()
{
	fClock.reset();
	fGeneration++;
}

} // namespace player
