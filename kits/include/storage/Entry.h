#pragma once

// entry_ref and BEntry: naming an entry (a file, directory or link) in the
// file system.
//
// Paths of the platform. Every path entry point of the storage kit
// (get_ref_for_path, BEntry::SetTo, BPath::SetTo, BNode::SetTo, BFile::SetTo)
// passes its path through one translation first: the platform's home folder,
// exactly "/boot/home" or a path starting with "/boot/home/", stands for the
// user's home directory ($HOME, else the home directory of the user's passwd
// entry). So "/boot/home/Songtrail-output" names "$HOME/Songtrail-output".
// Relative paths are taken against the current working directory. See
// docs/storage.md.
//
// entry_ref. The platform's fields name an entry by the device and inode of
// its parent directory and its own name. Linux cannot turn an inode number
// back into a path, and stored settings keep refs for years (across restarts
// and in other processes), so a ref made by the storage kit also keeps the
// absolute path of its parent directory (with links in it resolved). That path
// is what finds the entry again; device and directory are informative.
//  1. An empty ref (device -1, directory -1, name null) is a valid value; it
//     names nothing.
//  2. A ref owns its name (and directory path); copies are deep.
//  3. Two refs are equal when device, directory and name are equal; when
//     either device is unknown (-1), when their directory paths and names are
//     equal.
//  4. In messages a ref is a B_REF_TYPE value in the flattened form of
//     docs/storage.md (little-endian, versioned, length-checked); the kit
//     rejects malformed bytes.
//  5. A ref built from numbers alone (the three-argument constructor) has no
//     directory path and does not resolve to a path.
//
// Thread rule: refs and entries are values; one thread at a time per object.

#include <storage/StorageDefs.h>

#include <string>

class BPath;

namespace BPrivate {
class EntryRefPrivate;
}

struct entry_ref {
	entry_ref();
	entry_ref(dev_t device, ino_t directory, const char* name);
	entry_ref(const entry_ref& other);
	entry_ref(entry_ref&& other) noexcept;
	~entry_ref();

	entry_ref& operator=(const entry_ref& other);
	entry_ref& operator=(entry_ref&& other) noexcept;

	// Replaces the name (a copy is kept); null clears it.
	status_t set_name(const char* name);

	bool operator==(const entry_ref& other) const;
	bool operator!=(const entry_ref& other) const { return !(*this == other); }

	dev_t device;
	ino_t directory;
	char* name;

private:
	friend class BPrivate::EntryRefPrivate;

	std::string fDirectoryPath; // absolute, links resolved; empty when unknown
};

// Makes the ref of `path` without following a link at its leaf; the leaf need
// not exist, its parent directory must (B_ENTRY_NOT_FOUND otherwise).
status_t get_ref_for_path(const char* path, entry_ref* ref);

// One entry, named by its absolute path (parent directory with links
// resolved, and the leaf). With `traverse`, a link at the leaf is followed to
// what it points at (through chains of links); a dangling link then fails.
class BEntry {
public:
	BEntry();
	explicit BEntry(const char* path, bool traverse = false);
	explicit BEntry(const entry_ref* ref, bool traverse = false);
	BEntry(const BEntry& other);
	BEntry& operator=(const BEntry& other);
	~BEntry();

	status_t InitCheck() const;
	// True when the entry exists (a dangling link exists as a link).
	bool Exists() const;

	status_t SetTo(const char* path, bool traverse = false);
	status_t SetTo(const entry_ref* ref, bool traverse = false);
	void Unset();

	status_t GetRef(entry_ref* ref) const;
	status_t GetPath(BPath* path) const;
	// Copies the leaf name into `buffer`, which holds B_FILE_NAME_LENGTH bytes.
	status_t GetName(char* buffer) const;
	// The entry's directory; the root has none (B_ENTRY_NOT_FOUND).
	status_t GetParent(BEntry* parent) const;

	bool IsFile() const;
	bool IsDirectory() const;
	bool IsSymLink() const;

	// Removes the entry (a file, a link, or an empty directory); the object
	// then names the entry that no longer exists.
	status_t Remove();
	// Renames or moves the entry to `path` (relative paths are taken against
	// the entry's directory). Without `clobber`, an existing entry there
	// makes it fail with B_FILE_EXISTS. On success the object names the new
	// entry.
	status_t Rename(const char* path, bool clobber = false);

	bool operator==(const BEntry& other) const;
	bool operator!=(const BEntry& other) const { return !(*this == other); }

private:
	status_t _SetToAbsolute(const std::string& path, bool traverse);

	entry_ref fRef;
	std::string fPath;
	status_t fStatus;
};
