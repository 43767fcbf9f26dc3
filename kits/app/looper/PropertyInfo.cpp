// BPropertyInfo: matching specifiers against a property table, and the
// table's flattened form (described in PropertyInfo.h).

#include <app/PropertyInfo.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Looks up scripting properties in a table and turns that table, with its optional value table,
// into bytes and back. Both tables are arrays that end at the first entry with a null name, so
// every walk stops there. Flattening appends everything to a string through one helper class.
// Parsing reads the same order back through a bounds-checked one into newly allocated tables,
// which replace the object's own only after the whole input was accepted. An ownership flag
// decides whether the tables are freed or merely forgotten.
constexpr int kMaxList = 10;
constexpr int kMaxCompound = 3;
constexpr int kMaxPairs = 5;
constexpr uint32 kHasCompoundTypes = 0x1;
constexpr uint32 kHasValues = 0x2;

// A list ends at its first 0 or after ten values, so a full list needs no terminator in memory and
// 0 can never be found in one.
bool list_has(const uint32* list, uint32 value)
{
	for (int i = 0; i < kMaxList && list[i] != 0; i++) {
		if (list[i] == value)
			return true;
	}
	return false;
}

int list_length(const uint32* list)
{
	int length = 0;
	while (length < kMaxList && list[length] != 0)
		length++;
	return length;
}

// Stops at the first null name, so a pair behind a gap is not counted and not flattened.
int pair_count(const compound_type& type)
{
	int count = 0;
	while (count < kMaxPairs && type.pairs[count].name != nullptr)
		count++;
	return count;
}

// Testing the first pair is enough, because pair_count() also treats a type whose first name is
// null as empty.
bool has_compound_types(const property_info* properties, int32 count)
{
	for (int32 i = 0; i < count; i++) {
		for (const compound_type& type : properties[i].ctypes) {
			if (type.pairs[0].name != nullptr)
				return true;
		}
	}
	return false;
}

class Writer {
public:
	void U8(uint8 value) { fBytes.push_back(static_cast<char>(value)); }
	// Low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
	void U32(uint32 value)
	{
		for (int i = 0; i < 4; i++)
			fBytes.push_back(static_cast<char>(value >> (8 * i)));
	}
	// Null and empty texts both become a lone NUL; the reader's emptyIsNull settles which of the
	// two comes back.
	void Text(const char* text)
	{
		if (text != nullptr)
			fBytes.append(text);
		fBytes.push_back('\0');
	}
	// The terminating 0 is written even after a full list, so ten values take 44 bytes.
	void List(const uint32* list)
	{
		for (int i = 0; i < list_length(list); i++)
			U32(list[i]);
		U32(0);
	}
	const std::string& Bytes() const { return fBytes; }

private:
	std::string fBytes;
};

// Lays out a 9-byte header, then names, usages and extra data of all properties, then all their
// lists, then the optional sections. One property named "A" with no usage, empty lists and no
// compound types gives 9 + 2 + 1 + 4 + 12 = 28 bytes. parse_property_info() reads in this exact
// order, so a change here needs the same change there.
std::string flatten_tables(const property_info* properties, int32 propertyCount,
	const value_info* values, int32 valueCount)
{
	Writer out;
	uint32 flags = 0;
	if (has_compound_types(properties, propertyCount))
		flags |= kHasCompoundTypes;
	if (valueCount > 0)
		flags |= kHasValues;
	out.U8(1);
	out.U32(static_cast<uint32>(propertyCount));
	out.U32(flags);
	for (int32 i = 0; i < propertyCount; i++) {
		out.Text(properties[i].name);
		out.Text(properties[i].usage);
		out.U32(properties[i].extra_data);
	}
	for (int32 i = 0; i < propertyCount; i++) {
		out.List(properties[i].commands);
		out.List(properties[i].specifiers);
		out.List(properties[i].types);
	}
	if (flags & kHasCompoundTypes) {
		for (int32 i = 0; i < propertyCount; i++) {
			for (const compound_type& type : properties[i].ctypes) {
				int pairs = pair_count(type);
				// Empty compound types are written too, as a count of 0, since the parser expects
				// a count for each slot of each property.
				out.U32(static_cast<uint32>(pairs));
				for (int p = 0; p < pairs; p++) {
					out.Text(type.pairs[p].name);
					out.U32(type.pairs[p].type);
				}
			}
		}
	}
	if (flags & kHasValues) {
		out.U32(static_cast<uint32>(valueCount));
		for (int32 i = 0; i < valueCount; i++) {
			out.Text(values[i].name);
			out.U32(values[i].value);
			out.U32(static_cast<uint32>(values[i].kind));
			out.Text(values[i].usage);
			out.U32(values[i].extra_data);
		}
	}
	return out.Bytes();
}

// Bounds-checked reading of outside bytes.
class Reader {
public:
	Reader(const void* data, size_t size)
		: fData(static_cast<const uint8*>(data)),
		  fSize(data != nullptr ? size : 0)
	{
	}

	bool U8(uint8* value)
	{
		// fPosition never passes fSize, as each read checks before it advances; the unsigned
		// difference therefore cannot wrap.
		if (fSize - fPosition < 1)
			return false;
		*value = fData[fPosition++];
		return true;
	}
	bool U32(uint32* value)
	{
		if (fSize - fPosition < 4)
			return false;
		*value = 0;
		for (int i = 0; i < 4; i++)
			*value |= static_cast<uint32>(fData[fPosition + i]) << (8 * i);
		fPosition += 4;
		return true;
	}
	// A NUL-terminated text, as a malloc'ed copy (null for an empty text
	// when emptyIsNull).
	bool Text(const char** text, bool emptyIsNull)
	{
		if (Remaining() == 0)
			return false;
		const void* end = memchr(fData + fPosition, '\0', fSize - fPosition);
		if (end == nullptr)
			return false;
		size_t length = static_cast<const uint8*>(end) - (fData + fPosition);
		const char* start = reinterpret_cast<const char*>(fData + fPosition);
		fPosition += length + 1;
		if (length == 0 && emptyIsNull) {
			*text = nullptr;
			return true;
		}
		// The copy comes from malloc because free_property_tables() releases it with free().
		char* copy = strndup(start, length);
		if (copy == nullptr)
			return false;
		*text = copy;
		return true;
	}
	// The terminator is consumed but not stored, so the caller's list must be zeroed beforehand.
	// After ten values the eleventh word has to be 0, or the read fails before writing past the
	// array.
	bool List(uint32* list)
	{
		for (int i = 0;; i++) {
			uint32 value;
			if (!U32(&value))
				return false;
			if (value == 0)
				return true;
			if (i >= kMaxList)
				return false;
			list[i] = value;
		}
	}
	size_t Remaining() const { return fSize - fPosition; }

private:
	const uint8* fData;
	size_t fSize;
	size_t fPosition = 0;
};

} // namespace

namespace BPrivate {

// Needs tables and texts that came from malloc or its kin. It also works on half-filled tables:
// unset texts are null, which free() ignores, and the walk ends at the first null name.
void free_property_tables(property_info* properties, value_info* values)
{
	if (properties != nullptr) {
		for (property_info* entry = properties; entry->name != nullptr; entry++) {
			free(const_cast<char*>(entry->name));
			free(const_cast<char*>(entry->usage));
			for (compound_type& type : entry->ctypes) {
				for (auto& pair : type.pairs)
					free(const_cast<char*>(pair.name));
			}
		}
		free(properties);
	}
	if (values != nullptr) {
		for (value_info* entry = values; entry->name != nullptr; entry++) {
			free(const_cast<char*>(entry->name));
			free(const_cast<char*>(entry->usage));
		}
		free(values);
	}
}

// Sets the two results only on success, and the caller then owns them; on failure all that was
// allocated is released. Without a value section the value table comes back null.
status_t parse_property_info(const void* data, size_t size, property_info** propertiesOut,
	value_info** valuesOut)
{
	if (propertiesOut == nullptr || valuesOut == nullptr)
		return B_BAD_VALUE;
	Reader in(data, size);
	uint8 endian;
	uint32 count, flags;
	if (!in.U8(&endian) || endian != 1 || !in.U32(&count) || !in.U32(&flags)
		|| (flags & ~(kHasCompoundTypes | kHasValues)) != 0)
		return B_BAD_DATA;
	// Every property takes at least 2 + 4 + 12 bytes: a count beyond that is
	// a lie, and must not make us allocate.
	if (count > in.Remaining() / 18)
		return B_BAD_DATA;

	// One zeroed entry more than count serves as the end mark, and the zeroes also terminate the
	// lists and pairs filled below.
	auto* properties = static_cast<property_info*>(calloc(count + 1, sizeof(property_info)));
	if (properties == nullptr)
		return B_NO_MEMORY;
	value_info* values = nullptr;
	// Captures by reference, so a value table allocated later is freed as well.
	auto fail = [&](status_t status) {
		free_property_tables(properties, values);
		return status;
	};

	// A property whose name fails to parse stays null and ends the table
	// early, so the cleanup only ever sees entries filled so far.
	for (uint32 i = 0; i < count; i++) {
		const char* name;
		// An empty name stays a non-null empty text; as null it would end the table here and hide
		// the entries behind it.
		if (!in.Text(&name, false))
			return fail(B_BAD_DATA);
		properties[i].name = name;
		if (!in.Text(&properties[i].usage, true) || !in.U32(&properties[i].extra_data))
			return fail(B_BAD_DATA);
	}
	for (uint32 i = 0; i < count; i++) {
		if (!in.List(properties[i].commands) || !in.List(properties[i].specifiers)
			|| !in.List(properties[i].types))
			return fail(B_BAD_DATA);
	}
	if (flags & kHasCompoundTypes) {
		for (uint32 i = 0; i < count; i++) {
			for (int c = 0; c < kMaxCompound; c++) {
				uint32 pairs;
				if (!in.U32(&pairs) || pairs > kMaxPairs)
					return fail(B_BAD_DATA);
				for (uint32 p = 0; p < pairs; p++) {
					auto& pair = properties[i].ctypes[c].pairs[p];
					if (!in.Text(&pair.name, false) || !in.U32(&pair.type))
						return fail(B_BAD_DATA);
				}
			}
		}
	}
	if (flags & kHasValues) {
		uint32 valueCount;
		// name and usage NULs plus three words.
		if (!in.U32(&valueCount) || valueCount > in.Remaining() / 14)
			return fail(B_BAD_DATA);
		values = static_cast<value_info*>(calloc(valueCount + 1, sizeof(value_info)));
		if (values == nullptr)
			return fail(B_NO_MEMORY);
		for (uint32 i = 0; i < valueCount; i++) {
			const char* name;
			uint32 kind;
			if (!in.Text(&name, false))
				return fail(B_BAD_DATA);
			values[i].name = name;
			// The kind is range-checked while still a plain number, before the cast to the enum.
			if (!in.U32(&values[i].value) || !in.U32(&kind) || kind > B_TYPE_CODE_KIND
				|| !in.Text(&values[i].usage, true) || !in.U32(&values[i].extra_data))
				return fail(B_BAD_DATA);
			values[i].kind = static_cast<value_kind>(kind);
		}
	}
	// Bytes left over mean the input does not match its own counts, so it is refused.
	if (in.Remaining() != 0)
		return fail(B_BAD_DATA);
	*propertiesOut = properties;
	*valuesOut = values;
	return B_OK;
}

} // namespace BPrivate

// With freeOnDelete the tables and all their texts must be malloc'ed; otherwise they are borrowed
// and must outlive this object.
BPropertyInfo::BPropertyInfo(property_info* properties, value_info* values, bool freeOnDelete)
	: fProperties(properties),
	  fValues(values),
	  fOwnsTables(freeOnDelete)
{
}

BPropertyInfo::~BPropertyInfo()
{
	_FreeTables();
}

void BPropertyInfo::_FreeTables()
{
	if (fOwnsTables)
		BPrivate::free_property_tables(fProperties, fValues);
	fProperties = nullptr;
	fValues = nullptr;
	fOwnsTables = false;
}

// Returns the position of the first entry whose name, command and specifier form all fit. An entry
// that lists commands fits only at index 0 and only for a listed message->what; one without
// commands fits only at a nonzero index. An empty specifier list accepts any form.
int32 BPropertyInfo::FindMatch(BMessage* message, int32 index, BMessage* /*specifier*/, int32 form,
	const char* property, void* data) const
{
	if (fProperties == nullptr || property == nullptr || message == nullptr)
		return B_ERROR;
	for (int32 i = 0; fProperties[i].name != nullptr; i++) {
		const property_info& entry = fProperties[i];
		if (strcmp(entry.name, property) != 0)
			continue;
		bool commandFits = entry.commands[0] == 0
			? index != 0
			: index == 0 && list_has(entry.commands, message->what);
		bool formFits =
			entry.specifiers[0] == 0 || list_has(entry.specifiers, static_cast<uint32>(form));
		if (commandFits && formFits) {
			// The caller's data must have room for a uint32; it is left untouched when nothing
			// matches.
			if (data != nullptr)
				*static_cast<uint32*>(data) = entry.extra_data;
			return i;
		}
	}
	return B_ERROR;
}

int32 BPropertyInfo::CountProperties() const
{
	int32 count = 0;
	while (fProperties != nullptr && fProperties[count].name != nullptr)
		count++;
	return count;
}

int32 BPropertyInfo::CountValues() const
{
	int32 count = 0;
	while (fValues != nullptr && fValues[count].name != nullptr)
		count++;
	return count;
}

// Builds the complete flattened form just to measure it, so the result agrees with what Flatten()
// writes for the same tables.
ssize_t BPropertyInfo::FlattenedSize() const
{
	return static_cast<ssize_t>(
		flatten_tables(fProperties, CountProperties(), fValues, CountValues()).size());
}

status_t BPropertyInfo::Flatten(void* buffer, ssize_t size) const
{
	if (buffer == nullptr)
		return B_BAD_VALUE;
	std::string bytes = flatten_tables(fProperties, CountProperties(), fValues, CountValues());
	if (size < static_cast<ssize_t>(bytes.size()))
		return B_BAD_VALUE;
	memcpy(buffer, bytes.data(), bytes.size());
	return B_OK;
}

status_t BPropertyInfo::Unflatten(type_code code, const void* buffer, ssize_t size)
{
	if (!AllowsTypeCode(code))
		return B_BAD_TYPE;
	// A negative size has to be caught before the cast to size_t, which would make it huge.
	if (buffer == nullptr || size < 0)
		return B_BAD_VALUE;
	property_info* properties;
	value_info* values;
	status_t status =
		BPrivate::parse_property_info(buffer, static_cast<size_t>(size), &properties, &values);
	if (status != B_OK)
		return status;
	// Only now are the old tables given up, so a failed parse leaves the object as it was. The new
	// ones are owned even if the old were borrowed.
	_FreeTables();
	fProperties = properties;
	fValues = values;
	fOwnsTables = true;
	return B_OK;
}
