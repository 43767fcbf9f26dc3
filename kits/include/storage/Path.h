#pragma once

// BPath: an absolute path as text.
//
// Every path given to SetTo goes through the storage kit's home translation
// (see Entry.h). Relative paths are made absolute against the current working
// directory. Paths are always normalised as text: ".", "..", duplicate and
// trailing slashes are collapsed ("/a/./b//../c/" becomes "/a/c"). With
// `normalize` set, the path's directory must also exist and links in it are
// resolved (the leaf is kept as it is, link or not), which fails with
// B_ENTRY_NOT_FOUND when the directory is missing.
//
// An uninitialised path answers Path() and Leaf() with null.
//
// Thread rule: a value; one thread at a time per object.

#include <storage/StorageDefs.h>

#include <string>

struct entry_ref;
class BEntry;

class BPath {
public:
	BPath();
	BPath(const BPath& other);
	explicit BPath(const entry_ref* ref);
	explicit BPath(const BEntry* entry);
	BPath(const char* dir, const char* leaf = nullptr, bool normalize = false);
	~BPath();

	BPath& operator=(const BPath& other);
	BPath& operator=(const char* path);

	status_t InitCheck() const;

	status_t SetTo(const entry_ref* ref);
	status_t SetTo(const BEntry* entry);
	status_t SetTo(const char* path, const char* leaf = nullptr, bool normalize = false);
	void Unset();

	// Appends a relative path below this one.
	status_t Append(const char* path, bool normalize = false);

	const char* Path() const;
	// The last component ("" for the root).
	const char* Leaf() const;
	// The directory of this path; the root has none (B_ENTRY_NOT_FOUND).
	status_t GetParent(BPath* path) const;

	bool operator==(const BPath& other) const;
	bool operator==(const char* path) const;
	bool operator!=(const BPath& other) const { return !(*this == other); }
	bool operator!=(const char* path) const { return !(*this == path); }

private:
	std::string fPath;
	status_t fStatus;
};
