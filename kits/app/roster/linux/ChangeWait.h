#pragma once

// ChangeWait: one thread's sleep until the directory it watches reports a
// change, the process it watches ends, or another thread wakes it (one
// ppoll on an inotify descriptor, a pidfd and an eventfd), so that a thread
// that acts on such changes needs no timer.
//
// Thread rule: one thread waits and sets what is watched; Wake from any
// thread, also while it waits.

#include "DirectoryChanges.h"

#include <kernel/OS.h>
#include <private/support/UniqueFd.h>

namespace BPrivate {

class ChangeWait {
public:
	ChangeWait();
	ChangeWait(const ChangeWait&) = delete;
	ChangeWait& operator=(const ChangeWait&) = delete;

	// B_OK, or why no eventfd could be had: then Wake cannot end a Wait.
	status_t InitCheck() const { return fInit; }

	DirectoryChanges& Changes() { return fChanges; }

	// Watches the end of the process `team` of `incarnation` instead of any
	// earlier one (open_team_end, with its errors).
	status_t WatchTeam(team_id team, uint64 incarnation);
	void StopWatchingTeam();
	bool IsWatchingTeam() const { return fTeamEnd.IsValid(); }

	// What ended a Wait; several at once may.
	static constexpr uint32 kChanged = 1; // Changes() has names to Take
	static constexpr uint32 kTeamEnded = 2;
	static constexpr uint32 kWoken = 4; // also by a Wake before the Wait

	// Sleeps until one of those happens (*what says which) or system_time()
	// reaches `deadline` (*what 0); B_INFINITE_TIMEOUT waits without a
	// limit. B_OK, or why the poll failed.
	status_t Wait(bigtime_t deadline, uint32* what);
	void Wake();

private:
	DirectoryChanges fChanges;
	UniqueFd fTeamEnd; // the pidfd
	UniqueFd fWake; // the eventfd
	status_t fInit = B_NO_INIT;
};

} // namespace BPrivate
