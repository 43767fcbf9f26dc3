// The launch registry: which executable carries a signature, kept in the
// user's data directory (RosterPrivate.h, rule 6), on Linux.

#include "../EntryFormat.h"
#include "Files.h"

#include <private/app/MachineDirectory.h>
#include <private/storage/StoragePrivate.h>
#include <private/support/UniqueFd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace BPrivate {

namespace {

constexpr size_t kMaxRegistrySize = 4096;

// Rule 6 (RosterPrivate.h): each refused directory or entry
// is said once in this process, on standard error.
void say_refused_once(const std::string& path, const char* what, const std::string& why)
{
	static std::mutex sLock;
	static std::set<std::string>* sSaid = new std::set<std::string>;
	{
		std::lock_guard<std::mutex> guard(sLock);
		if (!sSaid->insert(path).second)
			return;
	}
	fprintf(stderr, "%s: not using the launch registry %s%s: %s\n", program_invocation_short_name,
		what, path.c_str(), why.c_str());
}

// The registry directory when it may be trusted (rule 6): B_OK,
// B_ENTRY_NOT_FOUND when it is missing, another error when refused (said
// once).
status_t trusted_registry_directory(std::string* directory)
{
	status_t status = registry_directory(directory);
	if (status != B_OK)
		return status;
	std::string why;
	status = check_own_node(directory->c_str(), true, &why);
	if (status != B_OK && status != B_ENTRY_NOT_FOUND) {
		say_refused_once(*directory, "", why);
		return status == B_NOT_A_DIRECTORY ? B_NOT_A_DIRECTORY : B_PERMISSION_DENIED;
	}
	return status;
}

// Reads the entry `key` of a trusted registry directory. A refused entry is
// B_PERMISSION_DENIED, and said once when `speak`.
status_t read_registry_entry(const std::string& directory, const std::string& key, bool speak,
	std::string* executable)
{
	std::string path = directory + "/" + key;
	std::string why;
	status_t status = check_own_node(path.c_str(), false, &why);
	if (status == B_ENTRY_NOT_FOUND)
		return B_NAME_NOT_FOUND;
	UniqueFd file;
	if (status == B_OK) {
		// Checked again on what was opened: the node that is read is the
		// one that passed.
		file.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
		struct stat info;
		if (!file.IsValid())
			return errno == ENOENT ? B_NAME_NOT_FOUND : status_from_errno(errno);
		if (fstat(file.Get(), &info) != 0)
			return status_from_errno(errno);
		status = check_own_status(path.c_str(), info, false, &why);
	}
	if (status != B_OK) {
		if (speak)
			say_refused_once(path, "entry ", why);
		return B_PERMISSION_DENIED;
	}
	std::string text;
	status = read_regular_file(file.Get(), kMaxRegistrySize, kMaxRegistrySize, &text);
	if (status != B_OK)
		return status;
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
	if (text.empty() || text[0] != '/' || text.find('\n') != std::string::npos)
		return B_BAD_DATA;
	*executable = std::move(text);
	return B_OK;
}

} // namespace

status_t registry_directory(std::string* path)
{
	// Never a shared directory in place of a missing home: another user
	// could plant the executable that a launch would run.
	std::string base;
	if (const char* data = getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
		base = data;
	else if (std::string home = user_home_directory(); !home.empty())
		base = home + "/.local/share";
	else
		return B_ENTRY_NOT_FOUND;
	*path = base + "/overhear/registry";
	return B_OK;
}

status_t registry_set(const char* signature, const char* executable)
{
	if (signature == nullptr || signature[0] == '\0' || executable == nullptr
		|| executable[0] != '/' || strchr(executable, '\n') != nullptr)
		return B_BAD_VALUE;
	// Every start of an application lands here: an entry that is already
	// right costs its checks and one read.
	std::string directory;
	status_t status = trusted_registry_directory(&directory);
	if (status == B_ENTRY_NOT_FOUND) {
		status = make_private_directories(directory);
		if (status == B_OK)
			status = trusted_registry_directory(&directory);
	}
	if (status != B_OK)
		return status;
	std::string key = escaped_signature(signature);
	// An entry that is not this user's own is replaced by one that is.
	std::string current;
	if (read_registry_entry(directory, key, false, &current) == B_OK && current == executable)
		return B_OK;
	std::string text = std::string(executable) + "\n";
	return replace_file_atomically(directory + "/" + key, text.data(), text.size());
}

status_t registry_get(const char* signature, std::string* executable)
{
	if (signature == nullptr || signature[0] == '\0')
		return B_BAD_VALUE;
	std::string directory;
	status_t status = trusted_registry_directory(&directory);
	if (status == B_ENTRY_NOT_FOUND)
		return B_NAME_NOT_FOUND;
	if (status != B_OK)
		return status;
	return read_registry_entry(directory, escaped_signature(signature), true, executable);
}

} // namespace BPrivate
