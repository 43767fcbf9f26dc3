#include "ProcessState.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

namespace player {

bool process_has_ended(team_id team)
{
	if (kill(team, 0) != 0 && errno == ESRCH)
		return true;
	// The state follows the name in parentheses, which may hold anything.
	std::ifstream stat("/proc/" + std::to_string(team) + "/stat");
	std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
	size_t close = text.rfind(')');
	if (close == std::string::npos || close + 2 >= text.size())
		return !stat.is_open();
	char state = text[close + 2];
	return state == 'Z' || state == 'X';
}

} // namespace player
