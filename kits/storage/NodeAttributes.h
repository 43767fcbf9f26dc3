#pragma once

// Typed node attributes on the host's extended attributes; the mapping is
// described in Node.h and docs/attributes.md. Implemented in
// linux/NodeAttributes.cpp. The functions are safe from any thread; each call
// works on one open descriptor and, when given one, that node's KnownXattrs.

#include <storage/StorageDefs.h>

#include <string>
#include <vector>

namespace BPrivate {

// The host attribute names of one open node, listed once at its first read
// so that names the node lacks are answered without asking the host again
// for each. What is written and removed through the same node keeps it in
// step; what another process adds while the node is open is not seen until
// the node is opened again. A listing that fails for any reason but missing
// support leaves every name to be asked for. Thread rule: one thread at a
// time, as its node.
class KnownXattrs {
public:
	// B_ENTRY_NOT_FOUND when the node is known to lack `xattrName`,
	// B_UNSUPPORTED when its file system has no user attributes, else B_OK
	// (ask the host).
	status_t Lookup(int fd, const std::string& xattrName);
	void Added(const std::string& xattrName);
	void Removed(const std::string& xattrName);
	// After a write whose outcome is not certain: list again at the next read.
	void Forget();

private:
	enum class State { kUnlisted, kListed, kUnsupported, kUnknown };

	State fState = State::kUnlisted;
	// Sorted, for lookup by binary search.
	std::vector<std::string> fNames;
};

// Whole values only: the host reads and writes an extended attribute at once.
// `known`, when not null, is the node's: it answers misses and is kept in step.
status_t read_node_attr(int fd, const char* name, type_code* type, std::string* bytes,
	KnownXattrs* known);
status_t write_node_attr(int fd, const char* name, type_code type, const std::string& bytes,
	KnownXattrs* known);
status_t remove_node_attr(int fd, const char* name, KnownXattrs* known);
// The node's attribute names, companions hidden, in the host's order.
status_t list_node_attrs(int fd, std::vector<std::string>* names);

} // namespace BPrivate
