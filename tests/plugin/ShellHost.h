#pragma once

// The shell's tests as a host: the real add-on file loaded with dlopen, its
// instances made over a controller (the test host's, whose playlist members
// the add-on binds to in this executable), and the clipboard it publishes in.
//
// Thread rule: every member is safe from any thread.

#include <app/Message.h>

#include <string>

#include "SoundPlay.h"

namespace shell_test {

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
BMessage clipboard_data();

} // namespace shell_test
