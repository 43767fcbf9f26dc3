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
	info.frame_count = 1;
	return info;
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
	fController->Lock();
	player::Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	uint64 reads =
		state == State::kHanded ? playlist->AddOnPathReads() : playlist->AddOnIDReads();
	playlist->DoUnlock();
	fController->Unlock();
	return reads;
}

void PlaylistMapping::_Present(const Track& track, bigtime_t now)
{
	if (track.path.empty() && fStandIns != nullptr)
		fStandIn = fStandIns->Make(track);
	fController->Lock();
	player::Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	playlist->SetOnlyEntry(track.path.empty() ? fStandIn : track.path, track.name,
		info_for(track));
	fReadsBefore = playlist->AddOnPathReads();
	playlist->DoUnlock();
	fController->Unlock();
	fState = State::kHanded;
	fToldAt = now;
	fController->NotifyCurrentChanged(0);
}

void PlaylistMapping::_Clear(bigtime_t now)
{
	fController->Lock();
	player::Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	playlist->SetEntries({});
	fReadsBefore = playlist->AddOnIDReads();
	playlist->DoUnlock();
	fController->Unlock();
	fState = State::kClearing;
	fToldAt = now;
	fController->NotifyCurrentChanged(0);
}

} // namespace follow
