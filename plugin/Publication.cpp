#include "Publication.h"

#include <app/Clipboard.h>
#include <private/kernel/ThreadName.h>

#include <system_error>

namespace BPrivate {

namespace {

// The logger the locked clipboard names; false when it names none.
bool named_logger(BClipboard& clipboard, BMessenger* logger)
{
	BMessage* data = clipboard.Data();
	return data != nullptr && data->FindMessenger("messenger", logger) == B_OK;
}

// Replaces what the locked clipboard holds with `logger`.
status_t replace_locked(BClipboard& clipboard, const BMessenger& logger)
{
	clipboard.Clear();
	status_t status = clipboard.Data()->AddMessenger("messenger", logger);
	if (status == B_OK)
		status = clipboard.Commit();
	return status;
}

} // namespace

status_t publish_logger(const BMessenger& logger)
{
	BClipboard clipboard(kPublicationClipboard, false);
	if (!clipboard.Lock())
		return B_ERROR;
	status_t status = replace_locked(clipboard, logger);
	clipboard.Unlock();
	return status;
}

status_t withdraw_logger(const BMessenger& logger)
{
	BClipboard clipboard(kPublicationClipboard, false);
	if (!clipboard.Lock())
		return B_ERROR;
	BMessenger named;
	status_t status = B_OK;
	if (named_logger(clipboard, &named) && named == logger) {
		clipboard.Clear();
		status = clipboard.Commit();
	}
	clipboard.Unlock();
	return status;
}

status_t reclaim_publication(const BMessenger& logger, BMessenger* holder, uint32* count)
{
	BClipboard clipboard(kPublicationClipboard, false);
	// Whether another logger runs is asked with the clipboard unlocked (it
	// may take a round trip); a commit meanwhile means looking again.
	for (int attempt = 0; attempt < 4; attempt++) {
		if (!clipboard.Lock())
			return B_ERROR;
		BMessenger named;
		bool found = named_logger(clipboard, &named);
		uint32 seen = clipboard.LocalCount();
		clipboard.Unlock();
		if (found && (named == logger || named.IsValid())) {
			if (holder != nullptr)
				*holder = named;
			if (count != nullptr)
				*count = seen;
			return named == logger ? B_OK : B_BUSY;
		}
		if (!clipboard.Lock())
			return B_ERROR;
		if (clipboard.LocalCount() != seen) {
			clipboard.Unlock();
			continue;
		}
		status_t status = replace_locked(clipboard, logger);
		seen = clipboard.LocalCount();
		clipboard.Unlock();
		if (status != B_OK)
			return status;
		if (holder != nullptr)
			*holder = logger;
		if (count != nullptr)
			*count = seen;
		return B_OK;
	}
	return B_BUSY;
}

LoggerPublication::LoggerPublication(const BMessenger& logger)
	: fLogger(logger),
	  fWatch(kPublicationClipboard)
{
	uint32 count = 0;
	{
		BClipboard clipboard(kPublicationClipboard, false);
		if (clipboard.Lock()) {
			replace_locked(clipboard, fLogger);
			count = clipboard.LocalCount();
			clipboard.Unlock();
		}
	}
	// Without a way to wake it the thread could not be stopped.
	if (fWatch.InitCheck() != B_OK)
		return;
	try {
		fThread = std::thread([this, count] { _Watch(count); });
	} catch (const std::system_error&) {
		// No thread to be had: published, but not made again if taken away.
	}
}

LoggerPublication::~LoggerPublication()
{
	fWatch.Wake();
	if (fThread.joinable())
		fThread.join();
	withdraw_logger(fLogger);
}

void LoggerPublication::_Watch(uint32 count)
{
	set_thread_name("Songtrail pub");
	BClipboard clipboard(kPublicationClipboard, false);
	BMessenger holder = fLogger;
	bool checked = true;
	for (;;) {
		// Where a change cannot be seen (no inotify instance, or no pidfd
		// before Linux 5.3) or the last check failed, only a timer tells
		// when to look again.
		bool seen = checked && fWatch.SeesChanges();
		status_t woken = fWatch.Wait(seen ? B_INFINITE_TIMEOUT : kPublicationCheckInterval);
		if (woken == B_INTERRUPTED)
			return;
		// Unchanged since the last look, and what it names still runs.
		if (clipboard.SystemCount() == count && (holder == fLogger || holder.IsValid()))
			continue;
		BMessenger named = holder;
		status_t status = reclaim_publication(fLogger, &holder, &count);
		checked = status == B_OK || status == B_BUSY;
		// Its own logger's end is this instance's stop.
		if (holder != named)
			fWatch.WatchTeamOf(holder == fLogger ? BMessenger() : holder);
	}
}

} // namespace BPrivate
