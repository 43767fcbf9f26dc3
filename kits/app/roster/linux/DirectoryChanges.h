#pragma once

// DirectoryChanges: tells which names in one directory were made, replaced,
// written or removed since it was last asked (inotify), so that what a
// process read from that directory can be kept exactly as long as it stays
// what a fresh read gives.
//
// Thread rule: one thread at a time (its owner's lock).

#include <private/support/UniqueFd.h>
#include <support/SupportDefs.h>

#include <functional>
#include <string>

namespace BPrivate {

class DirectoryChanges {
public:
	DirectoryChanges() = default;
	DirectoryChanges(const DirectoryChanges&) = delete;
	DirectoryChanges& operator=(const DirectoryChanges&) = delete;

	// Whether a file closed after it was opened for writing counts as
	// changed when no byte was written: a lock file is, at each unlock.
	enum class Closes { kCount, kIgnore };
	// Whether a change of a file's mode, owner, times or links counts: for
	// what is read from them as well as from the bytes.
	enum class Attributes { kIgnore, kCount };

	// Starts watching `directory` (stopping any earlier watch). Read what
	// is to be kept only after this: nothing changed after it is missed.
	status_t Watch(const std::string& directory, Closes closes = Closes::kCount,
		Attributes attributes = Attributes::kIgnore);
	void Stop();
	bool IsWatching() const { return fChanges.IsValid(); }
	const std::string& Directory() const { return fDirectory; }
	// Polls readable while Take has something to report; -1 when stopped.
	int Descriptor() const { return fChanges.Get(); }

	// What became of a name: made, replaced or written; or removed, or
	// renamed away.
	enum class Change { kWritten, kRemoved };

	// Calls `changed` with each name reported since the last call. False
	// when the kernel could not say which names changed (its queue
	// overflowed, or the directory itself was removed or moved): then
	// everything read before counts as changed, and the watch has stopped.
	bool Take(const std::function<void(const char* name, Change change)>& changed);
	bool Take(const std::function<void(const char* name)>& changed);

private:
	UniqueFd fChanges; // the inotify descriptor
	std::string fDirectory;
};

} // namespace BPrivate
