// Team identity on Linux: process ids, start times from /proc and the boot id.

#include <private/app/Team.h>

#include <private/kernel/AfterFork.h>
#include <private/support/Fnv1a.h>
#include <private/support/UniqueFd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace BPrivate {

namespace {

std::atomic<uint64> sOwnIncarnation{0};
std::atomic<team_id> sOwnTeam{-1};

void forget_after_fork()
{
	sOwnIncarnation.store(0);
	sOwnTeam.store(-1);
}

const status_t sForgetsAfterFork = register_after_fork(forget_after_fork);

bool read_small_file(const char* path, std::string* text)
{
	UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
	if (!fd.IsValid())
		return false;
	char buffer[1024];
	text->clear();
	for (;;) {
		ssize_t got = read(fd.Get(), buffer, sizeof(buffer));
		if (got < 0)
			return false;
		if (got == 0)
			break;
		text->append(buffer, static_cast<size_t>(got));
		// procfs makes these files whole at their first read, so one that
		// does not fill the buffer has given all it holds.
		if (static_cast<size_t>(got) < sizeof(buffer) || text->size() > 64 * 1024)
			break;
	}
	return true;
}

uint64 boot_id_hash()
{
	static const uint64 sHash = [] {
		std::string id;
		read_small_file("/proc/sys/kernel/random/boot_id", &id);
		// FNV-1a: cheap and spreads the 128-bit id over 64 bits well enough
		// for telling boots apart.
		return fnv1a(std::string_view(id).substr(0, id.find('\n')));
	}();
	return sHash;
}

// Field 22 of /proc/<pid>/stat (start time in clock ticks since boot). The
// command name (field 2) may hold spaces and parentheses, so counting starts
// after its last ')'.
bool start_time_of(team_id team, uint64* startTime)
{
	char path[64];
	snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(team));
	std::string text;
	if (!read_small_file(path, &text))
		return false;
	size_t close = text.rfind(')');
	if (close == std::string::npos)
		return false;
	// After ')' come field 3 (state) onwards; field 22 is the 20th of them.
	size_t position = close + 1;
	for (int field = 3; field <= 22; field++) {
		while (position < text.size() && text[position] == ' ')
			position++;
		size_t end = text.find(' ', position);
		if (end == std::string::npos)
			end = text.size();
		if (field == 22) {
			std::string value = text.substr(position, end - position);
			if (value.empty())
				return false;
			char* stop = nullptr;
			*startTime = strtoull(value.c_str(), &stop, 10);
			return stop != nullptr && *stop == '\0';
		}
		position = end;
	}
	return false;
}

} // namespace

team_id current_team()
{
	team_id team = sOwnTeam.load();
	if (team < 0) {
		team = static_cast<team_id>(getpid());
		sOwnTeam.store(team);
	}
	return team;
}

uint64 incarnation_of(team_id team)
{
	if (team <= 0)
		return 0;
	uint64 startTime;
	if (!start_time_of(team, &startTime))
		return 0;
	uint64 mark = (startTime * 0x9E3779B97F4A7C15ull) ^ boot_id_hash();
	return mark == 0 ? 1 : mark;
}

uint64 current_incarnation()
{
	uint64 mark = sOwnIncarnation.load();
	if (mark == 0) {
		mark = incarnation_of(current_team());
		if (mark == 0)
			mark = 1;
		sOwnIncarnation.store(mark);
	}
	return mark;
}

} // namespace BPrivate
