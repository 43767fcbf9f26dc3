// Typed node attributes on Linux extended attributes.
//
// Attribute NAME is "user.NAME" and holds exactly the value's bytes. A value
// whose type is not B_STRING_TYPE has a companion "user.oh.type.NAME" of 24
// bytes, little-endian: "OHAT", version 1, three zero bytes, the type code,
// the value's size and its 64-bit FNV-1a checksum. A companion that is
// missing, malformed or does not match the value leaves the value a string,
// so values written by other tools read as text. See docs/attributes.md.

#include "../NodeAttributes.h"
#include "../FileSystem.h"

#include <private/support/Fnv1a.h>
#include <storage/Node.h>
#include <support/TypeConstants.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace BPrivate {

namespace {

constexpr char kUserPrefix[] = "user.";
constexpr char kTypePrefix[] = "oh.type.";
constexpr size_t kUserPrefixLength = sizeof(kUserPrefix) - 1;
constexpr size_t kTypePrefixLength = sizeof(kTypePrefix) - 1;
// The host's limit on a whole extended attribute name.
constexpr size_t kMaxXattrNameLength = 255;
constexpr size_t kMaxReadableNameLength = kMaxXattrNameLength - kUserPrefixLength;
static_assert(
	BNode::kMaxAttrNameLength + kUserPrefixLength + kTypePrefixLength <= kMaxXattrNameLength);

constexpr char kCompanionMagic[4] = {'O', 'H', 'A', 'T'};
constexpr uint8 kCompanionVersion = 1;
constexpr size_t kCompanionSize = 24;

status_t xattr_status(int error)
{
	switch (error) {
		case ENODATA:
			return B_ENTRY_NOT_FOUND;
		case ENOTSUP:
			return B_UNSUPPORTED;
		case E2BIG:
		case ENOSPC:
			return B_DEVICE_FULL;
		case EPERM:
			// User attributes on links and special files are refused so.
			return B_NOT_ALLOWED;
		default:
			return status_from_errno(error);
	}
}

status_t check_name(const char* name, size_t maxLength)
{
	if (name == nullptr || name[0] == '\0')
		return B_BAD_VALUE;
	if (strncmp(name, kTypePrefix, kTypePrefixLength) == 0)
		return B_NOT_ALLOWED;
	if (strlen(name) > maxLength)
		return B_NAME_TOO_LONG;
	return B_OK;
}

std::string value_name(const char* name)
{
	return std::string(kUserPrefix) + name;
}

std::string companion_name(const char* name)
{
	return std::string(kUserPrefix) + kTypePrefix + name;
}

// Most values are short: a first guess of this much answers them in one call.
constexpr size_t kFirstGuess = 256;

status_t get_xattr(int fd, const std::string& name, std::string* value)
{
	value->resize(kFirstGuess);
	ssize_t got = fgetxattr(fd, name.c_str(), value->data(), value->size());
	for (;;) {
		if (got >= 0) {
			value->resize(static_cast<size_t>(got));
			return B_OK;
		}
		// Larger than the guess, or it grew since the size was asked: ask
		// the size, then the value.
		if (errno != ERANGE)
			return xattr_status(errno);
		ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
		if (size < 0)
			return xattr_status(errno);
		value->resize(static_cast<size_t>(size));
		// Asked with no room, the host answers the size instead of the value.
		if (size == 0)
			return B_OK;
		got = fgetxattr(fd, name.c_str(), value->data(), value->size());
	}
}

// The host's list of the node's attribute names, each ending in a NUL.
status_t get_xattr_list(int fd, std::string* list)
{
	list->resize(kFirstGuess * 4);
	ssize_t got = flistxattr(fd, list->data(), list->size());
	for (;;) {
		if (got >= 0) {
			list->resize(static_cast<size_t>(got));
			return B_OK;
		}
		if (errno != ERANGE)
			return xattr_status(errno);
		ssize_t size = flistxattr(fd, nullptr, 0);
		if (size < 0)
			return xattr_status(errno);
		list->resize(static_cast<size_t>(size));
		if (size == 0)
			return B_OK;
		got = flistxattr(fd, list->data(), list->size());
	}
}

status_t set_xattr(int fd, const std::string& name, const std::string& value)
{
	if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
		return xattr_status(errno);
	return B_OK;
}

status_t remove_xattr(int fd, const std::string& name)
{
	if (fremovexattr(fd, name.c_str()) != 0)
		return xattr_status(errno);
	return B_OK;
}

uint64 checksum(const std::string& bytes)
{
	return fnv1a(bytes);
}

void put_le(std::string& out, uint64 value, int bytes)
{
	for (int i = 0; i < bytes; i++)
		out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint64 get_le(const std::string& in, size_t offset, int bytes)
{
	uint64 value = 0;
	for (int i = 0; i < bytes; i++)
		value |= uint64(static_cast<unsigned char>(in[offset + i])) << (8 * i);
	return value;
}

std::string make_companion(type_code type, const std::string& value)
{
	std::string out(kCompanionMagic, sizeof(kCompanionMagic));
	out.push_back(static_cast<char>(kCompanionVersion));
	out.append(3, '\0');
	put_le(out, type, 4);
	put_le(out, value.size(), 4);
	put_le(out, checksum(value), 8);
	return out;
}

// The type a companion gives `value`, or B_STRING_TYPE when it gives none.
type_code companion_type(const std::string& companion, const std::string& value)
{
	if (companion.size() != kCompanionSize
		|| memcmp(companion.data(), kCompanionMagic, sizeof(kCompanionMagic)) != 0
		|| static_cast<uint8>(companion[4]) != kCompanionVersion)
		return B_STRING_TYPE;
	if (get_le(companion, 12, 4) != value.size() || get_le(companion, 16, 8) != checksum(value))
		return B_STRING_TYPE;
	return static_cast<type_code>(get_le(companion, 8, 4));
}

} // namespace

status_t read_node_attr(int fd, const char* name, type_code* type, std::string* bytes,
	KnownXattrs* known)
{
	status_t status = check_name(name, kMaxReadableNameLength);
	if (status != B_OK)
		return status;
	const std::string valueName = value_name(name);
	if (known != nullptr && (status = known->Lookup(fd, valueName)) != B_OK)
		return status;
	std::string value;
	status = get_xattr(fd, valueName, &value);
	if (status != B_OK)
		return status;

	*type = B_STRING_TYPE;
	if (strlen(name) <= BNode::kMaxAttrNameLength) {
		const std::string companionName = companion_name(name);
		std::string companion;
		if ((known == nullptr || known->Lookup(fd, companionName) == B_OK)
			&& get_xattr(fd, companionName, &companion) == B_OK)
			*type = companion_type(companion, value);
	}
	*bytes = std::move(value);
	return B_OK;
}

namespace {

status_t write_xattrs(int fd, const std::string& valueName, const std::string& companionName,
	type_code type, const std::string& bytes)
{
	if (type == B_STRING_TYPE) {
		status_t status = set_xattr(fd, valueName, bytes);
		if (status != B_OK)
			return status;
		status = remove_xattr(fd, companionName);
		return status == B_ENTRY_NOT_FOUND ? B_OK : status;
	}

	// Keep the old value so that a companion that does not fit can be undone.
	std::string oldValue;
	bool hadValue = get_xattr(fd, valueName, &oldValue) == B_OK;

	status_t status = set_xattr(fd, valueName, bytes);
	if (status != B_OK)
		return status;
	status = set_xattr(fd, companionName, make_companion(type, bytes));
	if (status != B_OK) {
		if (hadValue)
			set_xattr(fd, valueName, oldValue);
		else
			remove_xattr(fd, valueName);
	}
	return status;
}

} // namespace

status_t write_node_attr(int fd, const char* name, type_code type, const std::string& bytes,
	KnownXattrs* known)
{
	status_t status = check_name(name, BNode::kMaxAttrNameLength);
	if (status != B_OK)
		return status;
	if (bytes.size() > BNode::kMaxAttrSize)
		return B_DEVICE_FULL;

	const std::string valueName = value_name(name);
	const std::string companionName = companion_name(name);
	status = write_xattrs(fd, valueName, companionName, type, bytes);
	if (known == nullptr)
		return status;
	if (status != B_OK) {
		// Undone or half done: the host knows.
		known->Forget();
	} else {
		known->Added(valueName);
		if (type == B_STRING_TYPE)
			known->Removed(companionName);
		else
			known->Added(companionName);
	}
	return status;
}

status_t remove_node_attr(int fd, const char* name, KnownXattrs* known)
{
	status_t status = check_name(name, kMaxReadableNameLength);
	if (status != B_OK)
		return status;
	const std::string valueName = value_name(name);
	status = remove_xattr(fd, valueName);
	if (known != nullptr) {
		if (status == B_OK || status == B_ENTRY_NOT_FOUND)
			known->Removed(valueName);
		else
			known->Forget();
	}
	if (status != B_OK)
		return status;
	if (strlen(name) <= BNode::kMaxAttrNameLength) {
		const std::string companionName = companion_name(name);
		if (remove_xattr(fd, companionName) == B_OK || known == nullptr)
			return B_OK;
		// Left behind or never there: the next read lists afresh.
		known->Forget();
	}
	return B_OK;
}

namespace {

// The names in a host list, each ended by a NUL.
std::vector<std::string_view> split_xattr_list(const std::string& list)
{
	std::vector<std::string_view> names;
	size_t start = 0;
	while (start < list.size()) {
		size_t end = list.find('\0', start);
		if (end == std::string::npos)
			end = list.size();
		if (end > start)
			names.emplace_back(list.data() + start, end - start);
		start = end + 1;
	}
	return names;
}

} // namespace

status_t list_node_attrs(int fd, std::vector<std::string>* names)
{
	std::string list;
	status_t status = get_xattr_list(fd, &list);
	if (status != B_OK)
		return status;

	names->clear();
	for (std::string_view entry : split_xattr_list(list)) {
		if (!entry.starts_with(kUserPrefix))
			continue;
		entry.remove_prefix(kUserPrefixLength);
		if (entry.empty() || entry.starts_with(kTypePrefix))
			continue;
		names->emplace_back(entry);
	}
	return B_OK;
}

status_t KnownXattrs::Lookup(int fd, const std::string& xattrName)
{
	if (fState == State::kUnlisted) {
		std::string list;
		status_t status = get_xattr_list(fd, &list);
		if (status == B_OK) {
			fNames.clear();
			for (std::string_view entry : split_xattr_list(list))
				fNames.emplace_back(entry);
			std::sort(fNames.begin(), fNames.end());
			fState = State::kListed;
		} else {
			fState = status == B_UNSUPPORTED ? State::kUnsupported : State::kUnknown;
		}
	}
	switch (fState) {
		case State::kListed:
			if (std::binary_search(fNames.begin(), fNames.end(), xattrName))
				return B_OK;
			return B_ENTRY_NOT_FOUND;
		case State::kUnsupported:
			return B_UNSUPPORTED;
		default:
			return B_OK;
	}
}

void KnownXattrs::Added(const std::string& xattrName)
{
	if (fState != State::kListed)
		return;
	auto at = std::lower_bound(fNames.begin(), fNames.end(), xattrName);
	if (at == fNames.end() || *at != xattrName)
		fNames.insert(at, xattrName);
}

void KnownXattrs::Removed(const std::string& xattrName)
{
	if (fState != State::kListed)
		return;
	auto at = std::lower_bound(fNames.begin(), fNames.end(), xattrName);
	if (at != fNames.end() && *at == xattrName)
		fNames.erase(at);
}

void KnownXattrs::Forget()
{
	fState = State::kUnlisted;
	fNames.clear();
}

} // namespace BPrivate
