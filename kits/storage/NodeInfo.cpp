// BNodeInfo: the file type attribute.

#include <storage/NodeInfo.h>
#include <storage/Node.h>
#include <support/TypeConstants.h>

#include <cstring>

// Reads and writes a node's file type as an attribute of a BNode that it borrows: the node is not
// deleted here and must outlive this object. SetTo records the node only if it is initialised, and
// the other calls return fStatus until that has succeeded.
BNodeInfo::BNodeInfo()
	: fNode(nullptr),
	  fStatus(B_NO_INIT)
{
}

BNodeInfo::BNodeInfo(BNode* node)
	: BNodeInfo()
{
	SetTo(node);
}

BNodeInfo::~BNodeInfo() = default;

status_t BNodeInfo::SetTo(BNode* node)
{
	fNode = nullptr;
	if (node == nullptr)
		return fStatus = B_BAD_VALUE;
	if (node->InitCheck() != B_OK)
		return fStatus = node->InitCheck();
	fNode = node;
	return fStatus = B_OK;
}

status_t BNodeInfo::InitCheck() const
{
	return fStatus;
}

status_t BNodeInfo::GetType(char* type) const
{
	if (type == nullptr)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return fStatus;
	attr_info info;
	status_t status = fNode->GetAttrInfo(B_FILE_TYPE_ATTR_NAME, &info);
	if (status != B_OK)
		return status;
	// The longest type accepted is B_MIME_TYPE_LENGTH - 1 bytes, which leaves room for the
	// terminator in a buffer of B_MIME_TYPE_LENGTH.
	if (info.size >= static_cast<off_t>(B_MIME_TYPE_LENGTH))
		return B_BAD_DATA;
	ssize_t read =
		fNode->ReadAttr(B_FILE_TYPE_ATTR_NAME, B_MIME_STRING_TYPE, 0, type, B_MIME_TYPE_LENGTH - 1);
	if (read < 0)
		return static_cast<status_t>(read);
	type[read] = '\0';
	return B_OK;
}

status_t BNodeInfo::SetType(const char* type)
{
	if (fStatus != B_OK)
		return fStatus;
	if (type == nullptr) {
		status_t status = fNode->RemoveAttr(B_FILE_TYPE_ATTR_NAME);
		// Removing a type that is not there counts as success.
		return status == B_ENTRY_NOT_FOUND ? B_OK : status;
	}
	size_t length = strlen(type);
	if (length >= B_MIME_TYPE_LENGTH)
		return B_BAD_VALUE;
	ssize_t written = fNode->WriteAttr(B_FILE_TYPE_ATTR_NAME, B_MIME_STRING_TYPE, 0, type, length);
	return written < 0 ? static_cast<status_t>(written) : B_OK;
}
