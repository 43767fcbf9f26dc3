#pragma once

// PlayerController: the controller the player lends every add-on instance,
// and the owner of the player's playlists.
//
// Thread rule: safe from any thread. Lock order: an add-on's looper, then
// this controller, then a playlist. The player never calls into an add-on
// while it holds this lock.
//
// Rules:
//  1. CloseInterface only asks: it posts the request to the application,
//     which closes the add-on later on its own thread.
//  2. PlaylistAt past the last playlist gives a playlist that cannot be
//     locked; playlists live as long as the controller.
//  3. Listeners are kept as messengers and notified by message, so one that
//     has gone away is dropped, never called.

#include <app/Messenger.h>

#include <memory>
#include <mutex>
#include <vector>

#include "ListenerList.h"
#include "Playlist.h"
#include "SoundPlay.h"

namespace player {

class PlayerController : public SoundPlayController {
public:
	// Close requests go to `application`.
	PlayerController(BMessenger application, int32 playlistCount = 1);
	~PlayerController() override = default;

	status_t CloseInterface(const char* id) override;
	bool Lock() override;
	void Unlock() override;
	PlaylistPtr PlaylistAt(int32 index) override;
	status_t RegisterHandler(BHandler* handler) override;

	// The player's own access; use it with the controller locked.
	Playlist* PlaylistAtIndex(int32 index);

	// Sends kSoundPlayCurrentChanged to the controller's listeners and to
	// those of the playlist, once to each. Call it without holding locks.
	void NotifyCurrentChanged(int32 playlistIndex);

private:
	BMessenger fApplication;
	std::recursive_mutex fLock;
	std::vector<std::unique_ptr<Playlist>> fPlaylists;
	Playlist fNoPlaylist{false};

	ListenerList fListeners;
};

} // namespace player
