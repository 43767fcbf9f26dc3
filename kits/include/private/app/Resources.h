#pragma once

// Reading application resources back: the table that OVERHEAR_APP_RESOURCES
// lays out (app/AppResources.h), found in the ".overhear.rsrc" section of
// any ELF file. Every byte read here may come from outside, so all offsets
// and sizes are checked before use.
//
// Thread rule: plain functions, safe from any thread.

#include <app/AppResources.h>
#include <support/SupportDefs.h>

#include <string>
#include <vector>

namespace BPrivate {

inline constexpr const char* kResourceSectionName = ".overhear.rsrc";
// Largest resource section read.
inline constexpr size_t kMaxResourceSection = 1024 * 1024;

struct resource_item {
	type_code type = 0;
	int32 id = 0;
	std::string name;
	std::vector<uint8> data;
};

struct app_resources {
	std::string signature;
	std::string type;
	bool hasFlags = false;
	uint32 flags = 0x1; // B_MULTIPLE_LAUNCH without resources
	bool hasVersion = false;
	version_info versions[2] = {};
};

// Parses one resource table. B_BAD_DATA when malformed (including a section
// that holds more than one table: resources declared twice).
status_t parse_resource_table(const void* data, size_t size, std::vector<resource_item>* items);

// Finds the resource section in the bytes of an ELF file (32 or 64 bits,
// either byte order). B_NOT_AN_EXECUTABLE when the bytes are not ELF,
// B_BAD_DATA when its headers do not fit the file, B_ENTRY_NOT_FOUND when it
// has no resource section.
status_t find_resource_section(const void* file, size_t size, const uint8** section,
	size_t* sectionSize);

// Both steps on a file.
status_t read_resources(const char* path, std::vector<resource_item>* items);

// The standard application resources out of a table; what is missing keeps
// its default. B_BAD_DATA when one of them is malformed.
status_t decode_app_resources(const std::vector<resource_item>& items, app_resources* resources);

// The resources of this process's own executable (/proc/self/exe).
status_t read_own_app_resources(app_resources* resources);

} // namespace BPrivate
