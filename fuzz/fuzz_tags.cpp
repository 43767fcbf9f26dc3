// An audio file's own tags read through a node, as the logger reads a song:
// the input is the whole file, damaged or huge tags included. The node must
// answer each of the four names from tags with a well-typed value or not at
// all, the same at every asking, and never crash or write to the file.

#include <storage/Node.h>
#include <support/TypeConstants.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kNames[] = {"Audio:Artist", "Audio:Album", "Audio:Title", "Audio:Track"};

// One file in memory, rewritten for each input: no disk, nothing left behind.
int song_file()
{
	static int fd = memfd_create("fuzz_tags", MFD_CLOEXEC);
	if (fd < 0)
		abort();
	return fd;
}

std::string read_value(BNode& node, const char* name, attr_info* info)
{
	std::string bytes(static_cast<size_t>(info->size), '\0');
	if (node.ReadAttr(name, info->type, 0, bytes.data(), bytes.size()) != info->size)
		abort();
	return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	int fd = song_file();
	if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
		abort();

	BNode node(("/proc/self/fd/" + std::to_string(fd)).c_str());
	if (node.InitCheck() != B_OK)
		abort();
	for (const char* name : kNames) {
		attr_info info;
		if (node.GetAttrInfo(name, &info) != B_OK)
			continue;
		bool isTrack = strcmp(name, "Audio:Track") == 0;
		if (isTrack ? (info.type != B_INT32_TYPE || info.size != 4)
					: (info.type != B_STRING_TYPE || info.size <= 0))
			abort();
		std::string first = read_value(node, name, &info);
		if (read_value(node, name, &info) != first)
			abort();
	}
	char name[B_ATTR_NAME_LENGTH];
	while (node.GetNextAttrName(name) == B_OK) {
	}

	// Reading never wrote: the file is the input, byte for byte.
	std::string back(size, '\0');
	if (pread(fd, back.data(), size, 0) != static_cast<ssize_t>(size)
		|| (size > 0 && memcmp(back.data(), data, size) != 0))
		abort();
	return 0;
}
