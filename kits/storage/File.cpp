// BFile.

#include <storage/File.h>
#include <storage/Entry.h>
#include <private/storage/StoragePrivate.h>

#include "FileSystem.h"

using BPrivate::EntryRefPrivate;

BFile::BFile()
	: fMode(0)
{
}

BFile::BFile(const entry_ref* ref, uint32 openMode)
	: fMode(0)
{
	SetTo(ref, openMode);
}

BFile::BFile(const BEntry* entry, uint32 openMode)
	: fMode(0)
{
	SetTo(entry, openMode);
}

BFile::BFile(const char* path, uint32 openMode)
	: fMode(0)
{
	SetTo(path, openMode);
}

// The mode is copied even if the node part could not be set up; IsReadable and IsWritable test
// InitCheck as well, so it does not count then.
BFile::BFile(const BFile& other)
	: BNode(other),
	  fMode(other.fMode)
{
}

BFile& BFile::operator=(const BFile& other)
{
	if (this != &other) {
		BNode::operator=(other);
		// Copying the node part can fail, and a file without a node must not keep an access mode.
		fMode = InitCheck() == B_OK ? other.fMode : 0;
	}
	return *this;
}

BFile::~BFile() = default;

// Opens by the path stored in the ref, so one without a directory path gives B_ENTRY_NOT_FOUND.
status_t BFile::SetTo(const entry_ref* ref, uint32 openMode)
{
	Unset();
	if (ref == nullptr || ref->name == nullptr)
		return _SetFailed(B_BAD_VALUE);
	std::string path = EntryRefPrivate::EntryPath(*ref);
	if (path.empty())
		return _SetFailed(B_ENTRY_NOT_FOUND);
	return SetTo(path.c_str(), openMode);
}

// Passes through the entry's ref to the ref overload and from there to the path overload, which
// does the opening.
status_t BFile::SetTo(const BEntry* entry, uint32 openMode)
{
	Unset();
	if (entry == nullptr)
		return _SetFailed(B_BAD_VALUE);
	entry_ref ref;
	status_t status = entry->GetRef(&ref);
	if (status != B_OK)
		return _SetFailed(status);
	return SetTo(&ref, openMode);
}

// The old file is given up before the new path is even checked, so a failed SetTo does not leave
// the former file open.
status_t BFile::SetTo(const char* path, uint32 openMode)
{
	Unset();
	if (path == nullptr || path[0] == '\0')
		return _SetFailed(B_BAD_VALUE);
	int fd;
	status_t status =
		BPrivate::fs_open_file(BPrivate::translate_platform_path(path), openMode, &fd);
	if (status != B_OK)
		return _SetFailed(status);
	_Adopt(fd);
	// Set only after the open succeeded; until then it is the 0 that Unset left.
	fMode = openMode;
	return B_OK;
}

void BFile::Unset()
{
	BNode::Unset();
	fMode = 0;
}

bool BFile::IsReadable() const
{
	// The access modes are alternative values under the mask and not separate bits, so they are
	// compared whole. InitCheck keeps the 0 of an unset file from being taken for one.
	uint32 access = fMode & B_ACCESS_MODE_MASK;
	return InitCheck() == B_OK && (access == B_READ_ONLY || access == B_READ_WRITE);
}

bool BFile::IsWritable() const
{
	uint32 access = fMode & B_ACCESS_MODE_MASK;
	return InitCheck() == B_OK && (access == B_WRITE_ONLY || access == B_READ_WRITE);
}

// The result is either a byte count or a status code. The open mode is not tested here; what
// fs_read answers is passed on.
ssize_t BFile::Read(void* buffer, size_t size)
{
	if (InitCheck() != B_OK)
		return B_NO_INIT;
	return BPrivate::fs_read(_Descriptor(), buffer, size);
}

ssize_t BFile::ReadAt(off_t position, void* buffer, size_t size)
{
	if (InitCheck() != B_OK)
		return B_NO_INIT;
	return BPrivate::fs_read_at(_Descriptor(), position, buffer, size);
}

ssize_t BFile::Write(const void* buffer, size_t size)
{
	if (InitCheck() != B_OK)
		return B_NO_INIT;
	return BPrivate::fs_write(_Descriptor(), buffer, size);
}

ssize_t BFile::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (InitCheck() != B_OK)
		return B_NO_INIT;
	return BPrivate::fs_write_at(_Descriptor(), position, buffer, size);
}

off_t BFile::Seek(off_t position, uint32 seekMode)
{
	if (InitCheck() != B_OK)
		return B_NO_INIT;
	return BPrivate::fs_seek(_Descriptor(), position, seekMode);
}

off_t BFile::Position() const
{
	if (InitCheck() != B_OK)
		return B_NO_INIT;
	// Seeking by 0 from the current position reports it without moving it.
	return BPrivate::fs_seek(_Descriptor(), 0, SEEK_CUR);
}

// The caller's size is left as it was on failure.
status_t BFile::GetSize(off_t* size) const
{
	if (size == nullptr)
		return B_BAD_VALUE;
	if (InitCheck() != B_OK)
		return B_NO_INIT;
	BPrivate::node_stat st;
	status_t status = BPrivate::fs_stat(_Descriptor(), &st);
	if (status == B_OK)
		*size = st.size;
	return status;
}

status_t BFile::SetSize(off_t size)
{
	if (InitCheck() != B_OK)
		return B_NO_INIT;
	// A file opened only for reading is turned away here, before the descriptor is used.
	if (!IsWritable())
		return B_NOT_ALLOWED;
	return BPrivate::fs_set_size(_Descriptor(), size);
}
