/*
 * Runs a small state machine that shows the add-ons one track at a time through playlist 0. Hand
 * presents a track when idle and queues it otherwise. Step, called again while it returns true,
 * compares the playlist's read counter with the value noted at the last change to decide when to
 * move on: to the next queued track, from a hand-over to a clearing, or from a clearing to idle.
 */
#include "PlaylistMapping.h"

#include <cstring>

namespace follow {

namespace {

// Half of one frame at this rate is what the add-on waits.
constexpr float kFramesPerSecond = 1000.0f;

file_info info_for(const Track& track)
{
	file_info info;
	memset(&info, 0, sizeof(info));
	strncpy(info.name, track.name.c_str(), sizeof(info.name) - 1);
	info.sample_rate = kFramesPerSecond;
	// One frame at 1000 per second lasts 1 ms, so an add-on waiting half of it waits 0.5 ms.
	info.frame_count = 1;
	return info;
}

// `use(playlist 0)`, with the controller and the playlist locked.
template <typename Use> auto with_playlist(player::PlayerController* controller, Use use)
{
	controller->Lock();
	player::Playlist* playlist = controller->PlaylistAtIndex(0);
	playlist->DoLock();
	auto result = use(playlist);
	playlist->DoUnlock();
	controller->Unlock();
	return result;
}

} // namespace

PlaylistMapping::PlaylistMapping(player::PlayerController* controller, StandInFile* standIns)
	: fController(controller),
	  fStandIns(standIns)
{
}

void PlaylistMapping::Hand(const Track& counted, bigtime_t now)
{
	if (fState == State::kIdle)
		_Present(counted, now);
	else if (fWaiting.size() < kMaxWaiting)
		fWaiting.push_back(counted);
}

bool PlaylistMapping::Step(bigtime_t now)
{
	if (fState == State::kIdle)
		return false;
	if (_Reads(fState) == fReadsBefore && now - fToldAt < kReadWait)
		return true;
	if (fStandIns != nullptr)
		fStandIns->Remove(fStandIn);
	fStandIn.clear();
	// A track queued during a clearing is presented directly, without passing through idle.
	if (!fWaiting.empty()) {
		Track next = std::move(fWaiting.front());
		fWaiting.pop_front();
		_Present(next, now);
	} else if (fState == State::kHanded)
		_Clear(now);
	else
		fState = State::kIdle;
	return fState != State::kIdle;
}

uint64 PlaylistMapping::_Reads(State state)
{
	return with_playlist(fController, [state](player::Playlist* playlist) {
		return state == State::kHanded ? playlist->AddOnPathReads() : playlist->AddOnIDReads();
	});
}

void PlaylistMapping::_Present(const Track& track, bigtime_t now)
{
	if (track.path.empty() && fStandIns != nullptr)
		fStandIn = fStandIns->Make(track);
	const std::string& path = track.path.empty() ? fStandIn : track.path;
	// The counter is noted under the same locks as the change and before the add-ons are told, so
	// the reads they make in answer count as new.
	fReadsBefore = with_playlist(fController, [&](player::Playlist* playlist) {
		playlist->SetOnlyEntry(path, track.name, info_for(track));
		return playlist->AddOnPathReads();
	});
	_Told(State::kHanded, now);
}

void PlaylistMapping::_Clear(bigtime_t now)
{
	fReadsBefore = with_playlist(fController, [](player::Playlist* playlist) {
		playlist->SetEntries({});
		return playlist->AddOnIDReads();
	});
	_Told(State::kClearing, now);
}

void PlaylistMapping::_Told(State state, bigtime_t now)
{
	fState = state;
	fToldAt = now;
	fController->NotifyCurrentChanged(0);
}

} // namespace follow
