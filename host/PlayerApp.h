#pragma once

// PlayerApp: the player's application object. It owns the controller and
// the parts of the player (playback, the add-on set, the Live Encoder
// window) and hands them what arrives: the commands of Protocol.h, the
// '!int' launch message, arguments handed over by a later invocation and
// the messages the parts send themselves.
//
// Thread rule: runs on the application's thread only (everything below is
// reached from its message handling); add-ons call the controller from
// their own threads.
//
// Lifecycle rules:
//  1. The controller is made first and goes last: the parts and the
//     add-ons hold it.
//  2. A quit request, the quit command, SIGTERM and SIGINT close every
//     add-on (their settings taken back) before the application quits.
//  3. The quit command is answered before the application quits.

#include <app/Application.h>

#include <string>

#include "AddOnSet.h"
#include "CommandDispatcher.h"
#include "CommandLine.h"
#include "Controller.h"
#include "Playback.h"
#include "Windows.h"

namespace player {

class PlayerApp : public BApplication {
public:
	explicit PlayerApp(StartOptions options);

	void ReadyToRun() override;
	void MessageReceived(BMessage* message) override;
	void ArgvReceived(int32 argc, char** argv) override;
	bool QuitRequested() override;

private:
	StartOptions fOptions;
	PlayerController fController;
	Playback fPlayback;
	AddOnSet fAddOns;
	LiveEncoder fLiveEncoder;
	CommandDispatcher fCommands;
};

} // namespace player
