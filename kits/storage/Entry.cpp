// get_ref_for_path and BEntry.

#include <storage/Entry.h>
#include <storage/Path.h>
#include <private/storage/StoragePrivate.h>

#include "FileSystem.h"
#include "RefResolution.h"

#include <cstring>

using BPrivate::EntryRefPrivate;

namespace BPrivate {

namespace {

// The ref of `leaf` in `directory`, resolved, whose record is `st`.
status_t make_ref(const std::string& directory, const node_stat& st, const std::string& leaf,
	entry_ref* ref)
{
	// A leaf that passes here is shorter than B_FILE_NAME_LENGTH, so it fits a buffer of that size
	// with its terminating null. GetName relies on that when it copies without a length check.
	if (leaf.size() >= B_FILE_NAME_LENGTH)
		return B_NAME_TOO_LONG;
	// `st` describes the directory, not the leaf, so a file used as a parent is refused here while
	// a leaf that does not exist passes.
	if (!st.isDirectory)
		return B_NOT_A_DIRECTORY;
	entry_ref result(st.device, st.inode, leaf.c_str());
	EntryRefPrivate::SetDirectoryPath(result, directory);
	*ref = std::move(result);
	return B_OK;
}

status_t make_ref(const std::string& directory, const std::string& leaf, entry_ref* ref)
{
	// Tested before the lookup, so an overlong leaf answers B_NAME_TOO_LONG even when its
	// directory is missing too.
	if (leaf.size() >= B_FILE_NAME_LENGTH)
		return B_NAME_TOO_LONG;
	node_stat st;
	status_t status = fs_stat(directory, true, &st);
	if (status != B_OK)
		return status;
	return make_ref(directory, st, leaf, ref);
}

// Splits a resolved absolute path into its directory and leaf.
status_t ref_for_resolved_path(const std::string& resolved, entry_ref* ref)
{
	// The root has no parent to split off; cutting at its only slash would leave an empty leaf.
	if (resolved == "/")
		return make_ref("/", ".", ref);
	size_t slash = resolved.rfind('/');
	// With the only slash at position 0 the cut would give an empty directory: "/home" has to
	// become "/" and "home", while "/a/b" becomes "/a" and "b".
	std::string directory = slash == 0 ? std::string("/") : resolved.substr(0, slash);
	return make_ref(directory, resolved.substr(slash + 1), ref);
}

} // namespace

status_t absolute_platform_path(const char* path, std::string* absolute)
{
	if (path == nullptr || path[0] == '\0')
		return B_BAD_VALUE;
	std::string translated = translate_platform_path(path);
	if (translated[0] == '/') {
		*absolute = std::move(translated);
		return B_OK;
	}
	std::string cwd;
	status_t status = fs_current_directory(&cwd);
	if (status != B_OK)
		return status;
	*absolute = cwd + "/" + translated;
	return B_OK;
}

status_t ref_for_absolute_path(const std::string& path, entry_ref* ref)
{
	if (path.empty() || path[0] != '/')
		return B_BAD_VALUE;
	std::string trimmed = path;
	// "/a/b//" becomes "/a/b", so the leaf is never empty. The size test keeps the last slash,
	// which leaves "///" as "/".
	while (trimmed.size() > 1 && trimmed.back() == '/')
		trimmed.pop_back();
	if (trimmed == "/")
		return make_ref("/", ".", ref);

	size_t slash = trimmed.rfind('/');
	std::string leaf = trimmed.substr(slash + 1);
	std::string directory = slash == 0 ? std::string("/") : trimmed.substr(0, slash);

	std::string resolved;
	// These two are no names of their own, so the whole path is resolved first and then split:
	// without links, "/a/b/.." resolves to "/a" and gives directory "/" and leaf "a". Unlike an
	// ordinary leaf, the path must exist in full.
	if (leaf == "." || leaf == "..") {
		status_t status = fs_resolve(trimmed, &resolved);
		if (status != B_OK)
			return status;
		return ref_for_resolved_path(resolved, ref);
	}
	node_stat st;
	// The directory's record comes back with its resolved path, which spares make_ref a second
	// lookup.
	status_t status = fs_resolve_stat(directory, &resolved, &st);
	if (status != B_OK)
		return status;
	return make_ref(resolved, st, leaf, ref);
}

} // namespace BPrivate

// `ref` is written only as the last step of make_ref, so it keeps its old value on every failure.
status_t get_ref_for_path(const char* path, entry_ref* ref)
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	std::string absolute;
	status_t status = BPrivate::absolute_platform_path(path, &absolute);
	if (status != B_OK)
		return status;
	return BPrivate::ref_for_absolute_path(absolute, ref);
}

BEntry::BEntry()
	: fStatus(B_NO_INIT)
{
}

BEntry::BEntry(const char* path, bool traverse)
	: fStatus(B_NO_INIT)
{
	SetTo(path, traverse);
}

BEntry::BEntry(const entry_ref* ref, bool traverse)
	: fStatus(B_NO_INIT)
{
	SetTo(ref, traverse);
}

BEntry::BEntry(const BEntry& other) = default;
BEntry& BEntry::operator=(const BEntry& other) = default;
BEntry::~BEntry() = default;

status_t BEntry::InitCheck() const
{
	return fStatus;
}

bool BEntry::Exists() const
{
	// The entry itself is looked up, so a link whose target is gone still exists.
	BPrivate::node_stat st;
	return fStatus == B_OK && BPrivate::fs_stat(fPath, false, &st) == B_OK;
}

status_t BEntry::SetTo(const char* path, bool traverse)
{
	std::string absolute;
	status_t status = BPrivate::absolute_platform_path(path, &absolute);
	if (status != B_OK) {
		// Unset leaves B_NO_INIT behind, so the real error has to be stored after it.
		Unset();
		return fStatus = status;
	}
	return _SetToAbsolute(absolute, traverse);
}

status_t BEntry::SetTo(const entry_ref* ref, bool traverse)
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
	return _SetToAbsolute(path, traverse);
}

// Works on a local ref and changes the members only once the outcome is known: either all of them
// describe the new entry, or the entry is unset and keeps the error.
status_t BEntry::_SetToAbsolute(const std::string& path, bool traverse)
{
	entry_ref ref;
	status_t status = BPrivate::ref_for_absolute_path(path, &ref);
	if (status == B_OK && traverse) {
		std::string full = EntryRefPrivate::EntryPath(ref);
		BPrivate::node_stat st;
		// Links in the directory part are already resolved, so only the leaf can still be one. A
		// leaf that is missing or no link is kept as it is; a link whose target cannot be resolved
		// fails the whole call.
		if (BPrivate::fs_stat(full, false, &st) == B_OK && st.isLink) {
			std::string target;
			status = BPrivate::fs_resolve(full, &target);
			if (status == B_OK)
				status = BPrivate::ref_for_absolute_path(target, &ref);
		}
	}
	if (status != B_OK) {
		Unset();
		return fStatus = status;
	}
	// The path has to be taken before the ref is moved from.
	fPath = EntryRefPrivate::EntryPath(ref);
	fRef = std::move(ref);
	return fStatus = B_OK;
}

void BEntry::Unset()
{
	fRef = entry_ref();
	fPath.clear();
	fStatus = B_NO_INIT;
}

status_t BEntry::GetRef(entry_ref* ref) const
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	*ref = fRef;
	return B_OK;
}

status_t BEntry::GetPath(BPath* path) const
{
	if (path == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	return path->SetTo(&fRef);
}

// `buffer` must have room for B_FILE_NAME_LENGTH bytes, as its size is not passed.
status_t BEntry::GetName(char* buffer) const
{
	if (buffer == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	strcpy(buffer, fRef.name);
	return B_OK;
}

status_t BEntry::GetParent(BEntry* parent) const
{
	if (parent == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	if (fPath == "/")
		return B_ENTRY_NOT_FOUND;
	// A separate entry keeps `parent` unchanged on failure and lets a caller pass this same entry
	// as its own parent.
	BEntry result;
	status_t status = result._SetToAbsolute(EntryRefPrivate::DirectoryPath(fRef), false);
	if (status == B_OK)
		*parent = result;
	return status;
}

// This and the two tests below ask the file system at each call and do not follow a link: a link
// to a file answers true to IsSymLink only. A missing entry answers false to all three.
bool BEntry::IsFile() const
{
	BPrivate::node_stat st;
	return fStatus == B_OK && BPrivate::fs_stat(fPath, false, &st) == B_OK && st.isFile;
}

bool BEntry::IsDirectory() const
{
	BPrivate::node_stat st;
	return fStatus == B_OK && BPrivate::fs_stat(fPath, false, &st) == B_OK && st.isDirectory;
}

bool BEntry::IsSymLink() const
{
	BPrivate::node_stat st;
	return fStatus == B_OK && BPrivate::fs_stat(fPath, false, &st) == B_OK && st.isLink;
}

// The entry stays set after a removal, so InitCheck still passes while Exists turns false.
status_t BEntry::Remove()
{
	if (fStatus != B_OK)
		return fStatus;
	return BPrivate::fs_remove(fPath);
}

status_t BEntry::Rename(const char* path, bool clobber)
{
	if (fStatus != B_OK)
		return fStatus;
	if (path == nullptr || path[0] == '\0')
		return B_BAD_VALUE;
	std::string target = BPrivate::translate_platform_path(path);
	// A relative target is taken from the entry's own directory, not the working directory: "/a/b"
	// renamed to "c" becomes "/a/c".
	if (target[0] != '/')
		target = EntryRefPrivate::DirectoryPath(fRef) + "/" + target;
	entry_ref targetRef;
	// Resolving the target first means its parent directory must exist before anything is moved.
	status_t status = BPrivate::ref_for_absolute_path(target, &targetRef);
	if (status != B_OK)
		return status;
	std::string targetPath = EntryRefPrivate::EntryPath(targetRef);
	status = BPrivate::fs_rename(fPath, targetPath, clobber);
	if (status != B_OK)
		return status;
	// The entry follows the file to its new place. Without traversal a renamed link stays the
	// entry, rather than its target.
	return _SetToAbsolute(targetPath, false);
}

bool BEntry::operator==(const BEntry& other) const
{
	// Two entries that are not set are equal whatever their errors; a set one never equals one
	// that is not.
	if (fStatus != B_OK || other.fStatus != B_OK)
		return fStatus != B_OK && other.fStatus != B_OK;
	// Paths are compared, not inodes, so two hard links to one file are different entries.
	return fPath == other.fPath;
}
