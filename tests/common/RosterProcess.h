#pragma once

// A program the roster knows, started for a test (the server, the player, a
// stand-in for either): up once the roster lists its signature, and ended by
// its own id when the object goes, after which the roster no longer lists it.
//
// Thread rule: one thread at a time may use one object.

#include "ChildProcess.h"

#include <string>
#include <vector>

namespace testing_support {

class RosterProcess {
public:
	// Starts `argv` and waits at most 10 s for the roster to list
	// `signature`. A program that ends on a command of its own (the player's
	// "quit") names that command in `quit`; others end on SIGTERM.
	RosterProcess(const std::vector<std::string>& argv, std::string signature,
		std::vector<std::string> quit = {});
	// End() when the program still runs.
	~RosterProcess();
	RosterProcess(const RosterProcess&) = delete;
	RosterProcess& operator=(const RosterProcess&) = delete;

	// Whether the roster listed the program in time.
	bool Up() const { return fUp; }
	ChildProcess& Process() { return fProcess; }

	// Ends the program (its quit command, which must succeed, else SIGTERM),
	// waits at most 10 s for it to end and for the roster to drop it (a
	// failure of the running test if it does not); its exit status, or -1
	// when it did not exit normally.
	int End();

private:
	std::string fSignature;
	std::vector<std::string> fQuit;
	ChildProcess fProcess;
	bool fUp = false;
	bool fEnded = false;
};

} // namespace testing_support
