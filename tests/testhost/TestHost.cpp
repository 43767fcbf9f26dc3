/*
 * Plays the host for an add-on: implements the handle, playlist and controller classes that the
 * add-on calls, backed by entries a test sets. Calls on PrivatePlaylist are forwarded to the
 * TestPlaylist behind it, which answers from its entry list or, for an entry without preset info,
 * from a real sound file. Handles are counted in sLiveHandles so that a test can find leaked ones,
 * and requests to the controller are recorded for the test to read.
 */
#include "TestHost.h"

#include <sndfile.h>

#include <cstring>

namespace {

std::atomic<int32> sLiveHandles{0};

songtrail_test::TestPlaylist* host_playlist(PrivatePlaylist* playlist)
{
	// The unchecked cast holds only for objects that really are TestPlaylists, as those handed out
	// by TestController are.
	return static_cast<songtrail_test::TestPlaylist*>(playlist);
}

} // namespace

// The host side of the add-on's interface.

PlaylistPtr::PlaylistPtr(PrivatePlaylist* playlist)
	: fPlaylist(playlist)
{
	sLiveHandles++;
}

PlaylistPtr::PlaylistPtr(const PlaylistPtr& other)
	: fPlaylist(other.fPlaylist)
{
	sLiveHandles++;
}

PlaylistPtr& PlaylistPtr::operator=(const PlaylistPtr& other)
{
	// The count stays as it is: assignment neither creates nor ends a handle.
	fPlaylist = other.fPlaylist;
	return *this;
}

PlaylistPtr::~PlaylistPtr()
{
	sLiveHandles--;
}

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
	return host_playlist(this)->DoCurrentID();
}
const char* PrivatePlaylist::CurrentName()
{
	return host_playlist(this)->DoCurrentName();
}
const char* PrivatePlaylist::CurrentPath()
{
	return host_playlist(this)->DoCurrentPath();
}
status_t PrivatePlaylist::GetInfo(int32 id, file_info* info)
{
	return host_playlist(this)->DoGetInfo(id, info);
}

namespace songtrail_test {

namespace {

// Entry ids are offset so that an index is never mistaken for an id.
constexpr int32 kFirstID = 1000;

} // namespace

// `current` is stored unchecked; an index outside the entries, such as -1, means that nothing is
// current.
void TestPlaylist::SetEntries(std::vector<Entry> entries, int32 current)
{
	std::lock_guard<std::recursive_mutex> lock(fLock);
	fEntries = std::move(entries);
	fCurrent = current;
}

void TestPlaylist::SetCurrent(int32 index)
{
	std::lock_guard<std::recursive_mutex> lock(fLock);
	fCurrent = index;
}

void TestPlaylist::SetLockable(bool lockable)
{
	fLockable = lockable;
}

int32 TestPlaylist::CountListeners()
{
	std::lock_guard<std::recursive_mutex> lock(fLock);
	return static_cast<int32>(fListeners.size());
}

int32 TestPlaylist::NotifyListeners()
{
	std::vector<BMessenger> listeners;
	{
		std::lock_guard<std::recursive_mutex> lock(fLock);
		// Copies the list so that the sending happens without this lock; a listener may then call
		// back into the playlist without waiting for the sender.
		listeners = fListeners;
	}
	int32 delivered = 0;
	for (const BMessenger& listener : listeners) {
		BMessage notification(kSoundPlayCurrentChanged);
		if (listener.SendMessage(&notification) == B_OK)
			delivered++;
	}
	return delivered;
}

bool TestPlaylist::DoLock()
{
	if (!fLockable)
		return false;
	fLock.lock();
	// The depth is touched only while the mutex is held, which is why DoUnlock() lowers it before
	// releasing.
	fDepth++;
	return true;
}

void TestPlaylist::DoUnlock()
{
	fDepth--;
	fLock.unlock();
}

status_t TestPlaylist::DoAddListener(BHandler* handler)
{
	status_t status = B_OK;
	// A handler that no messenger can address is refused with the messenger's status. One added
	// twice is kept twice and notified twice.
	BMessenger messenger(handler, nullptr, &status);
	if (status != B_OK)
		return status;
	std::lock_guard<std::recursive_mutex> lock(fLock);
	fListeners.push_back(messenger);
	return B_OK;
}

// Callers must hold fLock. The pointer, and the C strings taken from the entry, last only until
// the entries are replaced, so whoever uses them must keep the playlist locked meanwhile.
const Entry* TestPlaylist::_Current() const
{
	if (fCurrent < 0 || fCurrent >= static_cast<int32>(fEntries.size()))
		return nullptr;
	return &fEntries[fCurrent];
}

int32 TestPlaylist::DoCurrentID()
{
	std::lock_guard<std::recursive_mutex> lock(fLock);
	// With the offset of 1000 the third entry, index 2, has id 1002; -1 says that there is no
	// current entry.
	return _Current() != nullptr ? kFirstID + fCurrent : -1;
}

const char* TestPlaylist::DoCurrentName()
{
	std::lock_guard<std::recursive_mutex> lock(fLock);
	const Entry* entry = _Current();
	if (entry == nullptr || entry->nullName)
		return nullptr;
	return entry->name.c_str();
}

const char* TestPlaylist::DoCurrentPath()
{
	std::lock_guard<std::recursive_mutex> lock(fLock);
	const Entry* entry = _Current();
	if (entry == nullptr || entry->nullPath)
		return nullptr;
	return entry->path.c_str();
}

status_t TestPlaylist::DoGetInfo(int32 id, file_info* info)
{
	std::lock_guard<std::recursive_mutex> lock(fLock);
	int32 index = id - kFirstID;
	if (index < 0 || index >= static_cast<int32>(fEntries.size()))
		return B_BAD_INDEX;
	const Entry& entry = fEntries[index];
	// A forced failure wins over preset info, and preset info wins over reading the file.
	if (entry.infoFails)
		return B_ERROR;
	if (entry.info) {
		*info = *entry.info;
		return B_OK;
	}
	SF_INFO sound;
	// libsndfile wants the format field zero when it opens a file for reading.
	std::memset(&sound, 0, sizeof(sound));
	SNDFILE* file = sf_open(entry.path.c_str(), SFM_READ, &sound);
	if (file == nullptr)
		return B_ERROR;
	sf_close(file);
	*info = make_info(static_cast<float>(sound.samplerate), static_cast<uint32>(sound.frames));
	// strncpy() may leave a long name unterminated, but it stops one byte short and make_info()
	// has zeroed that byte.
	std::strncpy(info->name, entry.name.c_str(), sizeof(info->name) - 1);
	return B_OK;
}

TestController::TestController(int32 playlistCount)
{
	for (int32 i = 0; i < playlistCount; i++)
		fPlaylists.push_back(std::make_unique<TestPlaylist>());
}

TestController::~TestController() = default;

status_t TestController::CloseInterface(const char* id)
{
	// fRecordLock is separate from the controller's own lock, so requests can be recorded and read
	// while another thread holds that one.
	std::lock_guard<std::mutex> lock(fRecordLock);
	fCloseRequests.emplace_back(id != nullptr ? id : "(null)");
	return B_OK;
}

bool TestController::Lock()
{
	fLock.lock();
	fDepth++;
	return true;
}

void TestController::Unlock()
{
	fDepth--;
	fLock.unlock();
}

PlaylistPtr TestController::PlaylistAt(int32 index)
{
	// A bad index gives a handle without a playlist, which counts as live like the others.
	if (index < 0 || index >= static_cast<int32>(fPlaylists.size()))
		return PlaylistPtr(nullptr);
	return PlaylistPtr(fPlaylists[index].get());
}

status_t TestController::RegisterHandler(BHandler* handler)
{
	std::lock_guard<std::mutex> lock(fRecordLock);
	fRegistered.emplace_back(handler);
	return B_OK;
}

std::vector<std::string> TestController::CloseRequests()
{
	std::lock_guard<std::mutex> lock(fRecordLock);
	return fCloseRequests;
}

int32 TestController::CountRegistered()
{
	std::lock_guard<std::mutex> lock(fRecordLock);
	return static_cast<int32>(fRegistered.size());
}

int32 live_handles()
{
	return sLiveHandles.load();
}

file_info make_info(float sampleRate, uint32 frames)
{
	file_info info;
	std::memset(&info, 0, sizeof(info));
	info.sample_rate = sampleRate;
	info.frame_count = frames;
	info.channel_count = 1;
	return info;
}

} // namespace songtrail_test
