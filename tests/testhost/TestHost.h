#pragma once

// A small host for the add-on's tests and benchmarks: it defines what an
// add-on links against in its host (PrivatePlaylist, PlaylistPtr), lends
// playlists of real audio files through the controller and playlist
// operations an add-on relies on, and counts what shows whether the add-on
// keeps the host's rules (locks balanced, every handle destroyed).
//
// Thread rule: every member is safe from any thread; playlist contents are
// guarded by the playlist's own lock, as a real host does it.

#include <app/Messenger.h>
#include <support/SupportDefs.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SoundPlay.h"

namespace songtrail_test {

// One entry of a playlist; the setters tell how the host reports it.
struct Entry {
	Entry(std::string entryName, std::string entryPath)
		: name(std::move(entryName)),
		  path(std::move(entryPath))
	{
	}

	Entry& Info(const file_info& reported)
	{
		info = reported;
		return *this;
	}
	Entry& FailingInfo()
	{
		infoFails = true;
		return *this;
	}
	Entry& NullName()
	{
		nullName = true;
		return *this;
	}
	Entry& NullPath()
	{
		nullPath = true;
		return *this;
	}

	std::string name; // what CurrentName gives
	std::string path; // what CurrentPath gives
	bool nullName = false; // CurrentName gives null
	bool nullPath = false; // CurrentPath gives null
	bool infoFails = false; // GetInfo answers B_ERROR
	std::optional<file_info> info; // reported as is; else read from the file
};

class TestPlaylist : public PrivatePlaylist {
public:
	TestPlaylist() = default;
	~TestPlaylist() = default;

	void SetEntries(std::vector<Entry> entries, int32 current = 0);
	void SetCurrent(int32 index);
	void SetLockable(bool lockable);
	int32 CountListeners();
	// Sends kSoundPlayCurrentChanged to every listener; how many sends worked.
	int32 NotifyListeners();
	// Number of Lock() calls not yet matched by Unlock().
	int32 LockDepth() const { return fDepth.load(); }

	bool DoLock();
	void DoUnlock();
	status_t DoAddListener(BHandler* handler);
	int32 DoCurrentID();
	const char* DoCurrentName();
	const char* DoCurrentPath();
	status_t DoGetInfo(int32 id, file_info* info);

private:
	const Entry* _Current() const;

	std::recursive_mutex fLock;
	std::vector<Entry> fEntries;
	int32 fCurrent = 0;
	std::atomic<bool> fLockable{true};
	std::vector<BMessenger> fListeners;
	std::atomic<int32> fDepth{0};
};

class TestController : public SoundPlayController {
public:
	explicit TestController(int32 playlistCount = 1);
	~TestController() override;

	TestPlaylist& Playlist(int32 index) { return *fPlaylists.at(index); }

	status_t CloseInterface(const char* id) override;
	bool Lock() override;
	void Unlock() override;
	PlaylistPtr PlaylistAt(int32 index) override;
	status_t RegisterHandler(BHandler* handler) override;

	int32 LockDepth() const { return fDepth.load(); }
	std::vector<std::string> CloseRequests();
	int32 CountRegistered();

private:
	std::recursive_mutex fLock;
	std::atomic<int32> fDepth{0};
	std::vector<std::unique_ptr<TestPlaylist>> fPlaylists;
	std::mutex fRecordLock;
	std::vector<std::string> fCloseRequests;
	std::vector<BMessenger> fRegistered;
};

// Handles alive right now (made by the host, not yet destroyed).
int32 live_handles();

// What the host reports for a file with this rate and length.
file_info make_info(float sampleRate, uint32 frames);

} // namespace songtrail_test
