#pragma once

// BNode: an open file-system node (file or directory) and its attributes.
//
// Attributes are named, typed values attached to a node. On Linux they live
// in extended attributes of the "user." namespace (docs/attributes.md):
//  1. Attribute NAME is the extended attribute "user.NAME", holding exactly
//     the attribute's bytes, whatever its type; so getfattr/setfattr read and
//     write string attributes as text.
//  2. A B_STRING_TYPE attribute is that and nothing more. An extended
//     attribute that the kit did not type (one set by setfattr, say) reads as
//     B_STRING_TYPE.
//  3. Any other type keeps its type code in a hidden companion attribute,
//     checked against the value's size and checksum: if the value was changed
//     behind the kit's back, it reads as B_STRING_TYPE again. Walking the
//     names never shows companions.
//  4. Names are at most kMaxAttrNameLength bytes to write; names set by other
//     tools up to 250 bytes can be read. Names starting "oh.type." are the
//     kit's own and refused (B_NOT_ALLOWED).
//  5. One value holds at most 64 KiB; how much a file system takes is its own
//     limit (ext4 without large-attribute support takes about one block): a
//     value too large fails with B_DEVICE_FULL and leaves the old one as it was.
//  6. A file system without user attributes answers B_UNSUPPORTED; a missing
//     attribute B_ENTRY_NOT_FOUND.
//  7. A regular file that stores no "Audio:Artist", "Audio:Album",
//     "Audio:Title" or "Audio:Track" attribute answers that name from its own
//     audio tags, read with TagLib and never written (private/storage/
//     AudioTags.h): the texts as B_STRING_TYPE, the track as B_INT32_TYPE; an
//     empty tag, or one too long to store, is no attribute. A stored
//     attribute wins. Walking the names shows these too, after the stored
//     ones. The tags are read once per open node, at the first such name
//     asked for, and kept until the node is set to another or unset.
//  8. ReadAttr copies at most `length` bytes from `offset` (fewer when the
//     value is shorter: the count tells) and ignores `type`, as the platform
//     did. WriteAttr keeps the bytes before `offset` (zero-filled when the old
//     value is shorter), writes `length` bytes there, ends the value after
//     them, and gives the attribute the type `type`.
//  9. The node lists its stored attribute names once, at the first read, and
//     answers names not in that list as missing without asking the host;
//     what is written or removed through the node keeps the list in step.
//     An attribute another process adds while the node is open is seen once
//     the node is opened again.
//
// Opening: SetTo(path) follows a link at the leaf (a node is what the link
// points at). Thread rule: one thread at a time per object.

#include <storage/StorageDefs.h>

#include <memory>
#include <string>
#include <vector>

struct entry_ref;
class BEntry;
class BString;

namespace BPrivate {
struct AudioTags;
class KnownXattrs;
class NodeTagsPrivate;
} // namespace BPrivate

class BNode {
public:
	// Longest attribute name the kit writes (bytes, without the NUL).
	static constexpr size_t kMaxAttrNameLength = 242;
	// Largest attribute value (bytes).
	static constexpr size_t kMaxAttrSize = 64 * 1024;

	BNode();
	explicit BNode(const entry_ref* ref);
	explicit BNode(const BEntry* entry);
	explicit BNode(const char* path);
	BNode(const BNode& other);
	BNode& operator=(const BNode& other);
	virtual ~BNode();

	status_t InitCheck() const;

	status_t SetTo(const entry_ref* ref);
	status_t SetTo(const BEntry* entry);
	status_t SetTo(const char* path);
	void Unset();

	// Attributes; see the rules above. Read and write answer a byte count or
	// a negative status.
	status_t GetAttrInfo(const char* name, attr_info* info) const;
	ssize_t ReadAttr(const char* name, type_code type, off_t offset, void* buffer,
		size_t length) const;
	ssize_t WriteAttr(const char* name, type_code type, off_t offset, const void* buffer,
		size_t length);
	status_t RemoveAttr(const char* name);

	// Walks the attribute names, one per call, into `buffer` (which holds
	// B_ATTR_NAME_LENGTH bytes); B_ENTRY_NOT_FOUND after the last. The walk
	// sees the names as they were at its first call after RewindAttrs.
	status_t GetNextAttrName(char* buffer);
	status_t RewindAttrs();

	// A B_STRING_TYPE attribute holding exactly the text (no NUL is stored).
	status_t WriteAttrString(const char* name, const BString* data);
	// The attribute's bytes up to the first NUL, whatever its type.
	status_t ReadAttrString(const char* name, BString* result) const;

	// Whether both objects have the same node open (or are both unset).
	bool operator==(const BNode& other) const;
	bool operator!=(const BNode& other) const { return !(*this == other); }

protected:
	// For BFile: takes `fd` over as this node's descriptor.
	void _Adopt(int fd);
	// For BFile: closes the node and keeps `status` as its InitCheck.
	status_t _SetFailed(status_t status);
	int _Descriptor() const { return fFd; }

private:
	friend class BPrivate::NodeTagsPrivate;

	status_t _OpenNode(const std::string& path);
	// The stored attribute `name`, else the value the file's tags give it.
	status_t _ReadAttrValue(const char* name, type_code* type, std::string* bytes) const;
	const BPrivate::AudioTags& _Tags() const;
	BPrivate::KnownXattrs* _Known() const;
	void _ForgetNode();

	int fFd;
	status_t fStatus;
	std::vector<std::string> fAttrNames;
	size_t fNextAttr;
	bool fAttrWalkStarted;
	// Rule 7's tags, read at first use; shared by copies of the node.
	mutable std::shared_ptr<const BPrivate::AudioTags> fTags;
	// Rule 9's list, made at the first read; a copy lists for itself.
	mutable std::unique_ptr<BPrivate::KnownXattrs> fKnownXattrs;
};
