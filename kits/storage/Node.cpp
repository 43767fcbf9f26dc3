// BNode: an open node and its attributes.

#include <storage/Node.h>
#include <storage/Entry.h>
#include <private/storage/StoragePrivate.h>
#include <support/String.h>
#include <support/TypeConstants.h>

#include "FileSystem.h"
#include "NodeAttributes.h"
#include "TagReading.h"

#include <algorithm>
#include <cstring>

using BPrivate::EntryRefPrivate;

BNode::BNode()
	: fFd(-1),
	  fStatus(B_NO_INIT),
	  fNextAttr(0),
	  fAttrWalkStarted(false)
{
}

// Delegating to the default constructor sets fFd to -1 before SetTo runs, whose Unset would
// otherwise close an indeterminate descriptor number. The other constructors do the same.
BNode::BNode(const entry_ref* ref)
	: BNode()
{
	SetTo(ref);
}

BNode::BNode(const BEntry* entry)
	: BNode()
{
	SetTo(entry);
}

BNode::BNode(const char* path)
	: BNode()
{
	SetTo(path);
}

BNode::BNode(const BNode& other)
	: BNode()
{
	*this = other;
}

BNode& BNode::operator=(const BNode& other)
{
	// Without this test Unset would close the very descriptor that is to be duplicated.
	if (this == &other)
		return *this;
	Unset();
	if (other.fFd < 0) {
		// A node that is not open passes on its reason, so the copy's InitCheck gives the same
		// answer.
		fStatus = other.fStatus;
		return *this;
	}
	int copy;
	fStatus = BPrivate::fs_duplicate(other.fFd, &copy);
	if (fStatus == B_OK) {
		fFd = copy;
		// The tags, if already read, are shared rather than read again. The attribute walk and the
		// known names are not copied: the copy starts its own.
		fTags = other.fTags;
	}
	return *this;
}

BNode::~BNode()
{
	BPrivate::fs_close(fFd);
}

status_t BNode::InitCheck() const
{
	return fStatus;
}

status_t BNode::SetTo(const entry_ref* ref)
{
	Unset();
	if (ref == nullptr || ref->name == nullptr)
		return fStatus = B_BAD_VALUE;
	std::string path = EntryRefPrivate::EntryPath(*ref);
	if (path.empty())
		return fStatus = B_ENTRY_NOT_FOUND;
	return fStatus = _OpenNode(path);
}

status_t BNode::SetTo(const BEntry* entry)
{
	Unset();
	if (entry == nullptr)
		return fStatus = B_BAD_VALUE;
	entry_ref ref;
	// An entry that failed to initialize passes its own error on to the node.
	status_t status = entry->GetRef(&ref);
	if (status != B_OK)
		return fStatus = status;
	return SetTo(&ref);
}

status_t BNode::SetTo(const char* path)
{
	Unset();
	if (path == nullptr || path[0] == '\0')
		return fStatus = B_BAD_VALUE;
	return fStatus = _OpenNode(BPrivate::translate_platform_path(path));
}

status_t BNode::_OpenNode(const std::string& path)
{
	int fd;
	status_t status = BPrivate::fs_open_node(path, &fd);
	if (status == B_OK)
		_Adopt(fd);
	return status;
}

// Takes ownership of `fd`: it is closed by Unset, by the destructor or when another one is
// adopted. Everything remembered about the previous node is dropped with it.
void BNode::_Adopt(int fd)
{
	BPrivate::fs_close(fFd);
	fFd = fd;
	fStatus = B_OK;
	_ForgetNode();
}

status_t BNode::_SetFailed(status_t status)
{
	Unset();
	return fStatus = status;
}

void BNode::Unset()
{
	BPrivate::fs_close(fFd);
	fFd = -1;
	fStatus = B_NO_INIT;
	_ForgetNode();
}

// Must run whenever fFd changes, or names and tags of the old node would be answered for the new
// one.
void BNode::_ForgetNode()
{
	fAttrNames.clear();
	fNextAttr = 0;
	fAttrWalkStarted = false;
	fTags.reset();
	fKnownXattrs.reset();
}

BPrivate::KnownXattrs* BNode::_Known() const
{
	if (!fKnownXattrs)
		fKnownXattrs = std::make_unique<BPrivate::KnownXattrs>();
	return fKnownXattrs.get();
}

// Read at first use and kept until the node is set again, so tags changed in the file meanwhile
// are not seen.
const BPrivate::AudioTags& BNode::_Tags() const
{
	if (!fTags)
		fTags = std::make_shared<const BPrivate::AudioTags>(BPrivate::read_node_tags(fFd));
	return *fTags;
}

// A stored attribute wins over the tag of the same name; tags answer only when nothing is stored
// or the file system cannot store any. Other errors are returned as they are, so a failed read is
// not covered up by a tag.
status_t BNode::_ReadAttrValue(const char* name, type_code* type, std::string* bytes) const
{
	status_t status = BPrivate::read_node_attr(fFd, name, type, bytes, _Known());
	// A file system without user attributes still has the file's tags.
	if ((status != B_ENTRY_NOT_FOUND && status != B_UNSUPPORTED)
		|| !BPrivate::is_tag_attr_name(name))
		return status;
	if (BPrivate::tag_attr_value(_Tags(), name, type, bytes) == B_OK)
		return B_OK;
	// The first status is kept, so callers can still tell B_UNSUPPORTED from B_ENTRY_NOT_FOUND.
	return status;
}

status_t BNode::GetAttrInfo(const char* name, attr_info* info) const
{
	if (fFd < 0)
		return B_NO_INIT;
	if (info == nullptr)
		return B_BAD_VALUE;
	// The size is found by reading the whole value, which also covers values that come from tags.
	type_code type;
	std::string bytes;
	status_t status = _ReadAttrValue(name, &type, &bytes);
	if (status != B_OK)
		return status;
	info->type = type;
	info->size = static_cast<off_t>(bytes.size());
	return B_OK;
}

ssize_t BNode::ReadAttr(const char* name, type_code, off_t offset, void* buffer,
	size_t length) const
{
	if (fFd < 0)
		return B_NO_INIT;
	if ((buffer == nullptr && length > 0) || offset < 0)
		return B_BAD_VALUE;
	type_code type;
	std::string bytes;
	status_t status = _ReadAttrValue(name, &type, &bytes);
	if (status != B_OK)
		return status;
	// Reading at or past the end gives 0 bytes, no error. It also keeps the subtraction below from
	// wrapping: for 10 bytes at offset 8, at most 2 are copied.
	if (static_cast<uint64>(offset) >= bytes.size())
		return 0;
	size_t count = min_c(length, bytes.size() - static_cast<size_t>(offset));
	if (count > 0)
		memcpy(buffer, bytes.data() + offset, count);
	return static_cast<ssize_t>(count);
}

ssize_t BNode::WriteAttr(const char* name, type_code type, off_t offset, const void* buffer,
	size_t length)
{
	if (fFd < 0)
		return B_NO_INIT;
	if ((buffer == nullptr && length > 0) || offset < 0)
		return B_BAD_VALUE;
	// The offset is tested first, so the subtraction cannot go below zero.
	if (static_cast<uint64>(offset) > kMaxAttrSize || length > kMaxAttrSize - offset)
		return B_DEVICE_FULL;

	std::string bytes;
	// Values are written whole, so the bytes before `offset` must be fetched first. Only a stored
	// value counts here, not a tag. A shorter one is padded with zeros: 3 old bytes and offset 5
	// give two zero bytes before the new data.
	if (offset > 0) {
		type_code oldType;
		status_t status = BPrivate::read_node_attr(fFd, name, &oldType, &bytes, _Known());
		if (status != B_OK && status != B_ENTRY_NOT_FOUND)
			return status;
		bytes.resize(static_cast<size_t>(offset), '\0');
	}
	if (length > 0)
		bytes.append(static_cast<const char*>(buffer), length);
	status_t status = BPrivate::write_node_attr(fFd, name, type, bytes, _Known());
	if (status != B_OK)
		return status;
	return static_cast<ssize_t>(length);
}

status_t BNode::RemoveAttr(const char* name)
{
	if (fFd < 0)
		return B_NO_INIT;
	// Only the stored value goes: if the file's tags give the same name, later reads answer with
	// the tag.
	return BPrivate::remove_node_attr(fFd, name, _Known());
}

status_t BNode::GetNextAttrName(char* buffer)
{
	if (buffer == nullptr)
		return B_BAD_VALUE;
	if (fFd < 0)
		return B_NO_INIT;
	// The first call takes a snapshot of the names, stored ones first, then those only the tags
	// give. Later calls just step through it, so attributes added meanwhile show up only after
	// RewindAttrs.
	if (!fAttrWalkStarted) {
		status_t status = BPrivate::list_node_attrs(fFd, &fAttrNames);
		if (status != B_OK && status != B_UNSUPPORTED)
			return status;
		for (std::string& name : BPrivate::tag_attr_names(_Tags())) {
			if (std::find(fAttrNames.begin(), fAttrNames.end(), name) == fAttrNames.end())
				fAttrNames.push_back(std::move(name));
		}
		// Without support for attributes the walk still goes on if the tags gave names; the error
		// is returned only when there is nothing to list.
		if (status == B_UNSUPPORTED && fAttrNames.empty())
			return status;
		fAttrWalkStarted = true;
		fNextAttr = 0;
	}
	if (fNextAttr >= fAttrNames.size())
		return B_ENTRY_NOT_FOUND;
	const std::string& name = fAttrNames[fNextAttr++];
	// Longer names are cut to leave room for the null; `buffer` must hold B_ATTR_NAME_LENGTH
	// bytes.
	size_t length = min_c(name.size(), B_ATTR_NAME_LENGTH - 1);
	memcpy(buffer, name.data(), length);
	buffer[length] = '\0';
	return B_OK;
}

status_t BNode::RewindAttrs()
{
	if (fFd < 0)
		return B_NO_INIT;
	// Unlike _ForgetNode, this keeps the tags and known names, as the node is still the same.
	fAttrNames.clear();
	fNextAttr = 0;
	fAttrWalkStarted = false;
	return B_OK;
}

status_t BNode::WriteAttrString(const char* name, const BString* data)
{
	if (data == nullptr)
		return B_BAD_VALUE;
	// The length leaves out the terminating null, so an empty string is stored as a value of 0
	// bytes.
	ssize_t written =
		WriteAttr(name, B_STRING_TYPE, 0, data->String(), static_cast<size_t>(data->Length()));
	if (written < 0)
		return static_cast<status_t>(written);
	return B_OK;
}

status_t BNode::ReadAttrString(const char* name, BString* result) const
{
	if (result == nullptr)
		return B_BAD_VALUE;
	if (fFd < 0)
		return B_NO_INIT;
	type_code type;
	std::string bytes;
	status_t status = _ReadAttrValue(name, &type, &bytes);
	if (status != B_OK)
		return status;
	// Stops at the first null, so a value stored with a terminator reads the same as one without.
	// The type is not checked.
	result->SetTo(bytes.c_str());
	return B_OK;
}

bool BNode::operator==(const BNode& other) const
{
	if (fFd < 0 || other.fFd < 0)
		return fFd < 0 && other.fFd < 0;
	// Nodes are compared by device and inode, so two descriptors or hard links of one file are
	// equal. If either cannot be examined, they count as different.
	BPrivate::node_stat mine, theirs;
	if (BPrivate::fs_stat(fFd, &mine) != B_OK || BPrivate::fs_stat(other.fFd, &theirs) != B_OK)
		return false;
	return mine.device == theirs.device && mine.inode == theirs.inode;
}

namespace BPrivate {

bool NodeTagsPrivate::IsFromTags(const BNode& node, const char* name)
{
	if (node.fFd < 0 || !is_tag_attr_name(name))
		return false;
	type_code type;
	std::string bytes;
	// Asks for the stored value directly, as _ReadAttrValue does not tell where its answer came
	// from. The conditions must match the ones there.
	status_t stored = read_node_attr(node.fFd, name, &type, &bytes, node._Known());
	return (stored == B_ENTRY_NOT_FOUND || stored == B_UNSUPPORTED)
		&& tag_attr_value(node._Tags(), name, &type, &bytes) == B_OK;
}

} // namespace BPrivate
