#pragma once

// BRoster: which applications run, by signature, and how to launch them.
// be_roster is the process's one roster object.
//
// Thread rule: safe from any thread.
//
// Signatures compare case-insensitively, as MIME types do. The roster's
// records live in files of the machine directory, so every process of the
// user sees the same roster; an application that ends, even by SIGKILL, is
// gone from it at once (docs/transport.md).
//
// Launch rules:
//  1. An application's launch flags come from its resources
//     ("BEOS:APP_FLAGS"); without them it is B_MULTIPLE_LAUNCH.
//  2. When a single- or exclusive-launch application is started while
//     another instance with its signature runs, the new instance's
//     BApplication constructor hands its arguments to the running one (a
//     B_ARGV_RECEIVED with "argc", "argv" and "cwd", or B_SILENT_RELAUNCH
//     without arguments) and ends the process with exit status 0.
//  3. Launch delivers the message (or the arguments) to a running instance
//     of a single- or exclusive-launch application and returns
//     B_ALREADY_RUNNING. Otherwise it starts the executable that the
//     registry names for the signature, waits (at most kLaunchTimeout) until
//     it has registered and delivers the message to it. An application
//     records itself in the registry when it starts.

#include <storage/StorageDefs.h>
#include <support/SupportDefs.h>
#include <app/Message.h>

class BList;

// Launch flags of an application (the low two bits are the launch mode).
enum {
	B_SINGLE_LAUNCH = 0x0,
	B_MULTIPLE_LAUNCH = 0x1,
	B_EXCLUSIVE_LAUNCH = 0x2,
	B_LAUNCH_MASK = 0x3,
	B_BACKGROUND_APP = 0x4,
	B_ARGV_ONLY = 0x8,
};

struct app_info {
	app_info();

	thread_id thread;
	team_id team;
	port_id port;
	uint32 flags;
	char signature[B_MIME_TYPE_LENGTH];
};

class BRoster {
public:
	// How long Launch waits for a started application to register.
	static constexpr bigtime_t kLaunchTimeout = 10 * 1000 * 1000;

	bool IsRunning(const char* signature) const;
	// The team of a running application with that signature, or
	// B_BAD_VALUE / B_ERROR when none runs.
	team_id TeamFor(const char* signature) const;

	// Adds the team_id of every running application (with that signature,
	// or all of them for a null signature) to the list, cast to void*.
	void GetAppList(BList* teamIDList) const;
	void GetAppList(const char* signature, BList* teamIDList) const;
	status_t GetAppInfo(const char* signature, app_info* info) const;
	status_t GetRunningAppInfo(team_id team, app_info* info) const;

	status_t Launch(const char* signature, BMessage* message = nullptr,
		team_id* team = nullptr) const;
	status_t Launch(const char* signature, int argc, const char* const* argv,
		team_id* team = nullptr) const;

private:
	status_t _Launch(const char* signature, BMessage* message, int argc, const char* const* argv,
		team_id* team) const;
};

extern const BRoster* be_roster;
