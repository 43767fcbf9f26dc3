#pragma once

// CommandDispatcher: carries out the command messages of Protocol.h, each by
// the part of the player it concerns, through one table from a message's
// code to what it does.
//
// Thread rule: runs on the application's thread only.
//
// Rules:
//  1. A command without a field it needs is answered "malformed request"
//     with B_BAD_VALUE, and nothing is done.
//  2. quit only answers "quitting": quitting after the reply is the
//     application's part.

#include <app/Message.h>

#include <string>

#include "AddOnSet.h"
#include "Playback.h"
#include "Windows.h"

namespace player {

// The parts commands act on; they outlive the dispatcher.
struct PlayerParts {
	Playback& playback;
	AddOnSet& addOns;
	LiveEncoder& liveEncoder;
};

class CommandDispatcher {
public:
	explicit CommandDispatcher(PlayerParts parts);

	// Whether `what` is the code of one of the commands.
	static bool IsCommand(uint32 what);

	// B_OK or the failure; appends what to tell to `text`, and the lines
	// for standard error whatever the outcome (files skipped) to `warnings`.
	status_t Handle(BMessage* command, std::string* text, std::string* warnings);

private:
	PlayerParts fParts;
};

} // namespace player
