#pragma once

// What a process can ask of the named clipboards beyond BClipboard.
//
// Thread rule: safe from any thread, but for ClipboardWatch (its own rule).

#include <app/Messenger.h>
#include <kernel/OS.h>

#include <memory>
#include <string>

namespace BPrivate {

// From now on this process keeps the data it loads from each clipboard
// until that clipboard's file changes (inotify names it), so that loading an
// unchanged clipboard reads no file. For a process that loads often; it
// holds an inotify descriptor and a copy of each clipboard it loaded
// meanwhile.
void clipboard_keep_data();

class ChangeWait;

// ClipboardWatch: sleeps one thread until the named clipboard's file changes
// (a commit or a removal, in any process), the team of a messenger it was
// given ends (a process killed with SIGKILL changes no file), or another
// thread wakes it, so that a thread that acts on what the clipboard names
// needs no timer. Other clipboards' commits and the locks taken (a read)
// end no Wait. It holds an inotify descriptor on the clipboard directory,
// a pidfd while it watches a team, and an eventfd.
//
// Thread rule: one thread waits and sets the team; Wake from any thread, even mid-Wait.
class ClipboardWatch {
public:
	// Watches from now on: a change after construction ends the next Wait.
	explicit ClipboardWatch(const char* name);
	~ClipboardWatch();
	ClipboardWatch(const ClipboardWatch&) = delete;
	ClipboardWatch& operator=(const ClipboardWatch&) = delete;

	// B_OK, or why Wake cannot work (no descriptor to be had).
	status_t InitCheck() const;
	// Whether a Wait sees every change it is for. False while the clipboard
	// directory cannot be watched (no inotify instance to be had, the
	// directory removed) or the team given cannot be (no pidfd_open before
	// Linux 5.3): a caller then bounds its waits and looks for itself.
	bool SeesChanges() const;

	// From now on a Wait ends also when the team of `target` ends (instead
	// of an earlier target's); a null messenger watches no team. B_OK;
	// B_BAD_TEAM_ID when that team has ended already (the next Wait ends at
	// once); B_UNSUPPORTED or another error when it cannot be watched.
	status_t WatchTeamOf(const BMessenger& target);

	// Sleeps until the clipboard changed or the team ended (B_OK: look at
	// the clipboard now, which is also said once after the watch was lost
	// or made again, as changes may have gone unseen), until Wake
	// (B_INTERRUPTED; a Wake before the Wait counts), or until `timeout`
	// has passed (B_TIMED_OUT). Another error when the wait failed.
	status_t Wait(bigtime_t timeout = B_INFINITE_TIMEOUT);
	void Wake();

private:
	status_t _WatchDirectory();

	std::unique_ptr<ChangeWait> fWait;
	const std::string fFileName;
	bool fTeamGiven = false; // and its end not yet reported
	bool fLookNow = false;
};

} // namespace BPrivate
