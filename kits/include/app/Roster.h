#pragma once

// BRoster: which applications run, by signature, and how to launch them.
// be_roster is the process's one roster object.
//
// Thread rule: safe from any thread.
//
// Signatures compare case-insensitively, as MIME types do.

#include <support/SupportDefs.h>
#include <app/Message.h>

class BRoster {
public:
	bool IsRunning(const char* signature) const;
	team_id TeamFor(const char* signature) const;

	status_t Launch(const char* signature, BMessage* message = nullptr, team_id* team = nullptr) const;
	status_t Launch(const char* signature, int argc, const char* const* argv,
		team_id* team = nullptr) const;
};

extern const BRoster* be_roster;
