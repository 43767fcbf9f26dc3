#pragma once

// The named clipboard "overhear", through which the report server finds the
// logger looper: each instance of the add-on publishes its looper's
// messenger there while it runs. The clipboard names one logger.
//
// Thread rule: safe from any thread (the clipboard orders all its users).
//
// Rules:
//  1. publish_logger replaces what the clipboard holds with the one field
//     "messenger": the instance made last is the one the report shows.
//  2. withdraw_logger empties the clipboard only while it still names that
//     logger: an instance that goes never takes down another's publication
//     (another host's, the player's beside the follower's).
//  3. reclaim_publication publishes a logger again when the clipboard names
//     no logger that runs (it is empty, unreadable, or names a looper that
//     has gone, as after SIGKILL); a logger that runs keeps it, so two
//     instances never take it from each other.
//  4. A LoggerPublication is one instance's publication: 1 when it is made,
//     2 when it goes, and 3 on a thread of its own each time something
//     happened that can change the answer: the clipboard's file changed (a
//     commit or its removal, in any process), or the process of the other
//     logger it names ended (SIGKILL changes no file). A logger that ends
//     while its process runs on withdraws itself (2), which changes the
//     file. The thread sleeps in between (ClipboardWatch: inotify and a
//     pidfd; a check of an unchanged clipboard that names this logger reads
//     its 16-byte header); only while either cannot be watched, and after
//     a check that failed, does it look every kPublicationCheckInterval.

#include <app/Messenger.h>
#include <kernel/OS.h>
#include <private/app/ClipboardPrivate.h>

#include <thread>

namespace BPrivate {

inline constexpr const char* kPublicationClipboard = "overhear";
// Rule 4: how soon a publication taken away is made again where changes
// cannot be watched.
inline constexpr bigtime_t kPublicationCheckInterval = 2000000;

// Rule 1.
status_t publish_logger(const BMessenger& logger);

// Rule 2: B_OK, also when the clipboard names another logger (left as it
// is).
status_t withdraw_logger(const BMessenger& logger);

// Rule 3: B_OK when the clipboard names `logger` (now or again), B_BUSY
// when it names another logger that runs. `holder` gets the logger named,
// `count` the clipboard's commit count as seen then (either may be null).
status_t reclaim_publication(const BMessenger& logger, BMessenger* holder = nullptr,
	uint32* count = nullptr);

// Rule 4. Thread rule: made and destroyed on one thread; its own thread ends in the destructor.
class LoggerPublication {
public:
	explicit LoggerPublication(const BMessenger& logger);
	~LoggerPublication();
	LoggerPublication(const LoggerPublication&) = delete;
	LoggerPublication& operator=(const LoggerPublication&) = delete;

private:
	void _Watch(uint32 count);

	const BMessenger fLogger;
	// Made before the publication, so that no change after it goes unseen.
	ClipboardWatch fWatch;
	std::thread fThread;
};

} // namespace BPrivate
