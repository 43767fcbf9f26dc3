// BPath.

#include <storage/Path.h>
#include <storage/Entry.h>
#include <private/storage/StoragePrivate.h>

#include "RefResolution.h"

#include <cstring>

using BPrivate::EntryRefPrivate;

// Keeps a path as text together with a status, and gives the text out only while the status is
// B_OK. The constructors and the assignment from a string hand over to the SetTo overloads, which
// leave the object unset with an error when they fail. Append and GetParent build their result in
// a separate BPath first, so a failure there changes nothing.
BPath::BPath()
	: fStatus(B_NO_INIT)
{
}

BPath::BPath(const BPath& other) = default;

BPath::BPath(const entry_ref* ref)
	: fStatus(B_NO_INIT)
{
	SetTo(ref);
}

BPath::BPath(const BEntry* entry)
	: fStatus(B_NO_INIT)
{
	SetTo(entry);
}

BPath::BPath(const char* dir, const char* leaf, bool normalize)
	: fStatus(B_NO_INIT)
{
	SetTo(dir, leaf, normalize);
}

BPath::~BPath() = default;

BPath& BPath::operator=(const BPath& other) = default;

BPath& BPath::operator=(const char* path)
{
	if (path == nullptr)
		Unset();
	else
		SetTo(path);
	return *this;
}

status_t BPath::InitCheck() const
{
	return fStatus;
}

status_t BPath::SetTo(const entry_ref* ref)
{
	if (ref == nullptr || ref->name == nullptr) {
		Unset();
		return fStatus = B_BAD_VALUE;
	}
	std::string path = EntryRefPrivate::EntryPath(*ref);
	if (path.empty()) {
		Unset();
		return fStatus = B_ENTRY_NOT_FOUND;
	}
	fPath = std::move(path);
	return fStatus = B_OK;
}

status_t BPath::SetTo(const BEntry* entry)
{
	if (entry == nullptr) {
		Unset();
		return fStatus = B_BAD_VALUE;
	}
	entry_ref ref;
	status_t status = entry->GetRef(&ref);
	if (status != B_OK) {
		Unset();
		return fStatus = status;
	}
	return SetTo(&ref);
}

// Joins path and leaf, then normalises in one of two ways. With normalize the parent directory is
// resolved through the file system and must exist; without it the result is worked out as text, so
// "/a/link/../b" becomes "/a/b" wherever the link points. fPath changes last, so path may point
// into this object's own text.
status_t BPath::SetTo(const char* path, const char* leaf, bool normalize)
{
	// An absolute leaf is refused rather than joined below the directory.
	if (leaf != nullptr && leaf[0] == '/') {
		Unset();
		return fStatus = B_BAD_VALUE;
	}
	std::string absolute;
	status_t status = BPrivate::absolute_platform_path(path, &absolute);
	if (status == B_OK && leaf != nullptr && leaf[0] != '\0')
		absolute += std::string("/") + leaf;

	std::string result;
	if (status == B_OK && normalize) {
		entry_ref ref;
		status = BPrivate::ref_for_absolute_path(absolute, &ref);
		if (status == B_OK)
			result = EntryRefPrivate::EntryPath(ref);
	} else if (status == B_OK) {
		status = BPrivate::normalize_path_text(absolute, &result);
	}

	if (status != B_OK) {
		Unset();
		return fStatus = status;
	}
	fPath = std::move(result);
	return fStatus = B_OK;
}

void BPath::Unset()
{
	fPath.clear();
	fStatus = B_NO_INIT;
}

status_t BPath::Append(const char* path, bool normalize)
{
	if (fStatus != B_OK)
		return B_BAD_VALUE;
	if (path == nullptr || path[0] == '/')
		return B_BAD_VALUE;
	if (path[0] == '\0')
		return B_OK;
	// Working on a second object keeps the current path if SetTo fails, since SetTo unsets its own
	// object.
	BPath appended;
	status_t status = appended.SetTo(fPath.c_str(), path, normalize);
	if (status != B_OK)
		return status;
	*this = appended;
	return B_OK;
}

const char* BPath::Path() const
{
	return fStatus == B_OK ? fPath.c_str() : nullptr;
}

const char* BPath::Leaf() const
{
	if (fStatus != B_OK)
		return nullptr;
	// For "/boot/home" this points at "home"; for the root it points at the terminator, an empty
	// string.
	return fPath.c_str() + fPath.rfind('/') + 1;
}

status_t BPath::GetParent(BPath* path) const
{
	if (path == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return B_NO_INIT;
	if (fPath == "/")
		return B_ENTRY_NOT_FOUND;
	size_t slash = fPath.rfind('/');
	BPath parent;
	// A slash at position 0 is the root itself and has to stay: "/boot" gives "/", while
	// "/boot/home" gives "/boot".
	parent.fPath = slash == 0 ? std::string("/") : fPath.substr(0, slash);
	parent.fStatus = B_OK;
	*path = parent;
	return B_OK;
}

// Compares text only, so a link and its target differ. Two unset paths are equal even if their
// errors are not.
bool BPath::operator==(const BPath& other) const
{
	if (fStatus != B_OK || other.fStatus != B_OK)
		return fStatus != B_OK && other.fStatus != B_OK;
	return fPath == other.fPath;
}

bool BPath::operator==(const char* path) const
{
	if (fStatus != B_OK)
		return path == nullptr;
	return path != nullptr && fPath == path;
}
