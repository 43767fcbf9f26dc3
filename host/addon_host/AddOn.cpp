/*
 * Brings one add-on from a file to a running instance and back. Load opens the image and picks a
 * descriptor, Start makes the instance through it, and the settings calls go through the
 * operations record that Start accepted. fInstance tells whether the add-on runs: Stop and the
 * settings calls do nothing without one.
 */
#include "AddOn.h"

#include <support/Errors.h>

#include <cstring>

namespace player {

namespace {

bool valid_descriptor(const plugin_descriptor* descriptor, std::string* why)
{
	if (descriptor->desc_magic != PLUGIN_DESCRIPTOR_MAGIC
		|| descriptor->desc_version != PLUGIN_DESCRIPTOR_VERSION) {
		*why = "its descriptor has the wrong magic or version";
		return false;
	}
	if ((descriptor->flags & PLUGIN_IS_INTERFACE) == 0) {
		*why = "it is not an interface add-on";
		return false;
	}
	if (descriptor->id == nullptr || descriptor->id[0] == '\0') {
		*why = "its descriptor has no identifier";
		return false;
	}
	if (descriptor->getplugin == nullptr || descriptor->destroyplugin == nullptr) {
		*why = "its descriptor lacks getplugin or destroyplugin";
		return false;
	}
	return true;
}

} // namespace

AddOn::~AddOn()
{
	// destroyplugin is code in the image, so the instance must go before the image is closed.
	// After a failed Load there is no instance, and Stop returns before it touches the null
	// descriptor.
	Stop();
	fImage.Close();
}

std::unique_ptr<AddOn> AddOn::Load(const std::string& path, std::string* why)
{
	std::unique_ptr<AddOn> addOn(new AddOn);
	addOn->fPath = path;
	if (!addOn->fImage.Open(path, why))
		return nullptr;
	auto list = reinterpret_cast<get_plugin_list_func>(addOn->fImage.Symbol("get_plugin_list"));
	if (list == nullptr) {
		*why = "it exports no get_plugin_list";
		return nullptr;
	}
	plugin_descriptor** descriptors = list();
	if (descriptors == nullptr || descriptors[0] == nullptr) {
		*why = "its get_plugin_list lists no add-on";
		return nullptr;
	}
	std::string reason;
	// The first descriptor that passes wins; when none does, `why` tells what was wrong with the
	// last.
	for (plugin_descriptor** d = descriptors; *d != nullptr; d++) {
		if (valid_descriptor(*d, &reason)) {
			addOn->fDescriptor = *d;
			// An optional export: without it SettingsGeneration returns false.
			addOn->fGeneration = reinterpret_cast<get_settings_generation_func>(
				addOn->fImage.Symbol("get_settings_generation"));
			return addOn;
		}
	}
	*why = reason;
	return nullptr;
}

status_t AddOn::Start(SoundPlayController* controller, BMessage* settings, std::string* why)
{
	if (fInstance != nullptr)
		return B_OK;
	plugin_info info = {controller};
	void* instance = nullptr;
	const interface_ops* ops =
		fDescriptor->getplugin(&instance, fPath.c_str(), nullptr, 0, &info, nullptr);
	if (ops == nullptr || instance == nullptr) {
		*why = "its getplugin made no instance";
		// getplugin may have set an instance although it returned no operations, and it still has
		// to be ended.
		if (instance != nullptr)
			fDescriptor->destroyplugin(nullptr, instance);
		return B_ERROR;
	}
	if (ops->ops_magic != PLUGIN_INTERFACE_MAGIC) {
		*why = "its operations record has the wrong magic";
		fDescriptor->destroyplugin(nullptr, instance);
		return B_ERROR;
	}
	// Set only after the checks, so a refused instance never counts as started.
	fOps = ops;
	fInstance = instance;
	GiveSettings(settings);
	return B_OK;
}

void AddOn::Stop()
{
	if (fInstance == nullptr)
		return;
	void* instance = fInstance;
	// Cleared before the call, so a Stop or settings call that arrives during destroyplugin finds
	// no instance.
	fInstance = nullptr;
	fDescriptor->destroyplugin(nullptr, instance);
}

void AddOn::TakeSettings(BMessage* settings)
{
	if (fInstance != nullptr && fOps->setconfig != nullptr)
		fOps->setconfig(fInstance, settings);
}

void AddOn::GiveSettings(BMessage* settings)
{
	if (fInstance != nullptr && fOps->getconfig != nullptr)
		fOps->getconfig(fInstance, settings);
}

bool AddOn::SettingsGeneration(uint64* generation) const
{
	if (fInstance == nullptr || fGeneration == nullptr)
		return false;
	*generation = fGeneration(fInstance);
	return true;
}

BView* AddOn::MakeConfigureView(BMessage* settings)
{
	if (fDescriptor->configure == nullptr)
		return nullptr;
	return fDescriptor->configure(settings);
}

} // namespace player
