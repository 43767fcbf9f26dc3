#pragma once

// BPropertyInfo: a handler's table of scripting properties, used to match a
// request's current specifier (FindMatch) and to describe the handler in a
// B_GET_SUPPORTED_SUITES answer (as a flattened object under "messages").
//
// Thread rule: an object is used by one thread at a time; the tables it reads
// are not changed while it lives.
//
// Flattened form (B_PROPERTY_INFO_TYPE), little-endian:
//   uint8   1 (little-endian marker)
//   int32   number of properties P
//   int32   flags: 0x1 compound types follow, 0x2 value infos follow
//   P times: name, NUL; usage, NUL (empty for none); uint32 extra_data
//   P times: commands, specifiers, types: each a list of uint32 ended by 0
//            (at most 10 values each)
//   if 0x1: P times 3 compound types: uint32 pair count (at most 5), then
//            per pair name, NUL and uint32 type
//   if 0x2: int32 value count V; V times: name, NUL; uint32 value;
//            uint32 kind; usage, NUL; uint32 extra_data
// Unflatten checks every length: malformed bytes give B_BAD_DATA and leave the
// object as it was.

#include <support/SupportDefs.h>
#include <support/Flattenable.h>
#include <app/Message.h>

struct compound_type {
	struct field_pair {
		const char* name;
		type_code type;
	};
	field_pair pairs[5];
};

struct property_info {
	const char* name;
	uint32 commands[10];
	uint32 specifiers[10];
	const char* usage;
	uint32 extra_data;
	uint32 types[10];
	compound_type ctypes[3];
	uint32 _reserved[10];
};

enum value_kind {
	B_COMMAND_KIND = 0,
	B_TYPE_CODE_KIND = 1,
};

struct value_info {
	const char* name;
	uint32 value;
	value_kind kind;
	const char* usage;
	uint32 extra_data;
	uint32 _reserved[10];
};

class BPropertyInfo : public BFlattenable {
public:
	// Tables end with an entry whose name is null. freeOnDelete: the tables
	// and their strings were allocated with malloc and are freed with free.
	BPropertyInfo(property_info* properties = nullptr, value_info* values = nullptr,
		bool freeOnDelete = false);
	~BPropertyInfo() override;
	BPropertyInfo(const BPropertyInfo&) = delete;
	BPropertyInfo& operator=(const BPropertyInfo&) = delete;

	// The index of the first entry whose name equals `property` (exactly),
	// whose specifier forms include `form` (an entry listing none takes any
	// form), and whose commands fit: an entry listing commands matches only
	// the last specifier (index 0) and only a listed `message->what`; an entry
	// listing none matches only a specifier that has more after it (index not
	// 0). `data`, when given, receives the entry's extra_data as a uint32.
	// B_ERROR when nothing matches.
	virtual int32 FindMatch(BMessage* message, int32 index, BMessage* specifier, int32 form,
		const char* property, void* data = nullptr) const;

	const property_info* Properties() const { return fProperties; }
	const value_info* Values() const { return fValues; }
	int32 CountProperties() const;
	int32 CountValues() const;

	bool IsFixedSize() const override { return false; }
	type_code TypeCode() const override { return B_PROPERTY_INFO_TYPE; }
	ssize_t FlattenedSize() const override;
	status_t Flatten(void* buffer, ssize_t size) const override;
	bool AllowsTypeCode(type_code code) const override { return code == B_PROPERTY_INFO_TYPE; }
	status_t Unflatten(type_code code, const void* buffer, ssize_t size) override;

private:
	void _FreeTables();

	property_info* fProperties;
	value_info* fValues;
	bool fOwnsTables;
};

namespace BPrivate {

// Parses a flattened table into newly malloc'ed tables (freed with
// free_property_tables). Never reads outside [data, data + size).
status_t parse_property_info(const void* data, size_t size, property_info** properties,
	value_info** values);
void free_property_tables(property_info* properties, value_info* values);

} // namespace BPrivate
