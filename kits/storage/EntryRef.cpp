// entry_ref: value semantics and its flattened form.

#include <storage/Entry.h>
#include <private/storage/StoragePrivate.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint8 kFlatVersion = 1;
constexpr uint8 kFlagHasName = 0x01;
// Stands in the flattened form for an unset device or directory, so that the form does not depend
// on how wide dev_t and ino_t are.
constexpr uint64 kUnknown = ~uint64(0);

// The copy comes from strdup because the destructor and the assignments release names with free.
// Null stays null.
char* copy_name(const char* name)
{
	if (name == nullptr)
		return nullptr;
	char* copy = strdup(name);
	if (copy == nullptr)
		throw std::bad_alloc();
	return copy;
}

// Writes the lowest byte first whatever the host's byte order: 0x0102 in two bytes gives 02 01.
void put_le(std::string& out, uint64 value, int bytes)
{
	for (int i = 0; i < bytes; i++)
		out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint64 get_le(const unsigned char* in, int bytes)
{
	uint64 value = 0;
	// Each byte is widened before the shift, as shifting a plain int by 32 or more is undefined.
	for (int i = 0; i < bytes; i++)
		value |= uint64(in[i]) << (8 * i);
	return value;
}

bool known(dev_t device)
{
	return device != static_cast<dev_t>(-1);
}

} // namespace

entry_ref::entry_ref()
	: device(static_cast<dev_t>(-1)),
	  directory(static_cast<ino_t>(-1)),
	  name(nullptr)
{
}

entry_ref::entry_ref(dev_t device, ino_t directory, const char* name)
	: device(device),
	  directory(directory),
	  name(copy_name(name))
{
}

entry_ref::entry_ref(const entry_ref& other)
	: device(other.device),
	  directory(other.directory),
	  name(copy_name(other.name)),
	  fDirectoryPath(other.fDirectoryPath)
{
}

entry_ref::entry_ref(entry_ref&& other) noexcept
	: device(other.device),
	  directory(other.directory),
	  name(other.name),
	  fDirectoryPath(std::move(other.fDirectoryPath))
{
	other.device = static_cast<dev_t>(-1);
	other.directory = static_cast<ino_t>(-1);
	// The name now belongs to the new ref, and without this both destructors would free it.
	other.name = nullptr;
	other.fDirectoryPath.clear();
}

entry_ref::~entry_ref()
{
	free(name);
}

entry_ref& entry_ref::operator=(const entry_ref& other)
{
	if (this != &other) {
		// Copying before freeing keeps the old name intact if the allocation throws.
		char* newName = copy_name(other.name);
		free(name);
		name = newName;
		device = other.device;
		directory = other.directory;
		fDirectoryPath = other.fDirectoryPath;
	}
	return *this;
}

entry_ref& entry_ref::operator=(entry_ref&& other) noexcept
{
	if (this != &other) {
		free(name);
		device = other.device;
		directory = other.directory;
		name = other.name;
		fDirectoryPath = std::move(other.fDirectoryPath);
		other.device = static_cast<dev_t>(-1);
		other.directory = static_cast<ino_t>(-1);
		other.name = nullptr;
		other.fDirectoryPath.clear();
	}
	return *this;
}

// Reports a failed allocation as B_NO_MEMORY where the constructors throw. The copy is made before
// the old name is freed, so newName may point into the current name.
status_t entry_ref::set_name(const char* newName)
{
	char* copy = nullptr;
	if (newName != nullptr && (copy = strdup(newName)) == nullptr)
		return B_NO_MEMORY;
	free(name);
	name = copy;
	return B_OK;
}

bool entry_ref::operator==(const entry_ref& other) const
{
	bool sameName = (name == nullptr && other.name == nullptr)
		|| (name != nullptr && other.name != nullptr && strcmp(name, other.name) == 0);
	if (!sameName)
		return false;
	// With both devices known the numbers decide and the stored paths are ignored, so one
	// directory reached by two paths compares equal.
	if (known(device) && known(other.device))
		return device == other.device && directory == other.directory;
	// At least one device is unknown here. The numbers are compared only if neither ref has a
	// path; otherwise the paths decide.
	if (fDirectoryPath.empty() && other.fDirectoryPath.empty())
		return device == other.device && directory == other.directory;
	return fDirectoryPath == other.fDirectoryPath;
}

namespace BPrivate {

// An empty result means that no path can be built, because the name or the directory path is
// missing. The root special case avoids "//name".
std::string EntryRefPrivate::EntryPath(const entry_ref& ref)
{
	if (ref.name == nullptr || ref.name[0] == '\0' || ref.fDirectoryPath.empty())
		return std::string();
	if (strcmp(ref.name, ".") == 0)
		return ref.fDirectoryPath;
	if (ref.fDirectoryPath == "/")
		return std::string("/") + ref.name;
	return ref.fDirectoryPath + "/" + ref.name;
}

// Layout: version, flags, two zero bytes, device at 4, directory at 12, path length at 20, the
// path, name length, the name. The fixed fields take 28 bytes, so path "/a" with name "b" gives
// 31. unflatten_entry_ref reads the same offsets, and both must change together.
std::string flatten_entry_ref(const entry_ref& ref)
{
	const std::string& path = EntryRefPrivate::DirectoryPath(ref);
	size_t nameLength = ref.name != nullptr ? strlen(ref.name) : 0;
	std::string out;
	out.reserve(kFlatEntryRefHeaderSize + path.size() + nameLength);
	out.push_back(static_cast<char>(kFlatVersion));
	out.push_back(static_cast<char>(ref.name != nullptr ? kFlagHasName : 0));
	put_le(out, 0, 2);
	put_le(out, known(ref.device) ? uint64(ref.device) : kUnknown, 8);
	put_le(out, ref.directory == static_cast<ino_t>(-1) ? kUnknown : uint64(ref.directory), 8);
	put_le(out, path.size(), 4);
	out += path;
	put_le(out, nameLength, 4);
	if (ref.name != nullptr)
		out.append(ref.name, nameLength);
	return out;
}

// Checks each length before reading what it covers, and writes the caller's ref only when the
// whole value has passed.
status_t unflatten_entry_ref(const void* data, size_t size, entry_ref* ref)
{
	if (data == nullptr || ref == nullptr || size < kFlatEntryRefHeaderSize
		|| size > kMaxFlatEntryRefSize)
		return B_BAD_DATA;
	const unsigned char* bytes = static_cast<const unsigned char*>(data);
	const unsigned char* end = bytes + size;
	uint8 version = bytes[0];
	uint8 flags = bytes[1];
	// Unknown flags and nonzero reserved bytes are refused, not ignored.
	if (version != kFlatVersion || (flags & ~kFlagHasName) != 0 || get_le(bytes + 2, 2) != 0)
		return B_BAD_DATA;
	uint64 device = get_le(bytes + 4, 8);
	uint64 directory = get_le(bytes + 12, 8);
	const unsigned char* cursor = bytes + 20;

	// Read from four bytes into 64 bits, so adding 4 in the check below cannot overflow.
	uint64 pathLength = get_le(cursor, 4);
	cursor += 4;
	// Room for the path and the name's length field.
	if (pathLength >= B_PATH_NAME_LENGTH || pathLength + 4 > size_t(end - cursor))
		return B_BAD_DATA;
	std::string path(reinterpret_cast<const char*>(cursor), pathLength);
	cursor += pathLength;
	// The path may be absent, but one that is present must be absolute and hold no null byte.
	if (!path.empty() && (path[0] != '/' || path.find('\0') != std::string::npos))
		return B_BAD_DATA;

	uint64 nameLength = get_le(cursor, 4);
	cursor += 4;
	// The name must end exactly where the data ends, so trailing bytes are refused as well as a
	// short value.
	if (nameLength != size_t(end - cursor) || nameLength >= B_FILE_NAME_LENGTH)
		return B_BAD_DATA;
	std::string name(reinterpret_cast<const char*>(cursor), nameLength);
	bool hasName = (flags & kFlagHasName) != 0;
	// The explicit length of 2 keeps the null byte in the search set, so a name can hold neither a
	// slash nor a null. Without the flag, the name must be empty.
	if (hasName ? (name.empty() || name.find_first_of(std::string("/\0", 2)) != std::string::npos)
				: !name.empty())
		return B_BAD_DATA;

	entry_ref result(device == kUnknown ? static_cast<dev_t>(-1) : static_cast<dev_t>(device),
		directory == kUnknown ? static_cast<ino_t>(-1) : static_cast<ino_t>(directory),
		hasName ? name.c_str() : nullptr);
	EntryRefPrivate::SetDirectoryPath(result, std::move(path));
	*ref = std::move(result);
	return B_OK;
}

} // namespace BPrivate
