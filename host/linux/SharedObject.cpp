#include "SharedObject.h"

#include <dlfcn.h>

namespace BPrivate {

SharedObject::~SharedObject()
{
	Close();
}

bool SharedObject::Open(const std::string& path, std::string* why)
{
	Close();
	// Symbols of an add-on stay its own, so two add-ons never clash.
	fHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (fHandle == nullptr && why != nullptr) {
		const char* error = dlerror();
		*why = error != nullptr ? error : "cannot be loaded";
	}
	return fHandle != nullptr;
}

void SharedObject::Close()
{
	if (fHandle != nullptr)
		dlclose(fHandle);
	fHandle = nullptr;
}

void* SharedObject::Symbol(const char* name) const
{
	return fHandle != nullptr ? dlsym(fHandle, name) : nullptr;
}

} // namespace BPrivate
