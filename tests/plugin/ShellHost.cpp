/*
 * Stands in for the player that an add-on expects around it. AddOn opens the shared file and
 * reaches instances through the first descriptor in its list, while the PrivatePlaylist and
 * PlaylistPtr members at the end answer the calls the add-on makes back. Playlist locking and
 * listener calls go through host_playlist() to ShellPlaylist, and handle constructors and
 * destructors keep one shared count that LiveHandles() reads.
 */
#include "ShellHost.h"

#include <app/Clipboard.h>

#include <dlfcn.h>

namespace shell_test {

namespace {

std::atomic<int32> sLiveHandles{0};

// Unchecked downcast: valid only while every PrivatePlaylist in the process is really a
// ShellPlaylist.
ShellPlaylist* host_playlist(PrivatePlaylist* playlist)
{
	return static_cast<ShellPlaylist*>(playlist);
}

} // namespace

int32 LiveHandles()
{
	return sLiveHandles.load();
}

bool ShellPlaylist::DoLock()
{
	// The mutex is recursive, so one thread may nest locks, but each needs its own DoUnlock() from
	// that thread.
	fLock.lock();
	return true;
}

void ShellPlaylist::DoUnlock()
{
	fLock.unlock();
}

status_t ShellPlaylist::DoAddListener(BHandler* handler)
{
	status_t status = B_OK;
	BMessenger messenger(handler, nullptr, &status);
	if (status != B_OK)
		return status;
	std::lock_guard lock(fListenerLock);
	fListeners.push_back(messenger);
	return B_OK;
}

int32 ShellPlaylist::NotifyListeners()
{
	// Sending from a copy keeps fListenerLock free, so a slow delivery does not hold up
	// DoAddListener(). A listener added meanwhile waits for the next notification.
	std::vector<BMessenger> listeners;
	{
		std::lock_guard lock(fListenerLock);
		listeners = fListeners;
	}
	int32 delivered = 0;
	for (const BMessenger& listener : listeners) {
		if (listener.SendMessage(kSoundPlayCurrentChanged) == B_OK)
			delivered++;
	}
	return delivered;
}

status_t ShellController::CloseInterface(const char* id)
{
	std::lock_guard lock(fRecordLock);
	// A std::string cannot be built from null, so a null id is recorded as text.
	fCloseRequests.push_back(id != nullptr ? id : "(null)");
	return B_OK;
}

bool ShellController::Lock()
{
	fLock.lock();
	return true;
}

void ShellController::Unlock()
{
	fLock.unlock();
}

PlaylistPtr ShellController::PlaylistAt(int32 index)
{
	// Any index but 0 gives a handle over null, which still counts in LiveHandles().
	return PlaylistPtr(index == 0 ? &fPlaylist : nullptr);
}

status_t ShellController::RegisterHandler(BHandler*)
{
	return B_OK;
}

std::vector<std::string> ShellController::CloseRequests()
{
	std::lock_guard lock(fRecordLock);
	return fCloseRequests;
}

AddOn::AddOn(const char* path)
{
	// Everything bound now: a symbol the host does not give fails here.
	fImage = dlopen(path, RTLD_NOW | RTLD_LOCAL);
	if (fImage == nullptr) {
		fError = dlerror();
		return;
	}
	fGetPluginList = reinterpret_cast<get_plugin_list_func>(dlsym(fImage, "get_plugin_list"));
	if (fGetPluginList == nullptr)
		fError = "no get_plugin_list";
}

AddOn::~AddOn()
{
	// Code and descriptors from the image die here, so instances must be destroyed first.
	if (fImage != nullptr)
		dlclose(fImage);
}

plugin_list AddOn::List() const
{
	return fGetPluginList != nullptr ? fGetPluginList() : nullptr;
}

plugin_descriptor* AddOn::Descriptor() const
{
	plugin_list list = List();
	return list != nullptr ? list[0] : nullptr;
}

void* AddOn::NewInstance(SoundPlayController* controller, const interface_ops** ops)
{
	// `info` lives only for this call; the add-on must not keep its address.
	plugin_info info{controller};
	void* instance = nullptr;
	const interface_ops* result =
		Descriptor()->getplugin(&instance, "Songtrail", "", 0, &info, nullptr);
	if (ops != nullptr)
		*ops = result;
	return instance;
}

void AddOn::DestroyInstance(void* instance)
{
	Descriptor()->destroyplugin(nullptr, instance);
}

BMessage ClipboardData()
{
	BClipboard clipboard("overhear");
	BMessage data;
	if (clipboard.Lock()) {
		// The clipboard's message is copied while the lock is held. A failed lock gives an empty
		// message.
		if (clipboard.Data() != nullptr)
			data = *clipboard.Data();
		clipboard.Unlock();
	}
	return data;
}

} // namespace shell_test

// What the add-on finds in its host.

PlaylistPtr::PlaylistPtr(PrivatePlaylist* playlist)
	: fPlaylist(playlist)
{
	shell_test::sLiveHandles++;
}

PlaylistPtr::PlaylistPtr(const PlaylistPtr& other)
	: fPlaylist(other.fPlaylist)
{
	shell_test::sLiveHandles++;
}

PlaylistPtr& PlaylistPtr::operator=(const PlaylistPtr& other)
{
	// Both handles already exist, so the count stays: two before, two after.
	fPlaylist = other.fPlaylist;
	return *this;
}

PlaylistPtr::~PlaylistPtr()
{
	shell_test::sLiveHandles--;
}

bool PrivatePlaylist::Lock()
{
	return shell_test::host_playlist(this)->DoLock();
}

void PrivatePlaylist::Unlock()
{
	shell_test::host_playlist(this)->DoUnlock();
}

status_t PrivatePlaylist::AddListener(BHandler* handler)
{
	return shell_test::host_playlist(this)->DoAddListener(handler);
}

// No current song: no id, no name, no path, no information.
int32 PrivatePlaylist::CurrentID()
{
	return -1;
}

const char* PrivatePlaylist::CurrentName()
{
	return nullptr;
}

const char* PrivatePlaylist::CurrentPath()
{
	return nullptr;
}

status_t PrivatePlaylist::GetInfo(int32, file_info*)
{
	return B_ERROR;
}
