#pragma once

// A regular file mapped read-only into memory for as long as the object
// lives, so that a parser can read it in place.
//
// Thread rule: one thread maps and destroys it; while it lives, its bytes
// may be read from any thread.

#include <support/SupportDefs.h>

#include <cstddef>

namespace BPrivate {

class MappedFile {
public:
	MappedFile() = default;
	~MappedFile();
	MappedFile(const MappedFile&) = delete;
	MappedFile& operator=(const MappedFile&) = delete;

	// B_IS_A_DIRECTORY for a directory and B_BAD_TYPE for any other node
	// that is no regular file; an empty file maps as no bytes. Called once.
	status_t Map(const char* path);

	const uint8* Data() const { return static_cast<const uint8*>(fAddress); }
	size_t Size() const { return fSize; }

private:
	void* fAddress = nullptr;
	size_t fSize = 0;
};

} // namespace BPrivate
