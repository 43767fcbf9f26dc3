// Flattened entry_refs from outside bytes: never crash, and whatever parses
// flattens back to exactly the same bytes.

#include <private/storage/StoragePrivate.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	entry_ref ref;
	if (BPrivate::unflatten_entry_ref(data, size, &ref) != B_OK)
		return 0;
	std::string again = BPrivate::flatten_entry_ref(ref);
	if (again.size() != size || memcmp(again.data(), data, size) != 0)
		abort();
	entry_ref copy(ref);
	if (!(copy == ref))
		abort();
	return 0;
}
