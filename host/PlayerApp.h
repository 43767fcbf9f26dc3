#pragma once

// PlayerApp: the player's application object. It owns the controller and
// its playlists, the playback clock, the open add-ons and their stored
// settings, and the windows; it obeys the commands of Protocol.h, the
// '!int' launch message and arguments handed over by a later invocation.
//
// Thread rule: runs on the application's thread only (everything below is
// reached from its message handling); add-ons call the controller from
// their own threads.
//
// Rules:
//  1. Every change of the current entry notifies the listeners, after the
//     controller's and the playlist's locks are released.
//  2. Add-ons are started, configured, asked for settings and stopped with
//     no lock of the player held.
//  3. An add-on's settings are taken back every kSaveInterval when they
//     changed, before it closes, and when the player quits (a quit request,
//     the quit command, SIGTERM or SIGINT).

#include <app/Application.h>
#include <app/MessageRunner.h>

#include <memory>
#include <string>
#include <vector>

#include "AddOn.h"
#include "CommandLine.h"
#include "Controller.h"
#include "SettingsStore.h"

namespace player {

inline constexpr bigtime_t kSaveInterval = 2 * 1000 * 1000;

class PlayerApp : public BApplication {
public:
	explicit PlayerApp(StartOptions options);
	~PlayerApp() override;

	void ReadyToRun() override;
	void MessageReceived(BMessage* message) override;
	void ArgvReceived(int32 argc, char** argv) override;
	bool QuitRequested() override;

private:
	enum class State { kStopped, kPlaying, kPaused };

	// Each returns B_OK or a failure, and appends what to tell to `text`.
	status_t _HandleCommand(BMessage* command, std::string* text);
	status_t _PlayFiles(const std::vector<std::string>& paths, std::string* text);
	status_t _Step(int32 delta, std::string* text);
	status_t _Pause(std::string* text);
	status_t _Resume(std::string* text);
	void _Status(std::string* text);
	status_t _OpenAddOnPath(const std::string& path, std::string* text);
	status_t _OpenAddOnID(const std::string& id, std::string* text);
	status_t _CloseAddOn(const std::string& id, std::string* text);
	status_t _Configure(BMessage* command, std::string* text);
	status_t _LiveEncoder(bool open, std::string* text);

	void _SetCurrent(int32 index);
	void _StartClock(bigtime_t length);
	void _StopClock();
	void _EntryEnded(BMessage* message);

	AddOn* _FindAddOn(const std::string& id);
	void _SaveSettings(AddOn& addOn);
	void _SaveAllSettings();
	void _CloseAllAddOns();
	std::vector<std::string> _AddOnDirectories() const;

	StartOptions fOptions;
	std::unique_ptr<PlayerController> fController;
	SettingsStore fStore;
	std::vector<std::unique_ptr<AddOn>> fAddOns;

	State fState = State::kStopped;
	int64 fGeneration = 0;
	std::unique_ptr<BMessageRunner> fClock;
	bigtime_t fDeadline = 0;
	bigtime_t fRemaining = 0;

	std::unique_ptr<BMessageRunner> fSaveTimer;
	BMessenger fLiveEncoder;
};

} // namespace player
