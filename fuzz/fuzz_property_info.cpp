// Flattened property tables from outside bytes (a B_GET_SUPPORTED_SUITES
// answer from another team): never crash, never read outside the input, and
// whatever parses flattens to a table that parses to the same flattened form.

#include <app/PropertyInfo.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// An exact-size copy, so reading one byte past the input is caught.
	std::vector<uint8_t> input(data, data + size);
	BPropertyInfo info;
	if (info.Unflatten(B_PROPERTY_INFO_TYPE, input.data(), static_cast<ssize_t>(size)) != B_OK) {
		if (info.CountProperties() != 0 || info.CountValues() != 0)
			abort();
		return 0;
	}

	ssize_t flatSize = info.FlattenedSize();
	if (flatSize <= 0)
		abort();
	std::vector<uint8_t> flat(static_cast<size_t>(flatSize));
	if (info.Flatten(flat.data(), flatSize) != B_OK)
		abort();

	BPropertyInfo again;
	if (again.Unflatten(B_PROPERTY_INFO_TYPE, flat.data(), flatSize) != B_OK)
		abort();
	if (again.CountProperties() != info.CountProperties()
		|| again.CountValues() != info.CountValues() || again.FlattenedSize() != flatSize)
		abort();
	std::vector<uint8_t> flatAgain(static_cast<size_t>(flatSize));
	if (again.Flatten(flatAgain.data(), flatSize) != B_OK || flatAgain != flat)
		abort();

	// Matching against the parsed table touches every name and list.
	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier("logitem");
	BMessage specifier;
	int32 index;
	int32 form;
	const char* property;
	if (request.GetCurrentSpecifier(&index, &specifier, &form, &property) == B_OK) {
		uint32 extra;
		info.FindMatch(&request, 0, &specifier, form, property, &extra);
	}
	for (int32 i = 0; i < info.CountProperties(); i++) {
		if (info.Properties()[i].name == nullptr)
			abort();
		info.FindMatch(&request, 1, &specifier, B_DIRECT_SPECIFIER, info.Properties()[i].name);
	}
	return 0;
}
