// Fuzzes the reading of application resources from ELF files: the ELF
// section headers, the resource table and the decoding of the standard
// resources. Inputs that start like a table are parsed as one directly.

#include <private/app/Resources.h>

#include <cstdlib>
#include <cstring>

using namespace BPrivate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const uint8* table = data;
	size_t tableSize = size;
	if (size < 4 || memcmp(data, "OHRS", 4) != 0) {
		if (find_resource_section(data, size, &table, &tableSize) != B_OK)
			return 0;
		if (table < data || tableSize > size || table + tableSize > data + size)
			abort();
	}
	std::vector<resource_item> items;
	if (parse_resource_table(table, tableSize, &items) != B_OK)
		return 0;
	app_resources resources;
	if (decode_app_resources(items, &resources) == B_OK) {
		if (strlen(resources.versions[0].short_info) >= sizeof(resources.versions[0].short_info))
			abort();
	}
	return 0;
}
