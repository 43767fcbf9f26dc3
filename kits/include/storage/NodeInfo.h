#pragma once

// BNodeInfo: a node's file type, the MIME string in its "BEOS:TYPE"
// attribute (B_MIME_STRING_TYPE, stored as the bare text so getfattr shows it).
//
// Thread rule: as for the node it works on; the node must outlive it.

#include <storage/StorageDefs.h>

class BNode;

class BNodeInfo {
public:
	BNodeInfo();
	explicit BNodeInfo(BNode* node);
	~BNodeInfo();

	status_t SetTo(BNode* node);
	status_t InitCheck() const;

	// Copies the type into `type`, which holds B_MIME_TYPE_LENGTH bytes;
	// B_ENTRY_NOT_FOUND when the node has none.
	status_t GetType(char* type) const;
	// Sets the type; null removes it.
	status_t SetType(const char* type);

private:
	BNode* fNode;
	status_t fStatus;
};

// Name of the attribute that holds a node's file type.
#define B_FILE_TYPE_ATTR_NAME "BEOS:TYPE"
