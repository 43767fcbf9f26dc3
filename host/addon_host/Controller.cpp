/*
 * Lends the playlists to add-ons, passes their close requests on to the application and tells
 * listeners that the current entry changed. Requests and notices leave as messages. The lock is
 * recursive, so a thread holding it may take it again and owes one Unlock for each Lock.
 */
#include "Controller.h"

#include "Protocol.h"

#include <support/Errors.h>

#include <algorithm>

namespace player {

namespace {

// A listener whose queue stays full this long misses one notification
// rather than holding up the player.
constexpr bigtime_t kNotifyTimeout = 200 * 1000;

} // namespace

PlayerController::PlayerController(BMessenger application, int32 playlistCount)
	: fApplication(application)
{
	for (int32 i = 0; i < playlistCount; i++)
		fPlaylists.push_back(std::make_unique<Playlist>());
}

status_t PlayerController::CloseInterface(const char* id)
{
	if (id == nullptr)
		return B_BAD_VALUE;
	BMessage request(kCloseRequested);
	request.AddString("id", id);
	// The zero timeout keeps the caller from waiting on a full application queue; it gets the
	// error instead.
	return fApplication.SendMessage(&request, static_cast<BHandler*>(nullptr), 0);
}

bool PlayerController::Lock()
{
	fLock.lock();
	return true;
}

void PlayerController::Unlock()
{
	fLock.unlock();
}

PlaylistPtr PlayerController::PlaylistAt(int32 index)
{
	return PlaylistPtr(PlaylistAtIndex(index));
}

Playlist* PlayerController::PlaylistAtIndex(int32 index)
{
	// Never null: with one playlist, 0 finds it, while -1 and 1 give fNoPlaylist.
	if (index < 0 || index >= static_cast<int32>(fPlaylists.size()))
		return &fNoPlaylist;
	return fPlaylists[static_cast<size_t>(index)].get();
}

status_t PlayerController::RegisterHandler(BHandler* handler)
{
	return fListeners.Add(handler);
}

void PlayerController::NotifyCurrentChanged(int32 playlistIndex)
{
	std::vector<BMessenger> targets = fListeners.Current();
	std::vector<BMessenger> more = PlaylistAtIndex(playlistIndex)->Listeners();
	targets.insert(targets.end(), more.begin(), more.end());
	// std::unique drops only neighbours that are equal, so the targets are sorted first.
	std::sort(targets.begin(), targets.end());
	targets.erase(std::unique(targets.begin(), targets.end()), targets.end());

	BMessage notice(kSoundPlayCurrentChanged);
	for (const BMessenger& target : targets)
		target.SendMessage(&notice, static_cast<BHandler*>(nullptr), kNotifyTimeout);
}

} // namespace player
