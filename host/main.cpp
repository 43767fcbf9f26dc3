// SoundPlay: a player of audio files and M3U playlists that hosts interface
// add-ons. The first invocation runs the player; later ones hand their
// request to it.

#include "CommandLine.h"
#include "PlayerApp.h"
#include "Protocol.h"
#include "RemoteControl.h"
#include "linux/Detach.h"
#include "linux/SignalWatcher.h"

#include <app/AppResources.h>
#include <app/Roster.h>
#include <support/Errors.h>

#include <OverhearVersion.h>
#include <ProgramSupport.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

OVERHEAR_APP_RESOURCES(.signature = player::kPlayerSignature,
	.type = "application/x-vnd.Be-elfexecutable", .flags = B_SINGLE_LAUNCH,
	.appVersion = {OVERHEAR_VERSION_MAJOR, OVERHEAR_VERSION_MIDDLE, OVERHEAR_VERSION_MINOR,
		B_FINAL_VERSION, 0, "SoundPlay " OVERHEAR_VERSION,
		"SoundPlay: plays playlists and hosts interface add-ons."});

namespace {

using namespace player;

// Empty when getcwd fails, as it does when the path with its closing zero does not fit in the 4096
// bytes. The returned string is a copy, so it outlives the buffer.
std::string current_directory()
{
	char buffer[4096];
	return getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
}

// A player runs already: it gets what this invocation would have done.
int hand_to_running_player(const StartOptions& options)
{
	if (!options.addOnDirectories.empty())
		fprintf(stderr, "SoundPlay: the running player keeps its own add-on directories\n");
	// std::max keeps the largest exit code of the requests, so a later one with a smaller code
	// does not hide it. A request that fails does not hold back those after it.
	int result = kExitOK;
	for (const std::string& path : options.addOns) {
		BMessage request(kCommandOpenAddOn);
		request.AddString("path", path.c_str());
		result = std::max(result, send_to_player(&request));
	}
	if (options.liveEncoder) {
		BMessage request(kCommandLiveEncoder);
		request.AddBool("open", true);
		result = std::max(result, send_to_player(&request));
	}
	if (!options.files.empty()) {
		// All files travel in one request because PlayFiles replaces the whole playlist: with a
		// request per file only the last would stay.
		BMessage request(kCommandPlayFiles);
		for (const std::string& path : options.files)
			request.AddString("path", path.c_str());
		result = std::max(result, send_to_player(&request));
	}
	if (options.addOns.empty() && !options.liveEncoder && options.files.empty())
		printf("a player is already running\n");
	return result;
}

} // namespace

int main(int argc, char** argv)
{
	const cli::Program program("SoundPlay", kUsageText, cli::Program::UsageHint::kTryHelpForMore);
	std::vector<std::string> arguments(argv + 1, argv + argc);
	Invocation invocation;
	std::string why;
	if (parse_command_line(arguments, current_directory(), &invocation, &why) != B_OK)
		return program.UsageError("%s", why.c_str());
	if (invocation.mode == Invocation::kHelp)
		return program.FinishOutput(program.ShowHelp());
	if (invocation.mode == Invocation::kVersion)
		return program.FinishOutput(program.ShowVersion());
	// Comes before the IsRunning test and the start below, so a command does not bring up a player
	// when none runs.
	if (invocation.mode == Invocation::kCommand)
		return send_to_player(&invocation.command);

	if (be_roster->IsRunning(kPlayerSignature))
		return hand_to_running_player(invocation.start);
	if (!invocation.start.foreground && detach_from_terminal() != B_OK)
		return kExitFailed;

	// Threads inherit this mask, so it must be set before PlayerApp or the watcher can make one;
	// in a thread without it a SIGTERM would end the process at once. A signal that arrives before
	// the watcher exists stays pending until its sigtimedwait takes it.
	block_stop_signals();
	auto application = std::make_unique<PlayerApp>(invocation.start, finish_detaching);
	if (application->InitCheck() != B_OK) {
		fprintf(stderr, "SoundPlay: cannot start: %s\n", strerror_status(application->InitCheck()));
		return kExitFailed;
	}
	SignalWatcher watcher(be_app_messenger);
	application->Run();
	// Read now, as reset() destroys the object that holds it.
	bool failed = application->StartFailed();
	// Destroyed while the watcher still bounds a stop: closing what is still
	// open waits for add-ons.
	application.reset();
	return failed ? kExitFailed : kExitOK;
}
