// Registering this team in the roster: its entry file and its launch claim
// (RosterPrivate.h, rules 1 and 3), on Linux.

#include "../EntryFormat.h"
#include "EntryScan.h"

#include <private/app/MachineDirectory.h>
#include <private/app/Team.h>
#include <private/support/Files.h>

#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace BPrivate {

namespace {

std::mutex sRegistrationLock;
// This process's own entry: held open, and so locked, while it is registered.
// Never destroyed, so the lock lasts until the process has ended.
UniqueFd& sEntryFd = *new UniqueFd;
std::string sEntryPath;
// The entry's second name, its launch claim, when it has one (rule 3).
std::string sClaimPath;
team_id sEntryTeam = -1;

// A new entry file in the roster directory, written and locked before it
// has a name (rule 1); link() then gives it names that must not exist yet.
// O_TMPFILE leaves nothing behind when the registrant dies before that;
// where the file system lacks it, a temporary name stands in.
// Thread rule: one thread.
class UnnamedEntry {
public:
	~UnnamedEntry()
	{
		if (!fTemporary.empty())
			unlink(fTemporary.c_str());
	}

	status_t Make(const std::string& directory, team_id team, const std::string& text)
	{
		fFd.Reset(open(directory.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
		if (fFd.IsValid())
			fSource = "/proc/self/fd/" + std::to_string(fFd.Get());
		else if (errno == EOPNOTSUPP || errno == EISDIR) {
			fTemporary = directory + "/." + std::to_string(team) + ".tmp";
			fFd.Reset(
				open(fTemporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
			fSource = fTemporary;
		}
		if (!fFd.IsValid())
			return status_from_errno(errno);
		if (flock(fFd.Get(), LOCK_EX | LOCK_NB) != 0)
			return status_from_errno(errno);
		return write_all(fFd.Get(), text.data(), text.size());
	}

	// Gives the file the name `name` in `directoryFd`, which must not exist.
	bool Link(int directoryFd, const std::string& name) const
	{
		return linkat(AT_FDCWD, fSource.c_str(), directoryFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
	}

	// The open, locked file, for the caller to hold.
	UniqueFd Release() { return std::move(fFd); }

private:
	UniqueFd fFd;
	std::string fSource;
	std::string fTemporary;
};

// Gives the entry the name `name`, which no other live entry may hold:
// B_OK, or B_FILE_EXISTS with that entry in *holder. A stale one is removed
// (under roster/.lock, rule 1) and this process's own earlier one replaced.
status_t link_exclusively(const std::string& directory, int directoryFd, const UnnamedEntry& file,
	const std::string& name, roster_entry* holder)
{
	for (int attempt = 0; attempt < 8; attempt++) {
		if (file.Link(directoryFd, name))
			return B_OK;
		if (errno != EEXIST)
			return status_from_errno(errno);
		struct timespec registered;
		switch (read_entry(directoryFd, name.c_str(), holder, &registered)) {
			case entry_state::live:
				if (holder->team != current_team())
					return B_FILE_EXISTS;
				unlinkat(directoryFd, name.c_str(), 0);
				break;
			case entry_state::stale:
				remove_stale(directory, directoryFd, {name});
				break;
			case entry_state::unreadable:
				// Gone meanwhile: try again.
				break;
		}
	}
	return B_BUSY;
}

} // namespace

status_t roster_register(const roster_entry& entry, bool exclusive, roster_entry* running)
{
	if (entry.signature.empty() || entry.signature.find('\n') != std::string::npos
		|| entry.executable.find('\n') != std::string::npos || entry.team <= 0)
		return B_BAD_VALUE;
	std::lock_guard<std::mutex> guard(sRegistrationLock);
	return in_machine_subdirectory(kRosterDirectory, [&](const std::string& directory) -> status_t {
		UniqueFd dir;
		status_t status = open_directory(directory, &dir);
		if (status != B_OK)
			return status;
		UnnamedEntry file;
		status = file.Make(directory, entry.team, format_entry(entry));
		if (status != B_OK)
			return status;

		// Rule 3: the claim first, so a second instance never shows up in
		// the roster, not even for a moment.
		std::string claim;
		if (exclusive) {
			claim = launch_claim_name(entry.signature.c_str());
			roster_entry holder;
			status = link_exclusively(directory, dir.Get(), file, claim, &holder);
			if (status == B_FILE_EXISTS) {
				if (!same_signature(holder.signature.c_str(), entry.signature.c_str()))
					return B_NAME_IN_USE;
				if (running != nullptr)
					*running = holder;
				return B_ALREADY_RUNNING;
			}
			if (status != B_OK)
				return status;
		}
		std::string name = roster_entry_name(entry.signature.c_str(), entry.team);
		roster_entry holder;
		status = link_exclusively(directory, dir.Get(), file, name, &holder);
		if (status != B_OK) {
			if (!claim.empty())
				unlinkat(dir.Get(), claim.c_str(), 0);
			return status == B_FILE_EXISTS ? B_BUSY : status;
		}

		// Registered again under another signature: the old names go.
		std::string path = directory + "/" + name;
		std::string claimPath = claim.empty() ? std::string() : directory + "/" + claim;
		if (!sEntryPath.empty() && sEntryPath != path)
			unlink(sEntryPath.c_str());
		if (!sClaimPath.empty() && sClaimPath != claimPath)
			unlink(sClaimPath.c_str());
		sEntryFd = file.Release();
		sEntryPath = path;
		sClaimPath = claimPath;
		sEntryTeam = entry.team;
		return B_OK;
	});
}

void roster_unregister()
{
	std::lock_guard<std::mutex> guard(sRegistrationLock);
	if (!sEntryFd.IsValid())
		return;
	// A forked child holds a copy of its parent's entry, not its own. Only
	// the live owner removes names it holds without roster/.lock: nobody
	// else can have put a file under them (rule 1).
	if (sEntryTeam == current_team()) {
		unlink(sEntryPath.c_str());
		if (!sClaimPath.empty())
			unlink(sClaimPath.c_str());
	}
	sEntryFd.Reset();
	sEntryPath.clear();
	sClaimPath.clear();
}

} // namespace BPrivate
