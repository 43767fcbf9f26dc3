#include <kernel/OS.h>

#include <private/kernel/AfterFork.h>
#include <private/kernel/ThreadName.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Each thread caches its id; a forked child's thread inherits the parent's
// cache, so an id cached under another fork generation is stale.
struct CachedThreadId {
	thread_id id = -1;
	uint32 generation = 0;
};

} // namespace

thread_id find_thread(const char* name)
{
	if (name == nullptr) {
		thread_local CachedThreadId sSelf;
		uint32 generation = BPrivate::fork_generation();
		if (sSelf.id == -1 || sSelf.generation != generation) {
			sSelf.id = static_cast<thread_id>(syscall(SYS_gettid));
			sSelf.generation = generation;
		}
		return sSelf.id;
	}

	// Threads of this team by name, as the kernel keeps it (at most 15 bytes).
	DIR* tasks = opendir("/proc/self/task");
	if (tasks == nullptr)
		return B_NAME_NOT_FOUND;
	thread_id found = B_NAME_NOT_FOUND;
	while (dirent* entry = readdir(tasks)) {
		if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
			continue;
		std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
		std::string threadName;
		if (std::getline(comm, threadName) && threadName == name) {
			found = static_cast<thread_id>(std::stoi(entry->d_name));
			break;
		}
	}
	closedir(tasks);
	return found;
}

void BPrivate::set_thread_name(const char* name)
{
	// The kernel refuses a name past its limit instead of cutting it.
	constexpr size_t kLongestName = 15;
	std::string kept(name, strnlen(name, kLongestName));
	pthread_setname_np(pthread_self(), kept.c_str());
}
