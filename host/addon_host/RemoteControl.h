#pragma once

// Hands one request to the running player and tells its answer: the text on
// standard output after success, on standard error after a failure, and the
// warnings on standard error either way. After quit it waits (bounded) until
// the player has ended.
//
// Thread rule: main's thread; the process needs no application object.

#include <app/Message.h>

#include <string>

namespace player {

// Exit statuses of the command line.
enum {
	kExitOK = 0,
	kExitFailed = 1,
	kExitUsage = 2,
	kExitNoPlayer = 3,
};

int send_to_player(BMessage* request);

// A host that takes commands: its signature, the name its lines start
// with, what it is called in them ("the player"), and what to say when
// none runs (then the answer is kExitNoPlayer).
struct CommandedHost {
	const char* signature;
	const char* program;
	const char* called;
	const char* missing;
};

int send_to_host(BMessage* request, const CommandedHost& host);

// The answer to a command message, when its sender waits for one.
void reply_to_command(BMessage* request, status_t status, const std::string& text,
	const std::string& warnings = "");

} // namespace player
