// inotify on one directory: the names whose files changed.

#include "DirectoryChanges.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace BPrivate {

namespace {

// Every way a file's bytes under a name can change: written in place, made,
// renamed onto or away, removed. A change of mode or owner leaves the bytes.
constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY
	| IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

status_t DirectoryChanges::Watch(const std::string& directory, Closes closes,
	Attributes attributes)
{
	Stop();
	UniqueFd changes(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
	if (!changes.IsValid())
		return status_from_errno(errno);
	// Bytes written with write() are reported as IN_MODIFY already (those
	// written through a mapping only at the close).
	uint32_t mask = closes == Closes::kCount ? kChanges : kChanges & ~IN_CLOSE_WRITE;
	if (attributes == Attributes::kCount)
		mask |= IN_ATTRIB;
	if (inotify_add_watch(changes.Get(), directory.c_str(), mask) < 0)
		return status_from_errno(errno);
	fChanges = std::move(changes);
	fDirectory = directory;
	return B_OK;
}

void DirectoryChanges::Stop()
{
	fChanges.Reset();
	fDirectory.clear();
}

bool DirectoryChanges::Take(const std::function<void(const char* name)>& changed)
{
	return Take([&](const char* name, Change) { changed(name); });
}

bool DirectoryChanges::Take(const std::function<void(const char* name, Change change)>& changed)
{
	if (!fChanges.IsValid())
		return false;
	alignas(struct inotify_event) char buffer[4096];
	for (;;) {
		ssize_t got = read(fChanges.Get(), buffer, sizeof(buffer));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0 && errno == EAGAIN)
			return true;
		if (got <= 0) {
			Stop();
			return false;
		}
		for (ssize_t at = 0; at < got;) {
			const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
			at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
			if (event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
				Stop();
				return false;
			}
			if (event->len != 0) {
				changed(event->name,
					event->mask & (IN_DELETE | IN_MOVED_FROM) ? Change::kRemoved
															  : Change::kWritten);
			}
		}
	}
}

} // namespace BPrivate
