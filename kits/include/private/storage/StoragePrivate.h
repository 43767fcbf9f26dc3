#pragma once

// The storage kit's own helpers that other parts of the layer (messages,
// tools, tests) reach: path translation and the flattened entry_ref.
// Safe from any thread.

#include <storage/Entry.h>

#include <string>

namespace BPrivate {

// The one translation every path entry point of the storage kit applies:
// "/boot/home" and "/boot/home/..." become the user's home directory ($HOME,
// else the passwd entry's) and what follows. Any other path is returned as it
// is. A null path gives an empty string.
std::string translate_platform_path(const char* path);

// The user's home directory as translate_platform_path uses it, without a
// trailing slash; empty when neither $HOME nor the passwd entry gives one.
std::string user_home_directory();

// Makes `path` absolute against the current working directory and collapses
// ".", ".." and repeated or trailing slashes as text. Fails only when the
// working directory cannot be had.
status_t normalize_path_text(const std::string& path, std::string* normalized);

// Flattened entry_ref (B_REF_TYPE values), little-endian:
//   uint8  version (1)
//   uint8  flags (bit 0: the ref has a name)
//   uint16 reserved, 0
//   uint64 device     (all ones when unknown)
//   uint64 directory  (all ones when unknown)
//   uint32 directory path length, then its bytes (absolute, no NUL; 0 = none)
//   uint32 name length, then its bytes (no NUL, no '/')
// Nothing follows. Unflattening checks every length against the bytes given.
constexpr size_t kFlatEntryRefHeaderSize = 1 + 1 + 2 + 8 + 8 + 4 + 4;
constexpr size_t kMaxFlatEntryRefSize =
	kFlatEntryRefHeaderSize + B_PATH_NAME_LENGTH + B_FILE_NAME_LENGTH;

std::string flatten_entry_ref(const entry_ref& ref);
// B_BAD_DATA for bytes that are not a flattened ref; `ref` is untouched then.
status_t unflatten_entry_ref(const void* data, size_t size, entry_ref* ref);

// Access to the directory path a ref keeps.
class EntryRefPrivate {
public:
	static const std::string& DirectoryPath(const entry_ref& ref) { return ref.fDirectoryPath; }
	static void SetDirectoryPath(entry_ref& ref, std::string path)
	{
		ref.fDirectoryPath = std::move(path);
	}
	// The absolute path the ref names, or empty when it names none (an empty
	// ref, or one without a directory path).
	static std::string EntryPath(const entry_ref& ref);
};

} // namespace BPrivate
