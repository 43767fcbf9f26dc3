// Finding and parsing application resources in ELF files.

#include <private/app/Resources.h>

#include "linux/MappedFile.h"
#include "linux/Process.h"

#include <cstring>
#include <mutex>

namespace BPrivate {

namespace {

// Reads little- or big-endian numbers from bounds-checked offsets.
class ByteReader {
public:
	ByteReader(const uint8* data, size_t size, bool bigEndian)
		: fData(data),
		  fSize(size),
		  fBigEndian(bigEndian)
	{
	}

	// Both tests are needed because offsets and lengths come from the file and their sum could
	// wrap around 64 bits. With a size of 100, offset 96 and length 8 fail since only 4 bytes are
	// left; an empty range at offset 100 passes.
	bool Has(uint64 offset, uint64 length) const
	{
		return offset <= fSize && length <= fSize - offset;
	}

	// Does no bounds check of its own: the caller must have passed the range to Has first. The
	// bytes 01 02 read as 0x0201 in little-endian order and as 0x0102 in big-endian order.
	uint64 Read(uint64 offset, int bytes) const
	{
		uint64 value = 0;
		for (int i = 0; i < bytes; i++) {
			int shift = fBigEndian ? 8 * (bytes - 1 - i) : 8 * i;
			value |= static_cast<uint64>(fData[offset + i]) << shift;
		}
		return value;
	}

private:
	const uint8* fData;
	size_t fSize;
	bool fBigEndian;
};

// Resource data is little-endian even inside a big-endian ELF file, so this does not go through
// ByteReader.
uint32 get32(const uint8* data)
{
	return static_cast<uint32>(data[0]) | static_cast<uint32>(data[1]) << 8
		| static_cast<uint32>(data[2]) << 16 | static_cast<uint32>(data[3]) << 24;
}

// Reads five 32-bit numbers and then two fixed-size texts from offset 20. The caller must have
// checked that a whole flat version_info is there.
status_t decode_version(const uint8* data, version_info* info)
{
	info->major = get32(data);
	info->middle = get32(data + 4);
	info->minor = get32(data + 8);
	info->variety = get32(data + 12);
	info->internal = get32(data + 16);
	memcpy(info->short_info, data + 20, sizeof(info->short_info));
	memcpy(info->long_info, data + 20 + sizeof(info->short_info), sizeof(info->long_info));
	// The texts are fixed-size fields: terminate them whatever the file says.
	info->short_info[sizeof(info->short_info) - 1] = '\0';
	info->long_info[sizeof(info->long_info) - 1] = '\0';
	return B_OK;
}

status_t decode_string(const resource_item& item, std::string* out)
{
	// The value ends at the first NUL and later bytes are ignored. Without a NUL, the string would
	// run past the item.
	const void* end = memchr(item.data.data(), '\0', item.data.size());
	if (end == nullptr)
		return B_BAD_DATA;
	out->assign(reinterpret_cast<const char*>(item.data.data()),
		static_cast<const uint8*>(end) - item.data.data());
	return B_OK;
}

} // namespace

// Offsets in the table count from its first byte. The result is built aside, so a table refused
// halfway leaves `items` as it was.
status_t parse_resource_table(const void* data, size_t size, std::vector<resource_item>* items)
{
	using namespace resources_layout;
	const uint8* bytes = static_cast<const uint8*>(data);
	if (bytes == nullptr || size < kHeaderSize || memcmp(bytes, kMagic, 4) != 0
		|| get32(bytes + 4) != kVersion)
		return B_BAD_DATA;
	uint32 count = get32(bytes + 8);
	uint32 total = get32(bytes + 12);
	// The subtraction relies on `total` having been compared with kHeaderSize first. Dividing
	// keeps a huge count from overflowing a product: with room for two and a half entries, count
	// may be 2 at most.
	if (total > size || total < kHeaderSize || count > (total - kHeaderSize) / kEntrySize)
		return B_BAD_DATA;
	// Anything after the table is padding; a second table means the
	// resources were declared twice.
	for (size_t i = total; i < size; i++) {
		if (bytes[i] != 0)
			return B_BAD_DATA;
	}

	std::vector<resource_item> parsed;
	// The count was bounded by the table's size above, so a damaged count cannot ask for an
	// arbitrary amount of memory here.
	parsed.reserve(count);
	for (uint32 i = 0; i < count; i++) {
		const uint8* entry = bytes + kHeaderSize + i * kEntrySize;
		uint32 nameOffset = get32(entry + 8);
		uint32 nameLength = get32(entry + 12);
		uint32 dataOffset = get32(entry + 16);
		uint32 dataSize = get32(entry + 20);
		// The name length includes its NUL, so 0 is invalid. The last name byte is looked at only
		// after the range tests before it have passed, and finding a NUL there lets the name be
		// read as a C string below. Data may be empty.
		if (nameLength == 0 || nameOffset > total || nameLength > total - nameOffset
			|| dataOffset > total || dataSize > total - dataOffset
			|| bytes[nameOffset + nameLength - 1] != '\0')
			return B_BAD_DATA;
		resource_item item;
		item.type = get32(entry);
		item.id = static_cast<int32>(get32(entry + 4));
		item.name.assign(reinterpret_cast<const char*>(bytes + nameOffset));
		// Refuses a NUL inside the name: "ab", NUL, "c", NUL has nameLength 5, but the string
		// stops at 2 characters instead of 4.
		if (item.name.size() != nameLength - 1)
			return B_BAD_DATA;
		// Copied, so the items stay valid after read_resources drops its mapping of the file.
		item.data.assign(bytes + dataOffset, bytes + dataOffset + dataSize);
		parsed.push_back(std::move(item));
	}
	*items = std::move(parsed);
	return B_OK;
}

// The section returned points into `file` and lives only as long as that buffer. B_ENTRY_NOT_FOUND
// means a readable ELF file without resources, B_BAD_DATA a damaged one.
status_t find_resource_section(const void* file, size_t size, const uint8** section,
	size_t* sectionSize)
{
	const uint8* bytes = static_cast<const uint8*>(file);
	// The 16 bytes cover the ELF identification, including the class and order bytes read next.
	// The literal is split because "E" would otherwise count as a hex digit of the \x escape.
	if (bytes == nullptr || size < 16
		|| memcmp(bytes,
			   "\x7f"
			   "ELF",
			   4)
			!= 0)
		return B_NOT_AN_EXECUTABLE;
	// Class 1 is 32-bit and 2 is 64-bit; order 1 is little-endian and 2 is big-endian.
	uint8 elfClass = bytes[4];
	uint8 order = bytes[5];
	if ((elfClass != 1 && elfClass != 2) || (order != 1 && order != 2))
		return B_NOT_AN_EXECUTABLE;
	bool wide = elfClass == 2;
	ByteReader in(bytes, size, order == 2);

	// Offsets of the fields this needs, by class.
	const uint64 headerSize = wide ? 64 : 52;
	if (!in.Has(0, headerSize))
		return B_BAD_DATA;
	// From the ELF header: where the section headers start, the size of one, how many there are,
	// and which one describes the section names.
	uint64 tableOffset = wide ? in.Read(0x28, 8) : in.Read(0x20, 4);
	uint64 entrySize = in.Read(wide ? 0x3A : 0x2E, 2);
	uint64 count = in.Read(wide ? 0x3C : 0x30, 2);
	uint64 namesIndex = in.Read(wide ? 0x3E : 0x32, 2);
	const uint64 minimumEntry = wide ? 64 : 40;
	const uint64 nameAt = 0, typeAt = 4;
	const uint64 offsetAt = wide ? 24 : 16, sizeAt = wide ? 32 : 20, linkAt = wide ? 40 : 24;
	const int word = wide ? 8 : 4;

	// A file without section headers is valid and simply declares no resources.
	if (tableOffset == 0)
		return B_ENTRY_NOT_FOUND;
	// The first header must be whole before the extended counts are read from it. Larger entries
	// are accepted, since the steps below use entrySize.
	if (entrySize < minimumEntry || !in.Has(tableOffset, entrySize))
		return B_BAD_DATA;
	// Many sections: the counts live in the first section header.
	if (count == 0)
		count = in.Read(tableOffset + sizeAt, word);
	// 0xffff is the ELF escape for an index too large for 16 bits; the real one is in the link
	// field.
	if (namesIndex == 0xffff)
		namesIndex = in.Read(tableOffset + linkAt, 4);
	// The division comes first so that count * entrySize cannot wrap. With 64-byte entries in a
	// 6400-byte file, a count above 100 is refused before the product is formed.
	if (count == 0 || count > size / entrySize || !in.Has(tableOffset, count * entrySize)
		|| namesIndex >= count)
		return B_BAD_DATA;

	uint64 namesHeader = tableOffset + namesIndex * entrySize;
	uint64 namesOffset = in.Read(namesHeader + offsetAt, word);
	uint64 namesSize = in.Read(namesHeader + sizeAt, word);
	if (!in.Has(namesOffset, namesSize))
		return B_BAD_DATA;

	// Counting the NUL makes the comparison match whole names, not names that merely begin with
	// the wanted one.
	const size_t wantedLength = strlen(kResourceSectionName) + 1;
	for (uint64 i = 0; i < count; i++) {
		uint64 header = tableOffset + i * entrySize;
		uint64 name = in.Read(header + nameAt, 4);
		if (name >= namesSize || namesSize - name < wantedLength
			|| memcmp(bytes + namesOffset + name, kResourceSectionName, wantedLength) != 0)
			continue;
		// A section of this type occupies no bytes in the file, so its offset and size describe
		// nothing that could be read.
		constexpr uint32 kNoBits = 8;
		if (in.Read(header + typeAt, 4) == kNoBits)
			return B_BAD_DATA;
		uint64 offset = in.Read(header + offsetAt, word);
		uint64 length = in.Read(header + sizeAt, word);
		if (!in.Has(offset, length) || length > kMaxResourceSection)
			return B_BAD_DATA;
		*section = bytes + offset;
		*sectionSize = static_cast<size_t>(length);
		return B_OK;
	}
	return B_ENTRY_NOT_FOUND;
}

status_t read_resources(const char* path, std::vector<resource_item>* items)
{
	if (path == nullptr || items == nullptr)
		return B_BAD_VALUE;
	MappedFile file;
	status_t status = file.Map(path);
	// Files too short for the ELF identification get the same answer as other files that are not
	// programs.
	if (status == B_BAD_TYPE || (status == B_OK && file.Size() < 16))
		return B_NOT_AN_EXECUTABLE;
	if (status != B_OK)
		return status;
	const uint8* section;
	size_t sectionSize;
	status = find_resource_section(file.Data(), file.Size(), &section, &sectionSize);
	if (status == B_OK)
		status = parse_resource_table(section, sectionSize, items);
	return status;
}

// An item counts only when its type, id and name all match; others are skipped. `resources` is
// replaced only once every item has decoded.
status_t decode_app_resources(const std::vector<resource_item>& items, app_resources* resources)
{
	app_resources decoded;
	for (const resource_item& item : items) {
		status_t status = B_OK;
		if (item.type == B_MIME_STRING_TYPE && item.id == 1 && item.name == "BEOS:APP_SIG")
			status = decode_string(item, &decoded.signature);
		else if (item.type == B_MIME_STRING_TYPE && item.id == 2 && item.name == "BEOS:TYPE")
			status = decode_string(item, &decoded.type);
		else if (item.type == B_APP_FLAGS_TYPE && item.id == 1 && item.name == "BEOS:APP_FLAGS") {
			if (item.data.size() != 4)
				return B_BAD_DATA;
			decoded.flags = get32(item.data.data());
			decoded.hasFlags = true;
		} else if (item.type == B_VERSION_INFO_TYPE && item.id == 1
			&& item.name == "BEOS:APP_VERSION") {
			// Holds one version_info or two back to back. With one, versions[1] is not written.
			if (item.data.size() != kFlatVersionInfoSize
				&& item.data.size() != 2 * kFlatVersionInfoSize)
				return B_BAD_DATA;
			decode_version(item.data.data(), &decoded.versions[0]);
			if (item.data.size() == 2 * kFlatVersionInfoSize)
				decode_version(item.data.data() + kFlatVersionInfoSize, &decoded.versions[1]);
			decoded.hasVersion = true;
		}
		if (status != B_OK)
			return status;
	}
	*resources = std::move(decoded);
	return B_OK;
}

namespace {

// Only the address and size are noted, not the bytes.
struct noted_table {
	const void* data;
	size_t size;
};

// Tables of the images loaded so far. Add-ons may declare resources too, so
// more than one is kept; only the main program's are ever read.
constexpr int kMaxNotedTables = 8;
std::mutex sNotedLock;
noted_table sNoted[kMaxNotedTables];
int sNotedCount = 0;

} // namespace

// Counting goes on when the array is full: a ninth table is not stored but makes the count 9,
// which tells read_own_app_resources that the notes are incomplete.
bool note_app_resources(const void* table, size_t size)
{
	std::lock_guard<std::mutex> guard(sNotedLock);
	if (sNotedCount < kMaxNotedTables)
		sNoted[sNotedCount] = {table, size};
	sNotedCount++;
	return true;
}

status_t read_own_app_resources(app_resources* resources)
{
	std::vector<resource_item> items;
	status_t status = B_ENTRY_NOT_FOUND;
	{
		// The table in memory is what the file's section holds; more than
		// one in the main program is refused as it is in the file.
		std::lock_guard<std::mutex> guard(sNotedLock);
		int own = 0;
		for (int i = 0; i < sNotedCount && i < kMaxNotedTables; i++) {
			if (!in_main_program(sNoted[i].data))
				continue;
			// A second table in the main program turns the result into B_BAD_DATA even if the
			// first one parsed well.
			status = ++own == 1 ? parse_resource_table(sNoted[i].data, sNoted[i].size, &items)
								: B_BAD_DATA;
		}
		// A table that found no slot may have been the main program's, so the notes decide nothing
		// and the file is read instead.
		if (sNotedCount > kMaxNotedTables)
			status = B_ENTRY_NOT_FOUND;
	}
	if (status == B_ENTRY_NOT_FOUND) {
		// Not declared through the macro, or not noted: the running image's
		// file, even if its path has been replaced since.
		items.clear();
		status = read_resources(kOwnExecutableLink, &items);
	}
	if (status != B_OK)
		return status;
	return decode_app_resources(items, resources);
}

} // namespace BPrivate
