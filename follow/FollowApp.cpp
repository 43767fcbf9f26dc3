/*
 * Connects the counting on the event thread with the add-ons served on the application's thread.
 * ReadyToRun opens the add-ons and then starts the events; from there tracks pass from the sources
 * through the listen loop and the mapping into the controller's playlist, while requests to save,
 * configure or close come back here as messages.
 */
#include "FollowApp.h"

#include "Protocol.h"
#include "RemoteControl.h"

#include <support/Errors.h>

#include <cstdio>

namespace follow {

namespace {

// What the installed Songtrail calls itself in its descriptor.
constexpr const char kSongtrailID[] = "qvx-Songtrail";

} // namespace

FollowApp::FollowApp(FollowOptions options)
	: BApplication(kFollowSignature),
	  fAddOnPaths(std::move(options.addOns)),
	  fController(BMessenger(this)),
	  fAddOns(&fController, {}),
	  fStandIns(default_stand_in_directory()),
	  fMapping(&fController, &fStandIns),
	  fListens(&fMapping, options.longestWait,
		  [this] { PostMessage(player::kSaveSettings); }),
	  fEvents(std::move(options.sources), &fListens)
{
}

void FollowApp::ReadyToRun()
{
	fAddOns.StartSavingOnRequest();
	std::string text;
	bool opened = false;
	// The default ID is tried only when no path was given, so a path that fails to open does not
	// fall back to it.
	if (fAddOnPaths.empty())
		opened = fAddOns.OpenID(kSongtrailID, &text) == B_OK;
	for (const std::string& path : fAddOnPaths) {
		std::string line;
		if (fAddOns.OpenPath(path, &line) == B_OK)
			opened = true;
		else
			text += line;
	}
	// One add-on that opened is enough to go on, even when other paths failed.
	if (!opened) {
		fprintf(stderr, "overhear-follow: %sno add-on is open; stopping\n", text.c_str());
		_Fail();
		return;
	}
	fStandIns.Prepare();
	if (status_t status = fEvents.Start(); status != B_OK) {
		fprintf(stderr, "overhear-follow: cannot follow the player: %s\n", strerror_status(status));
		_Fail();
	}
}

// Quits through a posted message, so add-ons already open are closed by QuitRequested as in a
// normal run.
void FollowApp::_Fail()
{
	fExitStatus = 1;
	PostMessage(B_QUIT_REQUESTED);
}

bool FollowApp::QuitRequested()
{
	// The base class may refuse the quit; nothing has been stopped by then, so following goes on.
	if (!BApplication::QuitRequested())
		return false;
	fEvents.Stop();
	fAddOns.CloseAll();
	return true;
}

void FollowApp::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case player::kSaveSettings:
			fAddOns.SaveAll();
			return;
		case player::kCommandConfigure: {
			std::string text;
			status_t status = fAddOns.Configure(message, &text);
			player::reply_to_command(message, status, text);
			return;
		}
		case player::kCloseRequested: {
			const char* id;
			std::string text;
			if (message->FindString("id", &id) == B_OK)
				fAddOns.Close(id, &text);
			return;
		}
		default:
			BApplication::MessageReceived(message);
	}
}

} // namespace follow
