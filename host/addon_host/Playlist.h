#pragma once

// Playlist: one of the player's playlists, as add-ons see it through
// PrivatePlaylist. Entries carry ids that are never reused within the
// playlist; the current entry is an index (or none).
//
// Thread rule: everything but the listener calls runs with the playlist
// locked (Lock/Unlock, recursive); the player changes it with its
// controller locked first. AddListener and Listeners are safe from any thread.

#include <app/Messenger.h>
#include <support/SupportDefs.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ListenerList.h"
#include "SoundPlay.h"

namespace player {

class Playlist : public PrivatePlaylist {
public:
	struct Entry {
		int32 id;
		std::string path;
		std::string name;
		// What GetInfo hands out instead of reading the file, when set.
		std::optional<file_info> info;
	};

	// A playlist that can never be locked stands for "no such playlist".
	explicit Playlist(bool lockable = true);
	~Playlist() = default;

	bool DoLock();
	void DoUnlock();
	status_t DoAddListener(BHandler* handler);
	int32 DoCurrentID() const;
	const char* DoCurrentName() const;
	const char* DoCurrentPath() const;
	status_t DoGetInfo(int32 id, file_info* info) const;

	// Replaces the entries (paths); none is current afterwards.
	void SetEntries(const std::vector<std::string>& paths);
	// Replaces the entries with one that is current, whose information is
	// `info` whatever its path holds (a host that follows another player
	// knows the length from it); its id is new.
	void SetOnlyEntry(const std::string& path, const std::string& name, const file_info& info);
	// How often add-ons asked for the current entry's id (they do when told
	// it changed) and its path (when their timer counts it): a host that
	// hands them entries learns so that they saw each.
	uint64 AddOnIDReads() const { return fAddOnIDReads; }
	uint64 AddOnPathReads() const { return fAddOnPathReads; }
	int32 AddOnCurrentID();
	const char* AddOnCurrentPath();
	int32 CountEntries() const { return static_cast<int32>(fEntries.size()); }
	const Entry& EntryAt(int32 index) const { return fEntries.at(static_cast<size_t>(index)); }
	// -1 when none is current.
	int32 CurrentIndex() const { return fCurrent; }
	void SetCurrentIndex(int32 index);

	// The listeners' messengers; those whose target is gone are dropped.
	std::vector<BMessenger> Listeners();

private:
	const Entry* _Current() const;

	const bool fLockable;
	std::recursive_mutex fLock;
	std::vector<Entry> fEntries;
	int32 fCurrent = -1;
	int32 fNextID = 1;
	uint64 fAddOnIDReads = 0;
	uint64 fAddOnPathReads = 0;

	ListenerList fListeners;
};

// The file name of a path, as a playlist shows it.
std::string display_name(const std::string& path);

} // namespace player
