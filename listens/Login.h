#pragma once

// `overhear-listens login NAME`: Last.fm's desktop sign-in for a lastfm or
// librefm service of listens.toml. It asks for a token (auth.getToken), says
// which address to open and approve it at, asks for the session
// (auth.getSession) every few seconds for at most an hour, and writes the
// session key to the service's session file, private and whole. The shared
// secret and the session key are written nowhere else; the API key appears
// only in the address, which the service's sign-in needs.
// Thread rule: main's thread only.

#include "ServiceConfig.h"

#include <ProgramSupport.h>

namespace listens {

class Login {
public:
	// Asks for the session every `pollSeconds`.
	Login(const cli::Program& program, ServiceConfig service, double pollSeconds);

	// The tool's exit status.
	int Run();

private:
	const cli::Program& fProgram;
	ServiceConfig fService;
	double fPoll;
};

// Where a person approves a token: Last.fm's page for Last.fm at its own
// address, else /api/auth/ at the service's host (Libre.fm's place).
std::string auth_address(const ServiceConfig& service);

} // namespace listens
