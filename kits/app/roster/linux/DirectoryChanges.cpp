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
// The same without the close: bytes written with write() are reported as
// IN_MODIFY already (those written through a mapping only at the close).
constexpr uint32_t kWrites = kChanges & ~IN_CLOSE_WRITE;

} // namespace

status_t DirectoryChanges::Watch(const std::string& directory, Closes closes)
{
	Stop();
	int changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (changes < 0)
		return status_from_errno(errno);
	if (inotify_add_watch(changes, directory.c_str(), closes == Closes::kCount ? kChanges : kWrites)
		< 0) {
		status_t status = status_from_errno(errno);
		close(changes);
		return status;
	}
	fChanges = changes;
	fDirectory = directory;
	return B_OK;
}

void DirectoryChanges::Stop()
{
	if (fChanges >= 0)
		close(fChanges);
	fChanges = -1;
	fDirectory.clear();
}

bool DirectoryChanges::Take(const std::function<void(const char* name)>& changed)
{
	if (fChanges < 0)
		return false;
	alignas(struct inotify_event) char buffer[4096];
	for (;;) {
		ssize_t got = read(fChanges, buffer, sizeof(buffer));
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
			if (event->len != 0)
				changed(event->name);
		}
	}
}

} // namespace BPrivate
