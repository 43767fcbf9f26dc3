// A loadable image that carries one archivable class, to show that its entry
// in the class table lives exactly as long as the image is loaded.

#include <support/Archivable.h>

namespace {

class module_thing : public BArchivable {
public:
	static BArchivable* Instantiate(BMessage* archive)
	{
		if (!validate_instantiation(archive, "module_thing"))
			return nullptr;
		return new module_thing;
	}
};

const BPrivate::ClassRegistration sRegistration("module_thing", module_thing::Instantiate);

} // namespace
