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
//  4. The start (the add-ons and files of StartOptions) either succeeds and
//     `started` is called once its report is printed, or fails: the reason
//     is printed, StartFailed() turns true and the application quits.

#include <app/Application.h>

#include <functional>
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
	PlayerApp(StartOptions options, std::function<void()> started);

	// Whether the start failed (lifecycle rule 4).
	bool StartFailed() const { return fStartFailed; }

	void ReadyToRun() override;
	void MessageReceived(BMessage* message) override;
	void ArgvReceived(int32 argc, char** argv) override;
	bool QuitRequested() override;

private:
	// Opens the add-ons and plays the files of fOptions; false when the start
	// failed, with the reason printed.
	bool _Start();

	StartOptions fOptions;
	std::function<void()> fStarted;
	bool fStartFailed = false;
	PlayerController fController;
	Playback fPlayback;
	AddOnSet fAddOns;
	LiveEncoder fLiveEncoder;
	CommandDispatcher fCommands;
};

} // namespace player
