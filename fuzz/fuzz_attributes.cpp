// The logger's reading of a song file's attributes: a real file whose
// attributes are set from the input, with any type code and size, then read
// as the logger does (check_audio_attrs, get_string_attr) into a song record
// whose XML must stay well-formed whatever bytes the attributes held.
//
// Input: a list of records, each
//   uint8  which name (modulo the table below)
//   uint32 type code, little-endian
//   uint16 size, little-endian, then that many bytes (fewer at the end)

#include "LogItem.h"
#include "STLooper.h"

#include <storage/File.h>

#include <libxml/parser.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kNames[] = {"Audio:Artist", "Audio:Album", "Audio:Title", "Audio:Track",
	"Audio:Length", "BEOS:TYPE"};
constexpr size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

std::string song_file()
{
	static std::string path = [] {
		char pattern[] = "/tmp/fuzz_attributes.XXXXXX";
		int fd = mkstemp(pattern);
		if (fd < 0)
			abort();
		close(fd);
		static std::string made(pattern);
		atexit([] { unlink(made.c_str()); });
		return made;
	}();
	return path;
}

void log_xml_error(void*, const char*, ...)
{
}

bool well_formed(const BString& xml)
{
	std::string document = "<SoundPlayModule>" + std::string(xml.String()) + "</SoundPlayModule>";
	xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "song.xml",
		nullptr, XML_PARSE_NONET);
	if (doc == nullptr)
		return false;
	xmlFreeDoc(doc);
	return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	xmlSetGenericErrorFunc(nullptr, log_xml_error);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	BFile file(song_file().c_str(), B_READ_WRITE);
	if (file.InitCheck() != B_OK)
		abort();
	for (const char* name : kNames)
		file.RemoveAttr(name);

	size_t at = 0;
	while (size - at >= 7) {
		const char* name = kNames[data[at] % kNameCount];
		uint32 type = data[at + 1] | (data[at + 2] << 8) | (data[at + 3] << 16)
			| (static_cast<uint32>(data[at + 4]) << 24);
		size_t length = data[at + 5] | (data[at + 6] << 8);
		at += 7;
		if (length > size - at)
			length = size - at;
		file.WriteAttr(name, type, 0, data + at, length);
		at += length;
	}

	if (check_audio_attrs(&file)) {
		attrib_log_item item(get_string_attr(&file, "Audio:Artist"),
			get_string_attr(&file, "Audio:Album"), get_string_attr(&file, "Audio:Title"),
			get_string_attr(&file, "Audio:Track"), 1000000000);
		if (!well_formed(item.XMLize()))
			abort();
	} else {
		log_item item(get_string_attr(&file, "Audio:Title"), 1000000000);
		if (!well_formed(item.XMLize()))
			abort();
	}
	return 0;
}
