#pragma once

// Hands one request to the running player and tells its answer: the text on
// standard output after success, on standard error after a failure, and the
// warnings on standard error either way. After quit it waits (bounded) until
// the player has ended.
//
// Thread rule: main's thread; the process needs no application object.

#include <app/Message.h>

namespace player {

// Exit statuses of the command line.
enum {
	kExitOK = 0,
	kExitFailed = 1,
	kExitUsage = 2,
	kExitNoPlayer = 3,
};

int send_to_player(BMessage* request);

} // namespace player
