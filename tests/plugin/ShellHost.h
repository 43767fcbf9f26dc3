#pragma once

// A minimal player for the shell's tests: it defines what the add-on links
// against in its host (PrivatePlaylist, PlaylistPtr), lends a controller with
// one playlist that has no current song, and loads the real add-on file with
// dlopen.
//
// Thread rule: every member is safe from any thread.

#include <app/Message.h>
#include <app/Messenger.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "SoundPlay.h"

namespace shell_test {

class ShellPlaylist : public PrivatePlaylist {
public:
	ShellPlaylist() = default;
	~ShellPlaylist() = default;

	bool DoLock();
	void DoUnlock();
	status_t DoAddListener(BHandler* handler);
	// Sends the host notification to every listener; how many sends worked.
	int32 NotifyListeners();

private:
	std::recursive_mutex fLock;
	std::mutex fListenerLock;
	std::vector<BMessenger> fListeners;
};

class ShellController : public SoundPlayController {
public:
	ShellController() = default;
	~ShellController() override = default;

	status_t CloseInterface(const char* id) override;
	bool Lock() override;
	void Unlock() override;
	PlaylistPtr PlaylistAt(int32 index) override;
	status_t RegisterHandler(BHandler* handler) override;

	ShellPlaylist& Playlist() { return fPlaylist; }
	std::vector<std::string> CloseRequests();

private:
	std::recursive_mutex fLock;
	ShellPlaylist fPlaylist;
	std::mutex fRecordLock;
	std::vector<std::string> fCloseRequests;
};

// Handles made and not yet destroyed.
int32 LiveHandles();

// The add-on file, loaded for the life of the object.
class AddOn {
public:
	explicit AddOn(const char* path = SONGTRAIL_ADDON_PATH);
	~AddOn();
	AddOn(const AddOn&) = delete;
	AddOn& operator=(const AddOn&) = delete;

	bool IsLoaded() const { return fImage != nullptr; }
	const std::string& Error() const { return fError; }
	// The first descriptor of get_plugin_list.
	plugin_descriptor* Descriptor() const;
	plugin_list List() const;

	// One instance over `controller`; its operations record through `ops`.
	void* NewInstance(SoundPlayController* controller, const interface_ops** ops = nullptr);
	void DestroyInstance(void* instance);

private:
	void* fImage = nullptr;
	get_plugin_list_func fGetPluginList = nullptr;
	std::string fError;
};

// What the named clipboard "overhear" holds now.
BMessage ClipboardData();

} // namespace shell_test
