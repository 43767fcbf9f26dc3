#pragma once

// Application resources carried in the executable itself: its signature,
// file type, version records and launch flags, as the platform's standard
// resources "BEOS:APP_SIG", "BEOS:TYPE", "BEOS:APP_VERSION" and
// "BEOS:APP_FLAGS".
//
// Declare them once, next to main:
//
//     OVERHEAR_APP_RESOURCES(
//         .signature = "application/x-vnd.example",
//         .type = "application/x-vnd.Be-elfexecutable",
//         .flags = B_SINGLE_LAUNCH | B_BACKGROUND_APP,
//         .appVersion = {1, 0, 0, B_FINAL_VERSION, 0, "example", "An example."});
//
// The macro lays the table out at compile time in the ELF section
// ".overhear.rsrc" (format in docs/transport.md); the application object
// reads its flags from it, and `ohres` lists it from any file.
//
// Thread rule: plain data.

#include <support/SupportDefs.h>
#include <support/TypeConstants.h>

#include <array>
#include <cstring>

// Version kinds, as indexes of the two records of "BEOS:APP_VERSION".
enum version_kind {
	B_APP_VERSION_KIND = 0,
	B_SYSTEM_VERSION_KIND = 1,
};

// Varieties of a version.
enum {
	B_DEVELOPMENT_VERSION = 0,
	B_ALPHA_VERSION,
	B_BETA_VERSION,
	B_GAMMA_VERSION,
	B_GOLDEN_MASTER_VERSION,
	B_FINAL_VERSION,
};

struct version_info {
	uint32 major;
	uint32 middle;
	uint32 minor;
	uint32 variety;
	uint32 internal;
	char short_info[64];
	char long_info[256];
};

namespace BPrivate {

// Size in the table of one version record (five uint32 and the two texts).
inline constexpr size_t kFlatVersionInfoSize = 5 * 4 + 64 + 256;

struct app_resource_values {
	const char* signature = nullptr;
	const char* type = "application/x-vnd.Be-elfexecutable";
	uint32 flags = 0x1; // B_MULTIPLE_LAUNCH
	version_info appVersion = {};
	version_info systemVersion = {};
};

namespace resources_layout {

inline constexpr uint8 kMagic[4] = {'O', 'H', 'R', 'S'};
inline constexpr uint32 kVersion = 1;
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kEntrySize = 24;
inline constexpr size_t kCount = 4;

constexpr size_t length_of(const char* text)
{
	size_t length = 0;
	while (text != nullptr && text[length] != '\0')
		length++;
	return length;
}

struct entry_spec {
	type_code type;
	int32 id;
	const char* name;
};

inline constexpr entry_spec kEntries[kCount] = {
	{'MIMS', 1, "BEOS:APP_SIG"},
	{'MIMS', 2, "BEOS:TYPE"},
	{'APPV', 1, "BEOS:APP_VERSION"},
	{'APPF', 1, "BEOS:APP_FLAGS"},
};

constexpr size_t data_size(const app_resource_values& values, size_t index)
{
	switch (index) {
		case 0:
			return length_of(values.signature) + 1;
		case 1:
			return length_of(values.type) + 1;
		case 2:
			return 2 * kFlatVersionInfoSize;
		default:
			return 4;
	}
}

constexpr size_t total_size(const app_resource_values& values)
{
	size_t size = kHeaderSize + kCount * kEntrySize;
	for (size_t i = 0; i < kCount; i++)
		size += length_of(kEntries[i].name) + 1 + data_size(values, i);
	return size;
}

template <size_t N> constexpr void put32(std::array<uint8, N>& out, size_t at, uint32 value)
{
	for (size_t i = 0; i < 4; i++)
		out[at + i] = static_cast<uint8>(value >> (8 * i));
}

template <size_t N>
constexpr size_t put_text(std::array<uint8, N>& out, size_t at, const char* text, size_t room)
{
	size_t i = 0;
	for (; text != nullptr && text[i] != '\0' && i + 1 < room; i++)
		out[at + i] = static_cast<uint8>(text[i]);
	for (; i < room; i++)
		out[at + i] = 0;
	return at + room;
}

template <size_t N>
constexpr size_t put_version(std::array<uint8, N>& out, size_t at, const version_info& info)
{
	const uint32 numbers[5] = {info.major, info.middle, info.minor, info.variety, info.internal};
	for (uint32 number : numbers) {
		put32(out, at, number);
		at += 4;
	}
	at = put_text(out, at, info.short_info, sizeof(info.short_info));
	return put_text(out, at, info.long_info, sizeof(info.long_info));
}

template <size_t N> constexpr std::array<uint8, N> build(const app_resource_values& values)
{
	std::array<uint8, N> out{};
	for (size_t i = 0; i < 4; i++)
		out[i] = kMagic[i];
	put32(out, 4, kVersion);
	put32(out, 8, kCount);
	put32(out, 12, static_cast<uint32>(N));
	size_t at = kHeaderSize + kCount * kEntrySize;
	for (size_t i = 0; i < kCount; i++) {
		size_t entry = kHeaderSize + i * kEntrySize;
		size_t nameLength = length_of(kEntries[i].name) + 1;
		put32(out, entry, kEntries[i].type);
		put32(out, entry + 4, static_cast<uint32>(kEntries[i].id));
		put32(out, entry + 8, static_cast<uint32>(at));
		put32(out, entry + 12, static_cast<uint32>(nameLength));
		at = put_text(out, at, kEntries[i].name, nameLength);
		size_t size = data_size(values, i);
		put32(out, entry + 16, static_cast<uint32>(at));
		put32(out, entry + 20, static_cast<uint32>(size));
		switch (i) {
			case 0:
				at = put_text(out, at, values.signature, size);
				break;
			case 1:
				at = put_text(out, at, values.type, size);
				break;
			case 2:
				at = put_version(out, at, values.appVersion);
				at = put_version(out, at, values.systemVersion);
				break;
			default:
				put32(out, at, values.flags);
				at += 4;
				break;
		}
	}
	return out;
}

} // namespace resources_layout
} // namespace BPrivate

namespace BPrivate {

// Tells the kit where a table lies in memory, so that a program reads its
// own resources without opening its file. Called by the macro below when
// its image loads; only a table inside the main program counts as the
// process's own.
bool note_app_resources(const void* table, size_t size);

} // namespace BPrivate

#define OVERHEAR_APP_RESOURCES(...)                                                                \
	namespace {                                                                                    \
	constexpr ::BPrivate::app_resource_values sOverhearAppResourceValues{__VA_ARGS__};             \
	static_assert(sOverhearAppResourceValues.signature != nullptr,                                 \
		"an application's resources need a signature");                                            \
	[[gnu::used, gnu::section(".overhear.rsrc")]] constexpr auto sOverhearAppResources =           \
		::BPrivate::resources_layout::build<::BPrivate::resources_layout::total_size(              \
			sOverhearAppResourceValues)>(sOverhearAppResourceValues);                              \
	[[maybe_unused]] const bool sOverhearAppResourcesNoted =                                       \
		::BPrivate::note_app_resources(sOverhearAppResources.data(),                               \
			sOverhearAppResources.size());                                                         \
	}                                                                                              \
	static_assert(true, "")
