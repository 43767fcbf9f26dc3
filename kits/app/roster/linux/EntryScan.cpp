// Scans of the roster directory, and the look-ups made of them, on Linux.

#include "EntryScan.h"

#include "../EntryFormat.h"
#include "Files.h"
#include "KeptAnswers.h"

#include <private/app/MachineDirectory.h>
#include <private/app/Team.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace BPrivate {

namespace {

// Reads the entries the filter lets through, whose names alone tell their
// key and team, so entries of other signatures are never opened. Returns
// the live ones, oldest first, and the names of the stale ones.
// B_ENTRY_NOT_FOUND only when the directory itself is missing.
status_t scan_entries(int directoryFd, const entry_filter& filter, std::vector<roster_entry>* live,
	std::vector<std::string>* stale)
{
	uint64 key = filter.signature != nullptr ? signature_key(filter.signature) : 0;
	std::vector<std::pair<std::pair<int64, long>, roster_entry>> found;
	status_t status = for_each_name(directoryFd, [&](const char* name) {
		uint64 nameKey;
		team_id team;
		if (!parse_entry_name(name, &nameKey, &team)
			|| !name_lets_through(filter, key, nameKey, team))
			return;
		roster_entry entry;
		struct timespec registered = {};
		switch (read_entry(directoryFd, name, &entry, &registered)) {
			case entry_state::live:
				if (entry_lets_through(filter, entry, team)) {
					found.push_back({{static_cast<int64>(registered.tv_sec), registered.tv_nsec},
						std::move(entry)});
				}
				break;
			case entry_state::stale:
				stale->push_back(name);
				break;
			case entry_state::unreadable:
				break;
		}
	});
	if (status != B_OK)
		return status;
	std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
		return a.first < b.first || (a.first == b.first && a.second.team < b.second.team);
	});
	live->clear();
	for (auto& item : found)
		live->push_back(std::move(item.second));
	return B_OK;
}

// The live entries the filter lets through, oldest first; stale ones met on
// the way are removed.
status_t find_entries(const entry_filter& filter, std::vector<roster_entry>* entries)
{
	return in_machine_subdirectory(kRosterDirectory, [&](const std::string& directory) -> status_t {
		status_t status = find_kept_entries(directory, filter, entries);
		if (status != B_UNSUPPORTED)
			return status;
		UniqueFd dir;
		status = open_directory(directory, &dir);
		if (status != B_OK)
			return status;
		std::vector<std::string> stale;
		status = scan_entries(dir.Get(), filter, entries, &stale);
		if (status == B_OK && !stale.empty())
			remove_stale(directory, dir.Get(), stale);
		return status;
	});
}

} // namespace

entry_state read_entry(int directoryFd, const char* name, roster_entry* entry,
	struct timespec* registered)
{
	UniqueFd file(openat(directoryFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (!file.IsValid())
		return entry_state::unreadable;
	if (flock(file.Get(), LOCK_SH | LOCK_NB) == 0)
		return entry_state::stale;
	if (errno != EWOULDBLOCK)
		return entry_state::unreadable;
	struct stat info;
	std::string text;
	if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)
		|| read_regular_file(file.Get(), static_cast<size_t>(info.st_size), kMaxEntrySize, &text)
			!= B_OK
		|| parse_entry(text, entry) != B_OK)
		return entry_state::unreadable;
	// A lock can outlive its process in a child that inherited it; the
	// incarnation tells (rule 2). This process knows its own.
	uint64 incarnation =
		entry->team == current_team() ? current_incarnation() : incarnation_of(entry->team);
	if (incarnation != entry->incarnation)
		return entry_state::stale;
	*registered = info.st_mtim;
	return entry_state::live;
}

bool name_lets_through(const entry_filter& filter, uint64 filterKey, uint64 key, team_id team)
{
	return (filter.signature == nullptr || key == filterKey)
		&& (filter.team < 0 || team == filter.team);
}

bool entry_lets_through(const entry_filter& filter, const roster_entry& entry, team_id team)
{
	return entry.team == team
		&& (filter.signature == nullptr
			|| same_signature(entry.signature.c_str(), filter.signature));
}

status_t open_directory(const std::string& directory, UniqueFd* fd)
{
	int opened = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (opened < 0)
		return status_from_errno(errno);
	fd->Reset(opened);
	return B_OK;
}

void remove_stale(const std::string& directory, int directoryFd,
	const std::vector<std::string>& stale)
{
	FileLock lock;
	if (lock.Lock(directory + "/.lock") != B_OK)
		return;
	for (const std::string& name : stale) {
		roster_entry ignored;
		struct timespec when;
		if (read_entry(directoryFd, name.c_str(), &ignored, &when) == entry_state::stale)
			unlinkat(directoryFd, name.c_str(), 0);
	}
}

status_t roster_entries(std::vector<roster_entry>* entries)
{
	return find_entries(entry_filter(), entries);
}

status_t roster_find(const char* signature, team_id team, roster_entry* entry)
{
	if (signature == nullptr && team < 0)
		return B_BAD_VALUE;
	entry_filter filter;
	filter.signature = signature;
	filter.team = team;
	std::vector<roster_entry> live;
	status_t status = find_entries(filter, &live);
	if (status != B_OK)
		return status;
	if (live.empty())
		return B_NAME_NOT_FOUND;
	*entry = std::move(live.front());
	return B_OK;
}

} // namespace BPrivate
