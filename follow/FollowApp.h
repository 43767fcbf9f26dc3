#pragma once

// FollowApp: the follower's application object. It lends the add-ons a
// controller whose playlist 0 is what the followed player plays, keeps
// their settings as the player does, and runs the source on the event
// thread.
//
// Thread rule: runs on the application's thread; the counting and the
// mapping run on the event thread; add-ons call the controller from their own threads.
//
// Lifecycle rules:
//  1. The controller is made first and goes last: the add-ons hold it.
//  2. The add-ons are opened before the source starts, so they see the
//     first track; the source stops before they close, so nothing changes
//     under a closing add-on.
//  3. The add-ons' settings are saved, when they changed, as soon as the
//     songs handed to them were read: Songtrail logs a song while it reads
//     it, so the log is on disk once the hand-over ends, one write for a
//     burst of songs. No timer saves: an idle follower does not wake.
//  4. A quit request (also SIGTERM and SIGINT) closes every add-on, its
//     settings taken back, before the application quits.

#include <app/Application.h>

#include <memory>
#include <string>
#include <vector>

#include "AddOnSet.h"
#include "Controller.h"
#include "ListenCounter.h"
#include "PlaylistMapping.h"
#include "linux/EventThread.h"

namespace follow {

inline constexpr const char* kFollowSignature = "application/x-vnd.overhear-follow";

struct FollowOptions {
	// Paths; empty: the installed Songtrail.
	std::vector<std::string> addOns;
	// Each followed at once.
	std::vector<std::unique_ptr<Source>> sources;
	// The most a track must play before it counts.
	bigtime_t longestWait = kLongestWait;
};

class FollowApp : public BApplication {
public:
	explicit FollowApp(FollowOptions options);

	void ReadyToRun() override;
	void MessageReceived(BMessage* message) override;
	bool QuitRequested() override;

	// 0, or 1 when the follower could not start.
	int ExitStatus() const { return fExitStatus; }

private:
	void _Fail();

	std::vector<std::string> fAddOnPaths;
	player::PlayerController fController;
	player::AddOnSet fAddOns;
	StandInFile fStandIns;
	PlaylistMapping fMapping;
	ListenLoop fListens;
	EventThread fEvents;
	int fExitStatus = 0;
};

} // namespace follow
