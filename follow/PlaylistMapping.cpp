/*
 * Compares each reported track with the last one applied and makes at most one playlist change
 * from the difference: clear, replace or update in place. Reports that change nothing take no
 * lock.
 */
#include "PlaylistMapping.h"

#include <cstring>
#include <limits>

namespace follow {

namespace {

constexpr float kFramesPerSecond = 1000.0f;

file_info info_for(const Track& track)
{
	file_info info;
	memset(&info, 0, sizeof(info));
	strncpy(info.name, track.name.c_str(), sizeof(info.name) - 1);
	bigtime_t frames = track.length / 1000;
	if (track.length > 0 && frames > 0) {
		info.sample_rate = kFramesPerSecond;
		// 215,000,000 µs become 215,000 frames at rate 1000, which is 215 s; a count past the
		// uint32 range stays at its maximum instead of wrapping.
		info.frame_count =
			static_cast<uint32>(std::min<bigtime_t>(frames, std::numeric_limits<uint32>::max()));
	}
	return info;
}

} // namespace

PlaylistMapping::PlaylistMapping(player::PlayerController* controller)
	: fController(controller)
{
}

void PlaylistMapping::Apply(const Track& track)
{
	bool stopping = track.stopped && !fCurrent.stopped;
	bool starting = !track.stopped
		&& (fCurrent.stopped || track.key != fCurrent.key
			|| (fCurrent.length <= 0 && track.length > 0));
	bool updating =
		!track.stopped && !starting && (track.name != fCurrent.name || track.path != fCurrent.path);
	// fCurrent begins as stopped, so a first report of a stopped player ends here too.
	if (!stopping && !starting && !updating)
		return;

	fController->Lock();
	player::Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	if (track.stopped)
		playlist->SetEntries({});
	else if (starting)
		playlist->SetOnlyEntry(track.path, track.name, info_for(track));
	else
		playlist->UpdateCurrentEntry(track.path, track.name);
	playlist->DoUnlock();
	fController->Unlock();

	fCurrent = track;
	// Sent after both locks are released; an update in place sends nothing.
	if (stopping || starting)
		fController->NotifyCurrentChanged(0);
}

} // namespace follow
