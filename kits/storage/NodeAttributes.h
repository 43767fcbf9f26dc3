#pragma once

// Typed node attributes on the host's extended attributes; the mapping is
// described in Node.h and docs/attributes.md. Implemented in
// linux/NodeAttributes.cpp. Safe from any thread; each call works on one open
// descriptor.

#include <storage/StorageDefs.h>

#include <string>
#include <vector>

namespace BPrivate {

// Whole values only: the host reads and writes an extended attribute at once.
status_t read_node_attr(int fd, const char* name, type_code* type, std::string* bytes);
status_t write_node_attr(int fd, const char* name, type_code type, const std::string& bytes);
status_t remove_node_attr(int fd, const char* name);
// The node's attribute names, companions hidden, in the host's order.
status_t list_node_attrs(int fd, std::vector<std::string>* names);

} // namespace BPrivate
