#include "ProcessState.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

namespace player {

bool process_has_ended(team_id team)
{
	if (kill(team, 0) != 0 && errno == ESRCH)
		return true;
	// A process that exited and waits to be reaped is a zombie with one
	// thread left; while its other threads still exit, its first thread
	// already shows as a zombie.
	std::ifstream status("/proc/" + std::to_string(team) + "/status");
	if (!status.is_open())
		return true;
	bool zombie = false;
	bool oneThread = false;
	std::string line;
	while (std::getline(status, line)) {
		if (line.rfind("State:", 0) == 0)
			zombie = line.find_first_of("ZX", 6) != std::string::npos;
		else if (line.rfind("Threads:", 0) == 0)
			oneThread = std::stoi(line.substr(8)) == 1;
	}
	return zombie && oneThread;
}

} // namespace player
