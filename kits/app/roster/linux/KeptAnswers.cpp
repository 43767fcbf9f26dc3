// The roster's kept answers: a watch on the roster directory and a pidfd per
// live entry, on Linux.

#include "KeptAnswers.h"

#include "../EntryFormat.h"
#include "DirectoryChanges.h"
#include "Process.h"

#include <private/app/Team.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <poll.h>

namespace BPrivate {

namespace {

// The roster's entries as last read, kept in a process that asked for it
// (roster_keep_answers) while they stay exact. The directory's changes
// name every entry made, replaced, rewritten or removed in the roster
// directory, and only those are read again, when a look-up needs them; a
// pidfd per live entry tells when its process ends, which leaves its file in
// place. A look-up whose entries did not change costs one poll instead of
// reading the directory, the entries and /proc.
// Used under its own lock, from any thread of the process that keeps it.
class KeptAnswers {
public:
	// B_UNSUPPORTED when the directory cannot be watched: read it afresh.
	status_t Find(const std::string& directory, const entry_filter& filter,
		std::vector<roster_entry>* entries)
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (!fChanges.IsWatching() || directory != fChanges.Directory()) {
			if (status_t status = _List(directory); status != B_OK)
				return status;
		}
		uint64 filterKey = filter.signature != nullptr ? signature_key(filter.signature) : 0;
		_TakeChanges(filter, filterKey);
		if (!fChanges.IsWatching())
			return B_UNSUPPORTED;

		std::vector<std::string> stale;
		std::vector<kept_entry*> found;
		for (auto& [name, kept] : fNames) {
			if (!name_lets_through(filter, filterKey, kept.key, kept.team))
				continue;
			if (kept.state == kept_state::unread)
				_ReadEntry(name, &kept, &stale);
			if (kept.state == kept_state::live && entry_lets_through(filter, kept.entry, kept.team))
				found.push_back(&kept);
		}
		if (!stale.empty())
			remove_stale(directory, fDirectoryFd.Get(), stale);
		std::stable_sort(found.begin(), found.end(), [](const auto* a, const auto* b) {
			return a->registered < b->registered
				|| (a->registered == b->registered && a->entry.team < b->entry.team);
		});
		entries->clear();
		for (kept_entry* kept : found) {
			entries->push_back(kept->entry);
			// Nothing would tell when its process ends.
			if (!kept->pidfd.IsValid())
				kept->state = kept_state::unread;
		}
		return B_OK;
	}

private:
	enum class kept_state { unread, live, unreadable };
	struct kept_entry {
		uint64 key = 0; // key and team from the file name
		team_id team = -1;
		kept_state state = kept_state::unread;
		roster_entry entry;
		std::pair<int64, long> registered;
		UniqueFd pidfd; // live entries only
	};

	// Watches the directory, then lists it, so no change is missed. Its
	// entries' modes and times count too: a scan reads those.
	status_t _List(const std::string& directory)
	{
		_Forget();
		UniqueFd dir;
		status_t status = open_directory(directory, &dir);
		if (status != B_OK)
			return status;
		if (fChanges.Watch(directory, DirectoryChanges::Closes::kIgnore,
				DirectoryChanges::Attributes::kCount)
			!= B_OK)
			return B_UNSUPPORTED;
		status = for_each_name(dir.Get(), [&](const char* name) { _Mark(name); });
		if (status != B_OK) {
			_Forget();
			return status;
		}
		fDirectoryFd = std::move(dir);
		return B_OK;
	}

	// Marks a name to be read again, when it is an entry's.
	void _Mark(const char* name)
	{
		uint64 key;
		team_id team;
		if (!parse_entry_name(name, &key, &team))
			return;
		kept_entry& kept = fNames[name];
		kept = kept_entry();
		kept.key = key;
		kept.team = team;
	}

	// Applies the directory's changes, and marks the live entries the filter
	// lets through whose process has ended.
	void _TakeChanges(const entry_filter& filter, uint64 filterKey)
	{
		std::vector<struct pollfd> fds{{fChanges.Descriptor(), POLLIN, 0}};
		std::vector<kept_entry*> watched;
		for (auto& [name, kept] : fNames) {
			if (kept.pidfd.IsValid() && name_lets_through(filter, filterKey, kept.key, kept.team)) {
				fds.push_back({kept.pidfd.Get(), POLLIN, 0});
				watched.push_back(&kept);
			}
		}
		if (poll(fds.data(), fds.size(), 0) <= 0)
			return;
		for (size_t i = 0; i < watched.size(); i++) {
			if (fds[i + 1].revents != 0) {
				watched[i]->pidfd.Reset();
				watched[i]->state = kept_state::unread;
			}
		}
		if (fds[0].revents == 0)
			return;
		bool exact = fChanges.Take([this](const char* name, DirectoryChanges::Change change) {
			if (change == DirectoryChanges::Change::kWritten)
				_Mark(name);
			else
				fNames.erase(name);
		});
		// Read everything again on the next look-up.
		if (!exact)
			_Forget();
	}

	// Reads an entry as a scan does; a live one gets a pidfd, checked
	// against the entry's incarnation once open, so it is the process the
	// entry names. One without a pidfd is read again on every look-up.
	void _ReadEntry(const std::string& name, kept_entry* kept, std::vector<std::string>* stale)
	{
		struct timespec registered = {};
		switch (read_entry(fDirectoryFd.Get(), name.c_str(), &kept->entry, &registered)) {
			case entry_state::live: {
				kept->registered = {static_cast<int64>(registered.tv_sec), registered.tv_nsec};
				if (open_team_end(kept->entry.team, kept->entry.incarnation, &kept->pidfd)
					== B_BAD_TEAM_ID)
					stale->push_back(name);
				else
					kept->state = kept_state::live;
				break;
			}
			case entry_state::stale:
				stale->push_back(name);
				break;
			case entry_state::unreadable:
				kept->state = kept_state::unreadable;
				break;
		}
	}

	void _Forget()
	{
		fNames.clear();
		fChanges.Stop();
		fDirectoryFd.Reset();
	}

	std::mutex fLock;
	DirectoryChanges fChanges;
	UniqueFd fDirectoryFd;
	std::map<std::string, kept_entry> fNames;
};

// Never destroyed, so a look-up during the process's exit still finds it.
KeptAnswers& kept_answers()
{
	static KeptAnswers& answers = *new KeptAnswers;
	return answers;
}

// The team that asked to keep answers; a child forked from it reads afresh
// (the lock may have been held at the fork).
std::atomic<team_id> sKeepingTeam{-1};

} // namespace

status_t find_kept_entries(const std::string& directory, const entry_filter& filter,
	std::vector<roster_entry>* entries)
{
	if (sKeepingTeam.load() != current_team())
		return B_UNSUPPORTED;
	return kept_answers().Find(directory, filter, entries);
}

void roster_keep_answers()
{
	sKeepingTeam.store(current_team());
}

} // namespace BPrivate
