/*
 * Serves a playlist to two sides: add-ons come in through PrivatePlaylist, whose members forward
 * to player::Playlist, and the player calls Playlist directly. Add-on reads of the current id and
 * path take the counting AddOn... versions, while DoCurrentID and DoCurrentPath leave the counters
 * alone. What is current is decided in _Current alone.
 */
#include "Playlist.h"

#include "AudioInfo.h"

#include <support/Errors.h>

#include <algorithm>

namespace {

player::Playlist* host_playlist(PrivatePlaylist* playlist)
{
	// The cast is unchecked, so each PrivatePlaylist that gets here must be part of a
	// player::Playlist.
	return static_cast<player::Playlist*>(playlist);
}

} // namespace

// The members add-ons call: the player is the one that defines them, and its
// executable exports them.

PlaylistPtr::PlaylistPtr(PrivatePlaylist* playlist)
	: fPlaylist(playlist)
{
}

PlaylistPtr::PlaylistPtr(const PlaylistPtr& other) = default;
PlaylistPtr& PlaylistPtr::operator=(const PlaylistPtr& other) = default;
PlaylistPtr::~PlaylistPtr() = default;

bool PrivatePlaylist::Lock()
{
	return host_playlist(this)->DoLock();
}
void PrivatePlaylist::Unlock()
{
	host_playlist(this)->DoUnlock();
}
status_t PrivatePlaylist::AddListener(BHandler* handler)
{
	return host_playlist(this)->DoAddListener(handler);
}
int32 PrivatePlaylist::CurrentID()
{
	return host_playlist(this)->AddOnCurrentID();
}
const char* PrivatePlaylist::CurrentName()
{
	return host_playlist(this)->DoCurrentName();
}
const char* PrivatePlaylist::CurrentPath()
{
	return host_playlist(this)->AddOnCurrentPath();
}
status_t PrivatePlaylist::GetInfo(int32 id, file_info* info)
{
	return host_playlist(this)->DoGetInfo(id, info);
}

namespace player {

std::string display_name(const std::string& path)
{
	// "/music/a.wav" gives "a.wav", a path without a slash is returned whole, and one ending in a
	// slash gives an empty name.
	size_t slash = path.find_last_of('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

Playlist::Playlist(bool lockable)
	: fLockable(lockable)
{
}

bool Playlist::DoLock()
{
	// Refused before the mutex is touched; DoUnlock tests the same flag, so the two stay balanced.
	if (!fLockable)
		return false;
	fLock.lock();
	return true;
}

void Playlist::DoUnlock()
{
	if (fLockable)
		fLock.unlock();
}

status_t Playlist::DoAddListener(BHandler* handler)
{
	return fListeners.Add(handler);
}

const Playlist::Entry* Playlist::_Current() const
{
	if (fCurrent < 0 || fCurrent >= CountEntries())
		return nullptr;
	// Points into fEntries, so it is valid only until the entries are replaced.
	return &fEntries[static_cast<size_t>(fCurrent)];
}

int32 Playlist::DoCurrentID() const
{
	const Entry* entry = _Current();
	return entry != nullptr ? entry->id : -1;
}

const char* Playlist::DoCurrentName() const
{
	const Entry* entry = _Current();
	// The text belongs to the entry: callers keep the playlist locked while they use it, or copy
	// it.
	return entry != nullptr ? entry->name.c_str() : nullptr;
}

const char* Playlist::DoCurrentPath() const
{
	const Entry* entry = _Current();
	return entry != nullptr ? entry->path.c_str() : nullptr;
}

status_t Playlist::DoGetInfo(int32 id, file_info* info) const
{
	if (info == nullptr)
		return B_BAD_VALUE;
	// Looks for the id, not the position; an id from before SetEntries is no longer found and
	// gives B_BAD_INDEX.
	auto entry =
		std::find_if(fEntries.begin(), fEntries.end(), [id](const Entry& e) { return e.id == id; });
	if (entry == fEntries.end())
		return B_BAD_INDEX;
	if (entry->info) {
		*info = *entry->info;
		return B_OK;
	}
	// Nothing is stored, so the file is read again at each call.
	return read_audio_info(entry->path.c_str(), info);
}

void Playlist::SetEntries(const std::vector<std::string>& paths)
{
	fEntries.clear();
	// fNextID is not reset: after three paths with ids 1 to 3, the next two get 4 and 5.
	for (const std::string& path : paths)
		fEntries.push_back(Entry{fNextID++, path, display_name(path), std::nullopt});
	fCurrent = -1;
}

void Playlist::SetOnlyEntry(const std::string& path, const std::string& name, const file_info& info)
{
	fEntries.clear();
	fEntries.push_back(Entry{fNextID++, path, name, info});
	fCurrent = 0;
}

int32 Playlist::AddOnCurrentID()
{
	fAddOnIDReads++;
	return DoCurrentID();
}

const char* Playlist::AddOnCurrentPath()
{
	fAddOnPathReads++;
	return DoCurrentPath();
}

void Playlist::SetCurrentIndex(int32 index)
{
	// With three entries 2 is kept, while 3 or a negative index means none.
	fCurrent = index >= 0 && index < CountEntries() ? index : -1;
}

std::vector<BMessenger> Playlist::Listeners()
{
	return fListeners.Current();
}

} // namespace player
