// Writes the seed inputs of fuzz_property_info, fuzz_settings and
// fuzz_attributes into DIRECTORY/property_info, DIRECTORY/settings and
// DIRECTORY/attributes (which must exist).
//
//   make_seed_corpus DIRECTORY

#include "LogItem.h"

#include <app/Message.h>
#include <app/PropertyInfo.h>
#include <storage/Entry.h>
#include <support/TypeConstants.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds three families of seeds in memory and writes each seed as one file of raw bytes. Property
// tables and messages are flattened by their own classes first, while attribute seeds are records
// joined by hand; all of them end in write_bytes. main runs the families in turn and stops at the
// first failure with status 1, leaving the files already written in place.
bool write_bytes(const std::string& path, const std::string& bytes)
{
	FILE* file = fopen(path.c_str(), "wb");
	if (file == nullptr) {
		perror(path.c_str());
		return false;
	}
	bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
	return fclose(file) == 0 && written;
}

// Flatten fills a buffer the caller provides, so the string is first sized from FlattenedSize.
// Both arrays must end in an empty entry, since no count is passed; values may be null for a table
// without any.
bool write_table(const std::string& path, property_info* properties, value_info* values)
{
	BPropertyInfo info(properties, values);
	std::string flat(static_cast<size_t>(info.FlattenedSize()), '\0');
	return info.Flatten(flat.data(), static_cast<ssize_t>(flat.size())) == B_OK
		&& write_bytes(path, flat);
}

bool write_message(const std::string& path, const BMessage& message)
{
	std::string flat;
	return message.Flatten(&flat) == B_OK && write_bytes(path, flat);
}

bool property_seeds(const std::string& directory)
{
	property_info logger[] = {
		{"logitem", {B_GET_PROPERTY, 0}, {B_DIRECT_SPECIFIER, 0}, "the song log", 0,
			{B_MESSAGE_TYPE, 0}, {}, {}},
		{},
	};
	// A 0 ends each inner list, so Title has two commands and one specifier, while Window's
	// command list is empty.
	property_info full[] = {
		{"Window", {}, {B_INDEX_SPECIFIER, B_NAME_SPECIFIER, B_REVERSE_INDEX_SPECIFIER, 0}, nullptr,
			7, {}, {}, {}},
		{"Title", {B_GET_PROPERTY, B_SET_PROPERTY, 0}, {B_DIRECT_SPECIFIER, 0}, "title", 1,
			{B_STRING_TYPE, 0}, {{{{"text", B_STRING_TYPE}, {"length", B_INT32_TYPE}}}, {}, {}},
			{}},
		{},
	};
	value_info values[] = {
		{"quit", B_QUIT_REQUESTED, B_COMMAND_KIND, "asks to quit", 0, {}},
		{"string", B_STRING_TYPE, B_TYPE_CODE_KIND, nullptr, 3, {}},
		{},
	};
	// Holds nothing but the terminator, which gives a table of zero properties.
	property_info empty[] = {{}};
	return write_table(directory + "/logger", logger, nullptr)
		&& write_table(directory + "/compound-and-values", full, values)
		&& write_table(directory + "/empty", empty, nullptr);
}

bool settings_seeds(const std::string& directory)
{
	BMessage settings('sett');
	entry_ref destination;
	// If the path gives no ref, the seed is still written, just without a destination.
	if (get_ref_for_path("/tmp/Songtrail.html", &destination) == B_OK)
		settings.AddRef("destination", &destination);
	settings.AddInt32("maxsongs", 3);
	BMessage log;
	BMessage archive;
	attrib_log_item("Ann & Bo", "First <Album>", "Newest", "07", 1000000300).Archive(&archive);
	log.AddMessage("logitem", &archive);
	// AddMessage has stored its own copy, so archive can be reused. Without emptying it, the
	// second record would still hold the artist, album and other fields of the first.
	archive.MakeEmpty();
	log_item("Middle.mp3", 1000000200).Archive(&archive);
	log.AddMessage("logitem", &archive);
	// An archive whose class is not a log item, placed after two valid records.
	BMessage foreign;
	foreign.AddString("class", "BWindow");
	foreign.AddString("title", "not a song");
	log.AddMessage("logitem", &foreign);
	settings.AddMessage("log", &log);

	BMessage defaults('sett');
	BMessage odd('sett');
	// Keeps the right type but a negative value; the next two fields use the expected names with
	// strings in place of a ref and a message.
	odd.AddInt32("maxsongs", -1);
	odd.AddString("destination", "not a ref");
	odd.AddString("log", "not a message");
	return write_message(directory + "/saved", settings)
		&& write_message(directory + "/defaults", defaults)
		&& write_message(directory + "/wrong-types", odd);
}

// Packs one record in the layout fuzz_attributes reads: a name index, four type bytes and two size
// bytes, lowest byte first, then the value. A 9-byte value thus gives 16 bytes. Only the low 16
// bits of the size are stored, so a value over 65535 bytes would make the reader take its
// remainder for further records.
std::string attribute_record(uint8 name, type_code type, const std::string& value)
{
	std::string record;
	record += static_cast<char>(name);
	for (int shift = 0; shift < 32; shift += 8)
		record += static_cast<char>((type >> shift) & 0xff);
	record += static_cast<char>(value.size() & 0xff);
	record += static_cast<char>((value.size() >> 8) & 0xff);
	return record + value;
}

bool attribute_seeds(const std::string& directory)
{
	// The explicit length keeps the three zero bytes, at which a plain C string would end;
	// together the four bytes are a little-endian int32 of 7.
	const std::string seven("\x07\0\0\0", 4);
	// Length 9 takes in the NUL after the 8 characters, while the album and title are stored
	// without one, so both forms occur. The records add up to 16 + 20 + 13 + 11 = 60 bytes.
	std::string tagged = attribute_record(0, B_STRING_TYPE, std::string("Ann & Bo\0", 9))
		+ attribute_record(1, B_STRING_TYPE, "First <Album>")
		+ attribute_record(2, B_STRING_TYPE, "Newest") + attribute_record(3, B_INT32_TYPE, seven);
	// Swaps the types, with a number as artist and text as track, and gives the title bytes that
	// cannot occur in UTF-8 along with control characters.
	std::string odd = attribute_record(0, B_INT32_TYPE, seven)
		+ attribute_record(1, B_RAW_TYPE, "\x01\x02")
		+ attribute_record(2, B_STRING_TYPE, "bad \xff\xfe utf-8 \x01\x1b[0m")
		+ attribute_record(3, B_STRING_TYPE, "12");
	// Sets index 2, the title, alone. Its text would break or alter the XML around it if copied
	// there unescaped.
	std::string titleOnly = attribute_record(2, B_STRING_TYPE, "]]></title>&amp;");
	return write_bytes(directory + "/tagged", tagged) && write_bytes(directory + "/odd", odd)
		&& write_bytes(directory + "/title-only", titleOnly);
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 2 || strcmp(argv[1], "--help") == 0) {
		fprintf(argc == 2 ? stdout : stderr, "usage: %s DIRECTORY\n", argv[0]);
		return argc == 2 ? 0 : 2;
	}
	std::string directory = argv[1];
	if (!property_seeds(directory + "/property_info") || !settings_seeds(directory + "/settings")
		|| !attribute_seeds(directory + "/attributes")) {
		fprintf(stderr, "%s: could not write the seeds below %s\n", argv[0], directory.c_str());
		return 1;
	}
	return 0;
}
