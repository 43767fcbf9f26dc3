// Processes on Linux: /proc/self, starting programs for the roster, and
// pidfds that tell when a process ends.

#include "Process.h"

#include <private/app/Team.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace BPrivate {

namespace {

// Never destroyed: a reaper thread may still report a child while the
// process exits.
std::mutex& exited_lock()
{
	static std::mutex* sLock = new std::mutex;
	return *sLock;
}

std::set<team_id>& exited()
{
	static std::set<team_id>* sExited = new std::set<team_id>;
	return *sExited;
}

} // namespace

bool in_main_program(const void* address)
{
	struct Search {
		uintptr_t address;
		bool found;
	} search = {reinterpret_cast<uintptr_t>(address), false};
	dl_iterate_phdr(
		[](dl_phdr_info* info, size_t, void* data) {
			Search* search = static_cast<Search*>(data);
			for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
				const ElfW(Phdr)& segment = info->dlpi_phdr[i];
				uintptr_t start = info->dlpi_addr + segment.p_vaddr;
				if (segment.p_type == PT_LOAD && search->address >= start
					&& search->address - start < segment.p_memsz)
					search->found = true;
			}
			// The main program comes first; nothing after it counts.
			return 1;
		},
		&search);
	return search.found;
}

status_t own_executable_path(std::string* path)
{
	char buffer[PATH_MAX];
	ssize_t length = readlink(kOwnExecutableLink, buffer, sizeof(buffer) - 1);
	if (length < 0)
		return status_from_errno(errno);
	path->assign(buffer, static_cast<size_t>(length));
	return B_OK;
}

status_t own_arguments(std::vector<std::string>* arguments)
{
	UniqueFd fd(open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
	if (!fd.IsValid())
		return status_from_errno(errno);
	std::string text;
	char buffer[4096];
	for (;;) {
		ssize_t got = read(fd.Get(), buffer, sizeof(buffer));
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		text.append(buffer, static_cast<size_t>(got));
	}
	fd.Reset();
	arguments->clear();
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\0', start);
		if (end == std::string::npos)
			end = text.size();
		arguments->push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return B_OK;
}

status_t check_executable(const std::string& path)
{
	if (access(path.c_str(), X_OK) != 0)
		return status_from_errno(errno);
	return B_OK;
}

status_t spawn_program(const std::string& path, const std::vector<std::string>& arguments,
	team_id* team)
{
	std::vector<char*> argv;
	std::string first = path;
	argv.push_back(first.data());
	std::vector<std::string> copies(arguments);
	for (std::string& argument : copies)
		argv.push_back(argument.data());
	argv.push_back(nullptr);

	pid_t child;
	int error = posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ);
	if (error != 0)
		return status_from_errno(error);
	// Reap it when it ends, without touching anybody else's children.
	try {
		std::thread([child] {
			int ignored;
			while (waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
			}
			std::lock_guard<std::mutex> guard(exited_lock());
			exited().insert(child);
		}).detach();
	} catch (const std::system_error&) {
		// Out of threads: the child runs unreaped, and its end is seen only
		// through the roster (the caller's wait for it is bounded).
	}
	*team = child;
	return B_OK;
}

bool has_exited(team_id team)
{
	std::lock_guard<std::mutex> guard(exited_lock());
	return exited().count(team) != 0;
}

status_t open_team_end(team_id team, uint64 incarnation, UniqueFd* fd)
{
	UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, team, 0)));
	int error = pidfd.IsValid() ? 0 : errno;
	// Read after the open: a process that ended before it is told apart
	// from a later one with its id, with or without a pidfd.
	uint64 running = team == current_team() ? current_incarnation() : incarnation_of(team);
	if (running != incarnation || error == ESRCH || error == EINVAL)
		return B_BAD_TEAM_ID;
	if (!pidfd.IsValid())
		return error == ENOSYS || error == EPERM ? B_UNSUPPORTED : status_from_errno(error);
	*fd = std::move(pidfd);
	return B_OK;
}

} // namespace BPrivate
