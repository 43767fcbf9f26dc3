#pragma once

// Constants and plain types of the storage kit.

#include <support/SupportDefs.h>

// Longest entry name (with its terminating NUL); an entry name is one path
// component.
constexpr size_t B_FILE_NAME_LENGTH = 256;
// Longest path (with its terminating NUL), as on Linux.
constexpr size_t B_PATH_NAME_LENGTH = 4096;
// Buffer size that always holds an attribute name and its terminating NUL.
// Attribute names themselves are shorter: see Node.h.
constexpr size_t B_ATTR_NAME_LENGTH = 256;
// Buffer size that always holds a MIME type string and its NUL.
constexpr size_t B_MIME_TYPE_LENGTH = 256;

// Open modes of BFile. One of the three access modes, or-ed with any of the
// flags. The values are the platform's; the storage kit turns them into the
// host's open flags.
enum : uint32 {
	B_READ_ONLY = 0x0000,
	B_WRITE_ONLY = 0x0001,
	B_READ_WRITE = 0x0002,
	B_ACCESS_MODE_MASK = 0x0003,

	B_FAIL_IF_EXISTS = 0x0100, // with B_CREATE_FILE: fail if the entry exists
	B_CREATE_FILE = 0x0200, // create the file if it does not exist
	B_ERASE_FILE = 0x0400, // truncate to zero length (needs write access)
	B_OPEN_AT_END = 0x0800, // every write goes to the end of the file
};

// What GetAttrInfo tells about one attribute.
struct attr_info {
	uint32 type; // the attribute's type code (B_STRING_TYPE, B_INT32_TYPE, ...)
	off_t size; // the number of bytes the attribute holds
};
