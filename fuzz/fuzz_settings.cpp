// An add-on's stored settings file as the player reads it back (the whole
// file unflattened as one message) and hands it to the logger: LoadSettings
// reads "destination", "maxsongs" and the archived records of "log", which
// instantiates whatever classes the archives name. Never crash, and what
// the logger saves from it loads and saves again to the same message.

#include "STLooper.h"
#include "LooperFixture.h"

#include <app/Message.h>

#include <cstdlib>
#include <string>
#include <vector>

using songtrail_test::LooperPtr;
using songtrail_test::make_looper;
using songtrail_test::TestController;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static TestController* sController = new TestController;

	std::vector<uint8_t> input(data, data + size);
	BMessage settings;
	if (settings.Unflatten(input.data(), input.size()) != B_OK)
		return 0;

	BMessage saved;
	{
		LooperPtr looper = make_looper(sController, false);
		looper->LoadSettings(&settings);
		looper->SaveSettings(&saved);
	}
	std::string flat;
	if (saved.Flatten(&flat) != B_OK)
		abort();

	BMessage reread;
	if (reread.Unflatten(flat.data(), flat.size()) != B_OK)
		abort();
	BMessage savedAgain;
	{
		LooperPtr looper = make_looper(sController, false);
		looper->LoadSettings(&reread);
		looper->SaveSettings(&savedAgain);
	}
	if (!savedAgain.HasSameData(saved))
		abort();
	return 0;
}
