#pragma once

// AddOnSet: the interface add-ons the player has open and their stored
// settings: opening by path or by identifier, configuring, closing, and
// taking the settings back to store them.
//
// Thread rule: runs on the application's thread only; add-ons call the
// controller from their own threads.
//
// Rules:
//  1. Add-ons are started, configured, asked for settings and stopped with
//     no lock of the player held.
//  2. An add-on's settings are taken back every kSaveInterval when they
//     changed (once StartSaving ran; after StartSavingOnRequest, whenever
//     the host sends kSaveSettings), before it closes, and when the set
//     closes them all (the player quits, or this object goes). An add-on
//     whose settings generation is the one last stored is not asked.
//  3. A save that fails leaves the stored file, and is said on standard
//     error once per run of failures, not at every try.
//  4. Add-ons are looked up by identifier only in directories no other user
//     could have put code in.

#include <app/MessageRunner.h>
#include <app/Messenger.h>

#include <memory>
#include <string>
#include <vector>

#include "AddOn.h"
#include "Controller.h"
#include "SettingsStore.h"

namespace player {

inline constexpr bigtime_t kSaveInterval = 2 * 1000 * 1000;

class AddOnSet {
public:
	// Add-ons are lent `controller`, which outlives this object. With
	// `directories` empty, identifiers are looked up in the default ones.
	AddOnSet(PlayerController* controller, std::vector<std::string> directories);
	~AddOnSet();

	// Removes what killed writers left, then has `application` sent
	// kSaveSettings every kSaveInterval (it answers with SaveAll).
	void StartSaving(BMessenger application);
	// Removes what killed writers left; the host sends kSaveSettings itself
	// when settings may have changed, so an idle host does not wake to look.
	void StartSavingOnRequest();

	// Each returns B_OK or a failure, and appends what to tell to `text`.
	status_t OpenPath(const std::string& path, std::string* text);
	status_t OpenID(const std::string& id, std::string* text);
	status_t Close(const std::string& id, std::string* text);
	// `command`: a kCommandConfigure message.
	status_t Configure(BMessage* command, std::string* text);

	void SaveAll();
	void CloseAll();
	// The open add-ons, a line each after their count.
	void AppendStatus(std::string* text) const;

private:
	AddOn* _Find(const std::string& id);
	void _Save(AddOn& addOn);
	std::vector<std::string> _Directories() const;

	PlayerController* fController;
	std::vector<std::string> fDirectories;
	SettingsStore fStore;
	std::vector<std::unique_ptr<AddOn>> fAddOns;
	std::unique_ptr<BMessageRunner> fSaveTimer;
};

} // namespace player
