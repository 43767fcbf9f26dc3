#pragma once

// AddOn: one interface add-on loaded into the player: its image, its
// descriptor and the one instance the player makes of it.
//
// Thread rule: used by the application's thread only.
//
// Lifecycle rules:
//  1. Load opens the image and checks get_plugin_list's descriptor ('desc',
//     version 3, an interface add-on with its entry points).
//  2. Start makes the instance (getplugin with the controller as the first
//     word of plugin_info), checks its operations record ('face') and hands
//     it the stored settings (getconfig) right after.
//  3. Stop ends the instance (destroyplugin); the destructor closes the
//     image, after every view the add-on made is gone.
//  4. The caller never holds the controller's lock around Start, Stop,
//     TakeSettings or GiveSettings: they wait for the add-on's looper.

#include <app/Message.h>

#include <memory>
#include <string>

#include "SoundPlay.h"
#include "linux/SharedObject.h"

class BView;

namespace player {

class AddOn {
public:
	~AddOn();
	AddOn(const AddOn&) = delete;
	AddOn& operator=(const AddOn&) = delete;

	// Rule 1. Null, with the reason in `why`, when the file is no interface
	// add-on.
	static std::unique_ptr<AddOn> Load(const std::string& path, std::string* why);

	const char* ID() const { return fDescriptor->id; }
	const char* Name() const { return fDescriptor->name != nullptr ? fDescriptor->name : ""; }
	const std::string& Path() const { return fPath; }

	status_t Start(SoundPlayController* controller, BMessage* settings, std::string* why);
	void Stop();
	bool IsStarted() const { return fInstance != nullptr; }

	// setconfig: the instance writes its settings into `settings`; it leaves
	// them empty when it cannot hand them back whole.
	void TakeSettings(BMessage* settings);
	// getconfig: the instance reads its settings from `settings`.
	void GiveSettings(BMessage* settings);
	// The instance's get_settings_generation; false when the add-on has none.
	bool SettingsGeneration(uint64* generation) const;
	// The add-on's configuration view for these settings, or null.
	BView* MakeConfigureView(BMessage* settings);

	// What was last stored for it, to skip writes that change nothing.
	std::string lastStored;
	// The settings generation lastStored was taken at, when the add-on
	// has generations and lastStored is what the file holds.
	bool storedGenerationKnown = false;
	uint64 storedGeneration = 0;
	// The last save failed (reported once until one works again).
	bool saveFailing = false;
	// Set once a close has begun; later close requests do nothing.
	bool closing = false;

private:
	AddOn() = default;

	std::string fPath;
	SharedObject fImage;
	const plugin_descriptor* fDescriptor = nullptr;
	const interface_ops* fOps = nullptr;
	get_settings_generation_func fGeneration = nullptr;
	void* fInstance = nullptr;
};

} // namespace player
