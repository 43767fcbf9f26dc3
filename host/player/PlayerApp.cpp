/*
 * Ties the parts of the player to the application's message loop. ReadyToRun carries out the start
 * options and reports through fStarted, or posts a quit when they fail. After that, work arrives
 * as messages: commands go to the dispatcher and are answered, while ends of entries, saves and
 * add-on requests go straight to the part concerned. ArgvReceived does the same for arguments
 * handed over by another invocation, and QuitRequested closes the add-ons.
 */
#include "PlayerApp.h"

#include "Protocol.h"
#include "RemoteControl.h"
#include "audio/OutputChoice.h"

#include <support/Errors.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace player {

// The initialisers read fOptions because options has been moved from by then. Members are
// initialised in the order of their declaration, so fOptions must be declared before fPlayback and
// fAddOns.
PlayerApp::PlayerApp(StartOptions options, std::function<void()> started)
	: BApplication(kPlayerSignature),
	  fOptions(std::move(options)),
	  fStarted(std::move(started)),
	  fController(BMessenger(this)),
	  fPlayback(&fController, BMessenger(this), choose_output(fOptions.output)),
	  fAddOns(&fController, fOptions.addOnDirectories),
	  fCommands({fPlayback, fAddOns, fLiveEncoder})
{
}

void PlayerApp::ReadyToRun()
{
	fAddOns.StartSaving(BMessenger(this));
	fStartFailed = !_Start();
	// Puts out what _Start printed before fStarted is called.
	fflush(stdout);
	if (fStartFailed)
		PostMessage(B_QUIT_REQUESTED);
	else
		fStarted();
}

bool PlayerApp::_Start()
{
	std::string text;
	for (const std::string& path : fOptions.addOns) {
		if (fAddOns.OpenPath(path, &text) != B_OK) {
			// Nothing starts playing in a player that is about to quit.
			fprintf(stderr, "SoundPlay: %s", text.c_str());
			return false;
		}
		text.clear();
	}
	if (fOptions.liveEncoder)
		fLiveEncoder.Set(true, &text);
	text.clear();
	if (fOptions.files.empty())
		return true;
	std::string warnings;
	// When none of the files can be played the start as a whole fails and the player quits; with
	// no files given it comes up idle.
	status_t status = fPlayback.PlayFiles(fOptions.files, &text, &warnings);
	fputs(warnings.c_str(), stderr);
	fputs(text.c_str(), status == B_OK ? stdout : stderr);
	return status == B_OK;
}

bool PlayerApp::QuitRequested()
{
	// The add-ons are closed only once the base class agrees to quit, so a refused quit leaves
	// them open.
	if (!BApplication::QuitRequested())
		return false;
	fAddOns.CloseAll();
	return true;
}

void PlayerApp::ArgvReceived(int32 argc, char** argv)
{
	// Skips the program name; with argc 0 the minimum keeps the start at argv + 0, not past the
	// end.
	std::vector<std::string> arguments(argv + std::min<int32>(argc, 1), argv + argc);
	const char* cwd = "";
	if (CurrentMessage() != nullptr)
		CurrentMessage()->FindString("cwd", &cwd);
	Invocation invocation;
	std::string why;
	if (parse_command_line(arguments, cwd, &invocation, &why) != B_OK) {
		fprintf(stderr, "SoundPlay: ignoring handed-over arguments: %s\n", why.c_str());
		return;
	}
	std::string text;
	std::string warnings;
	if (invocation.mode == Invocation::kCommand) {
		if (fCommands.Handle(&invocation.command, &text, &warnings) != B_OK)
			fprintf(stderr, "SoundPlay: %s", text.c_str());
		fputs(warnings.c_str(), stderr);
		return;
	}
	if (invocation.mode != Invocation::kStart)
		return;
	// A failed add-on does not stop the rest here, unlike in _Start; the text of all steps is
	// gathered and printed at the end.
	for (const std::string& path : invocation.start.addOns)
		fAddOns.OpenPath(path, &text);
	if (invocation.start.liveEncoder)
		fLiveEncoder.Set(true, &text);
	if (!invocation.start.files.empty())
		fPlayback.PlayFiles(invocation.start.files, &text, &warnings);
	fputs(warnings.c_str(), stderr);
	if (!text.empty())
		fprintf(stderr, "%s", text.c_str());
}

void PlayerApp::MessageReceived(BMessage* message)
{
	if (CommandDispatcher::IsCommand(message->what)) {
		std::string text;
		std::string warnings;
		status_t status = fCommands.Handle(message, &text, &warnings);
		// The reply goes out before the quit is posted, so the sender of a quit has its answer
		// while the application still runs.
		reply_to_command(message, status, text, warnings);
		if (message->what == kCommandQuit)
			PostMessage(B_QUIT_REQUESTED);
		return;
	}
	switch (message->what) {
		case kEntryEnded:
			fPlayback.EntryEnded(message);
			return;
		case kSaveSettings:
			fAddOns.SaveAll();
			return;
		case kCloseRequested: {
			const char* id;
			std::string text;
			if (message->FindString("id", &id) == B_OK)
				fAddOns.Close(id, &text);
			return;
		}
		case kOpenInterface: {
			const char* id;
			std::string text;
			// Stays as the reply's status when the request has no "interface" field.
			status_t status = B_BAD_VALUE;
			if (message->FindString("interface", &id) == B_OK)
				status = fAddOns.OpenID(id, &text);
			else
				text = "an '!int' request names no interface\n";
			if (status != B_OK)
				fprintf(stderr, "SoundPlay: %s", text.c_str());
			reply_to_command(message, status, text);
			return;
		}
		default:
			BApplication::MessageReceived(message);
	}
}

} // namespace player
