/*
 * Loads an add-on with dlopen, finds its plugin list, and makes and ends instances through the
 * first descriptor. When loading or lookup fails, List and Descriptor give null and the reason
 * stays in fError. NewInstance and DestroyInstance use the descriptor unchecked, so they need a
 * load that worked.
 */
#include "ShellHost.h"

#include <app/Clipboard.h>

#include <dlfcn.h>

namespace shell_test {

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

BMessage clipboard_data()
{
	BClipboard clipboard("overhear");
	BMessage data;
	if (clipboard.Lock()) {
		// The message is copied under the lock, so the caller's copy stays good after Unlock; a
		// failed Lock gives an empty one.
		if (clipboard.Data() != nullptr)
			data = *clipboard.Data();
		clipboard.Unlock();
	}
	return data;
}

} // namespace shell_test
