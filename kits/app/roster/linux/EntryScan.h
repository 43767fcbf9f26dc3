#pragma once

// Reading the roster directory: one entry file (live, stale or unreadable),
// the entries a look-up asks for, and the removal of stale ones
// (RosterPrivate.h, rules 1, 2 and 5).
//
// Thread rule: safe from any thread.

#include <private/app/RosterPrivate.h>
#include <private/support/UniqueFd.h>

#include <cerrno>
#include <dirent.h>
#include <string>
#include <vector>

struct timespec;

namespace BPrivate {

enum class entry_state { live, stale, unreadable };

// Reads one entry file: live (held by its process), stale (nobody holds it)
// or unreadable (gone meanwhile, or not an entry).
entry_state read_entry(int directoryFd, const char* name, roster_entry* entry,
	struct timespec* registered);

// Which entries a scan reads: those of one signature and/or one team, or all.
struct entry_filter {
	const char* signature = nullptr;
	team_id team = -1;
};

// Whether an entry's name (its key and team) lets it through the filter.
bool name_lets_through(const entry_filter& filter, uint64 filterKey, uint64 key, team_id team);
// Whether a live entry read from a file so named answers the filter: keys
// collide, so the signature inside decides.
bool entry_lets_through(const entry_filter& filter, const roster_entry& entry, team_id team);

status_t open_directory(const std::string& directory, UniqueFd* fd);

// Calls `visit` with the name of every item in the open directory.
template <typename Visit> status_t for_each_name(int directoryFd, Visit&& visit)
{
	alignas(8) char buffer[16 * 1024];
	for (;;) {
		ssize_t got = getdents64(directoryFd, buffer, sizeof(buffer));
		if (got < 0) {
			if (errno == EINTR)
				continue;
			return status_from_errno(errno);
		}
		if (got == 0)
			return B_OK;
		for (ssize_t at = 0; at < got;) {
			const dirent64* item = reinterpret_cast<const dirent64*>(buffer + at);
			visit(item->d_name);
			at += item->d_reclen;
		}
	}
}

// Removes the stale entries a scan met, under the directory lock, after
// checking again: the id may have registered anew meanwhile.
void remove_stale(const std::string& directory, int directoryFd,
	const std::vector<std::string>& stale);

} // namespace BPrivate
