#include "SharedObject.h"

#include <private/storage/WholeFile.h>

#include <support/Errors.h>

#include <dlfcn.h>

namespace player {

SharedObject::~SharedObject()
{
	Close();
}

bool SharedObject::Open(const std::string& path, std::string* why)
{
	Close();
	// dlopen would wait on a FIFO for a writer.
	int fd = -1;
	std::string notRegular;
	if (BPrivate::open_regular_file(path, &fd, &notRegular) != B_OK) {
		if (why != nullptr)
			*why = notRegular;
		return false;
	}
	BPrivate::close_regular_file(fd);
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

} // namespace player
