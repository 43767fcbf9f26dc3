// An interface add-on whose setconfig never returns, as an add-on stuck in a
// call would: the player's stop must not wait for it. With
// $OVERHEAR_STUCK_ADDON_SILENT set, setconfig returns at once and hands back
// nothing instead, as a busy add-on does. getplugin creates the file named by
// $OVERHEAR_STUCK_ADDON_MARK, so a test knows it was loaded.
//
// Thread rule: the entry points run on the host's threads; setconfig keeps
// the calling thread for good.

#include "SoundPlay.h"

#include <cstdio>
#include <cstdlib>
#include <future>

namespace {

int sInstance;

void no_settings(void*, BMessage*)
{
}

void stuck_settings(void*, BMessage*)
{
	if (getenv("OVERHEAR_STUCK_ADDON_SILENT") != nullptr)
		return;
	// Nobody ever sets it.
	static std::promise<void> never;
	never.get_future().wait();
}

const interface_ops kOps = {PLUGIN_INTERFACE_MAGIC, PLUGIN_INTERFACE_VERSION, nullptr, nullptr,
	no_settings, stuck_settings};

const interface_ops* make_instance(void** instance, const char*, const char*, uint32, plugin_info*,
	SoundPlayBufferedReader*)
{
	if (const char* mark = getenv("OVERHEAR_STUCK_ADDON_MARK")) {
		if (FILE* file = fopen(mark, "w"))
			fclose(file);
	}
	*instance = &sInstance;
	return &kOps;
}

void destroy_instance(void*, void*)
{
}

plugin_descriptor sDescriptor = {PLUGIN_DESCRIPTOR_MAGIC, PLUGIN_DESCRIPTOR_VERSION,
	"overhear-test-stuck", PLUGIN_VERSION, PLUGIN_IS_INTERFACE, "Stuck", "", nullptr, nullptr,
	make_instance, destroy_instance};
plugin_descriptor* sList[] = {&sDescriptor, nullptr};

} // namespace

extern "C" __attribute__((visibility("default"))) plugin_descriptor** get_plugin_list()
{
	return sList;
}
