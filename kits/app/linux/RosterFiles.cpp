// The roster's entry files (flock-held) and the registry, on Linux.

#include <private/app/RosterPrivate.h>

#include "Files.h"

#include <private/app/MachineDirectory.h>
#include <private/app/Team.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {

namespace {

// Keeps one small text file for each registered team, and a registry that maps application
// signatures to executable paths. A registered process holds an exclusive flock on its entry
// through sEntryFd, and scans tell live entries from leftovers by trying for that lock.
// Registering, unregistering and removing stale files also go through the directory's .lock file.
// sRegistrationLock guards sEntryFd between threads and is taken before .lock. The registry
// functions use neither lock and write through replace_file.
constexpr const char* kEntryHeader = "overhear-roster 1";
constexpr size_t kMaxEntrySize = 64 * 1024;

std::mutex sRegistrationLock;
// The open entry file of this process, or -1 when it is not registered. It must stay open while
// registered, since closing it gives up the process's hold on the flock.
int sEntryFd = -1;

// Closes the descriptor on every way out of a function. It must not be copied, or both copies
// would close the same descriptor.
struct held_file {
	int fd = -1;
	~held_file()
	{
		if (fd >= 0)
			close(fd);
	}
};

// Values are written unescaped, one to a line, which works because roster_register refuses
// newlines. The messenger's team and incarnation are left out; parse_entry takes them from the
// entry's own.
std::string format_entry(const roster_entry& entry)
{
	std::string text = kEntryHeader;
	text += "\nsignature " + entry.signature;
	text += "\nteam " + std::to_string(entry.team);
	text += "\nincarnation " + std::to_string(entry.incarnation);
	text += "\nthread " + std::to_string(entry.thread);
	text += "\nport " + std::to_string(entry.messenger.port);
	text += "\ntoken " + std::to_string(entry.messenger.token);
	text += "\nflags " + std::to_string(entry.flags);
	text += "\nexecutable " + entry.executable + "\n";
	return text;
}

bool parse_number(const std::string& text, int64 low, int64 high, int64* value)
{
	if (text.empty())
		return false;
	// strtoll leaves errno alone on success, so an old error would otherwise look like an
	// overflow.
	errno = 0;
	char* end;
	long long parsed = strtoll(text.c_str(), &end, 10);
	if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
		return false;
	*value = parsed;
	return true;
}

// Lines without a space and unknown keys are skipped, and the last of a repeated key wins. The
// caller's entry is written only when everything has passed.
status_t parse_entry(const std::string& text, roster_entry* entry)
{
	if (text.compare(0, strlen(kEntryHeader), kEntryHeader) != 0)
		return B_BAD_DATA;
	roster_entry parsed;
	bool haveIncarnation = false;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(start, end - start);
		start = end + 1;
		size_t space = line.find(' ');
		if (space == std::string::npos)
			continue;
		std::string key = line.substr(0, space);
		// Split at the first space only, so "executable /opt/My App/run" keeps the whole path as
		// its value.
		std::string value = line.substr(space + 1);
		int64 number = 0;
		if (key == "signature")
			parsed.signature = value;
		else if (key == "executable")
			parsed.executable = value;
		else if (key == "incarnation") {
			// Parsed here because an incarnation uses the full unsigned 64-bit range, which
			// parse_number cannot return.
			errno = 0;
			char* stop;
			unsigned long long mark = strtoull(value.c_str(), &stop, 10);
			if (errno != 0 || *stop != '\0' || value.empty())
				return B_BAD_DATA;
			parsed.incarnation = mark;
			haveIncarnation = true;
		} else if (key == "team" || key == "thread" || key == "port" || key == "token") {
			if (!parse_number(value, INT32_MIN, INT32_MAX, &number))
				return B_BAD_DATA;
			if (key == "team")
				parsed.team = static_cast<team_id>(number);
			else if (key == "thread")
				parsed.thread = static_cast<thread_id>(number);
			else if (key == "port")
				parsed.messenger.port = static_cast<port_id>(number);
			else
				parsed.messenger.token = static_cast<int32>(number);
		} else if (key == "flags") {
			if (!parse_number(value, 0, UINT32_MAX, &number))
				return B_BAD_DATA;
			parsed.flags = static_cast<uint32>(number);
		}
	}
	// Only these three are required; other missing fields keep the defaults of roster_entry.
	if (parsed.signature.empty() || parsed.team <= 0 || !haveIncarnation)
		return B_BAD_DATA;
	parsed.messenger.team = parsed.team;
	parsed.messenger.incarnation = parsed.incarnation;
	*entry = std::move(parsed);
	return B_OK;
}

// Accepts a positive team id followed by ".app": "123.app" gives 123, while "0.app", ".lock" and
// the temporary ".123.tmp" are refused.
bool is_entry_name(const char* name, team_id* team)
{
	const char* dot = strrchr(name, '.');
	if (dot == nullptr || strcmp(dot, ".app") != 0 || dot == name)
		return false;
	int64 number;
	if (!parse_number(std::string(name, dot - name), 1, INT32_MAX, &number))
		return false;
	*team = static_cast<team_id>(number);
	return true;
}

// Only stale lets a file be removed. Unreadable leaves it in place, since nothing proves that its
// owner has gone.
enum class entry_state { live, stale, unreadable };

// Reads one entry file: live (held by its process), stale (nobody holds it)
// or unreadable (gone meanwhile, or not an entry).
entry_state read_entry(const std::string& path, roster_entry* entry, struct timespec* registered)
{
	held_file file;
	file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
	if (file.fd < 0)
		return entry_state::unreadable;
	// Getting the lock means that no process holds the entry exclusively. A shared lock is asked
	// for so that two scans at once do not take each other for the owner.
	if (flock(file.fd, LOCK_SH | LOCK_NB) == 0)
		return entry_state::stale;
	// Only this error proves that someone holds the lock; others say nothing about the owner.
	if (errno != EWOULDBLOCK)
		return entry_state::unreadable;
	struct stat info;
	std::string text;
	if (fstat(file.fd, &info) != 0 || read_all(file.fd, kMaxEntrySize, &text) != B_OK
		|| parse_entry(text, entry) != B_OK)
		return entry_state::unreadable;
	// A lock can outlive its process in a child that inherited it; the
	// incarnation tells (rule 2).
	if (incarnation_of(entry->team) != entry->incarnation)
		return entry_state::stale;
	*registered = info.st_mtim;
	return entry_state::live;
}

// Scans the directory. With the directory lock held (cleanUp), stale
// entries are removed; otherwise their names are returned.
status_t scan_entries(const std::string& directory, bool cleanUp, std::vector<roster_entry>* live,
	std::vector<std::string>* stale)
{
	DIR* dir = opendir(directory.c_str());
	if (dir == nullptr)
		return status_from_errno(errno);
	std::vector<std::pair<std::pair<int64, long>, roster_entry>> found;
	while (dirent* item = readdir(dir)) {
		team_id team;
		if (!is_entry_name(item->d_name, &team))
			continue;
		std::string path = directory + "/" + item->d_name;
		roster_entry entry;
		struct timespec registered = {};
		switch (read_entry(path, &entry, &registered)) {
			case entry_state::live:
				// A file whose content names another team, such as 12.app holding team 34, is left
				// out but not removed.
				if (entry.team == team) {
					found.push_back({{static_cast<int64>(registered.tv_sec), registered.tv_nsec},
						std::move(entry)});
				}
				break;
			case entry_state::stale:
				// Removing is left to callers that hold the directory lock, because without it the
				// same id could register a new file between the check and the unlink.
				if (cleanUp)
					unlink(path.c_str());
				else if (stale != nullptr)
					stale->push_back(path);
				break;
			case entry_state::unreadable:
				break;
		}
	}
	closedir(dir);
	// Oldest registration first, by the file's modification time in seconds and then nanoseconds;
	// equal times are ordered by team id.
	std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
		return a.first < b.first || (a.first == b.first && a.second.team < b.second.team);
	});
	live->clear();
	for (auto& item : found)
		live->push_back(std::move(item.second));
	return B_OK;
}

// Turns a signature into a single file name. Lower case matches the case-blind same_signature, and
// other bytes become % and two hex digits: "application/x-vnd.Foo" gives
// "application%2fx-vnd.foo". A literal % becomes %25, so it cannot be mistaken for an escape.
std::string registry_key(const char* signature)
{
	static const char kHex[] = "0123456789abcdef";
	std::string key;
	for (const char* c = signature; *c != '\0'; c++) {
		// The inner cast matters: tolower is undefined for the negative values a plain char may
		// hold.
		unsigned char byte = static_cast<unsigned char>(tolower(static_cast<unsigned char>(*c)));
		if (isalnum(byte) || byte == '.' || byte == '-' || byte == '_' || byte == '+')
			key += static_cast<char>(byte);
		else {
			key += '%';
			key += kHex[byte >> 4];
			key += kHex[byte & 0xf];
		}
	}
	return key;
}

// Creates each missing level in turn: "/a/b" makes "/a" and then "/a/b". The search starts at 1 to
// pass the leading slash. Directories that already exist keep their mode.
status_t make_private_directories(const std::string& path)
{
	size_t at = 1;
	while (at <= path.size()) {
		size_t slash = path.find('/', at);
		if (slash == std::string::npos)
			slash = path.size();
		std::string part = path.substr(0, slash);
		if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
			return status_from_errno(errno);
		at = slash + 1;
	}
	return B_OK;
}

} // namespace

bool same_signature(const char* a, const char* b)
{
	// A null matches nothing, not even another null.
	return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

// With exclusive set, a live entry of another team with the same signature stops the registration
// with B_ALREADY_RUNNING and is copied to running if that is given. Registering again replaces the
// team's earlier entry.
status_t roster_register(const roster_entry& entry, bool exclusive, roster_entry* running)
{
	// A newline would end the value early and let the rest be read as further keys.
	if (entry.signature.empty() || entry.signature.find('\n') != std::string::npos
		|| entry.executable.find('\n') != std::string::npos)
		return B_BAD_VALUE;
	std::string directory;
	status_t status = machine_subdirectory(kRosterDirectory, &directory);
	if (status != B_OK)
		return status;

	std::lock_guard<std::mutex> guard(sRegistrationLock);
	FileLock lock;
	status = lock.Lock(directory + "/.lock");
	if (status != B_OK)
		return status;
	if (exclusive) {
		std::vector<roster_entry> live;
		status = scan_entries(directory, true, &live, nullptr);
		if (status != B_OK)
			return status;
		for (const roster_entry& other : live) {
			// The team's own earlier entry does not count as a rival.
			if (other.team != entry.team && same_signature(other.signature.c_str(), entry.signature.c_str())) {
				if (running != nullptr)
					*running = other;
				return B_ALREADY_RUNNING;
			}
		}
	}

	// The file is locked before it gets its real name, so it is never seen
	// unlocked while its process lives (rule 1).
	std::string temporary = directory + "/." + std::to_string(entry.team) + ".tmp";
	// Truncating discards what an interrupted attempt left behind. Scans pass over this name
	// because it does not end in ".app".
	int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (fd < 0)
		return status_from_errno(errno);
	std::string text = format_entry(entry);
	// The flock belongs to the open file, not to its name, so it survives the rename, which
	// replaces any earlier entry in one step.
	if (flock(fd, LOCK_EX | LOCK_NB) != 0 || write_all(fd, text.data(), text.size()) != B_OK
		|| rename(temporary.c_str(), (directory + "/" + std::to_string(entry.team) + ".app").c_str()) != 0) {
		// Saved first, as close and unlink may overwrite errno.
		int error = errno;
		close(fd);
		unlink(temporary.c_str());
		return status_from_errno(error);
	}
	// The earlier entry file lost its name in the rename, so its descriptor can go now.
	if (sEntryFd >= 0)
		close(sEntryFd);
	sEntryFd = fd;
	return B_OK;
}

void roster_unregister()
{
	std::string directory;
	if (machine_subdirectory(kRosterDirectory, &directory) != B_OK)
		return;
	std::lock_guard<std::mutex> guard(sRegistrationLock);
	if (sEntryFd < 0)
		return;
	FileLock lock;
	lock.Lock(directory + "/.lock");
	// The name goes before the descriptor closes, so a scan does not meet the entry unlocked.
	unlink((directory + "/" + std::to_string(getpid()) + ".app").c_str());
	close(sEntryFd);
	sEntryFd = -1;
}

// Scans without the directory lock and takes it only when there are stale files to remove. The
// returned list is that of the first scan.
status_t roster_entries(std::vector<roster_entry>* entries)
{
	std::string directory;
	status_t status = machine_subdirectory(kRosterDirectory, &directory);
	if (status != B_OK)
		return status;
	std::vector<std::string> stale;
	status = scan_entries(directory, false, entries, &stale);
	if (status != B_OK || stale.empty())
		return status;
	FileLock lock;
	lock.Lock(directory + "/.lock");
	for (const std::string& path : stale) {
		roster_entry ignored;
		struct timespec when;
		// Checked again under the lock: the id may have registered anew.
		if (read_entry(path, &ignored, &when) == entry_state::stale)
			unlink(path.c_str());
	}
	return B_OK;
}

// A null signature or a negative team matches anything, but not both at once. If several entries
// match, the one registered earliest wins, because the list is sorted that way.
status_t roster_find(const char* signature, team_id team, roster_entry* entry)
{
	if (signature == nullptr && team < 0)
		return B_BAD_VALUE;
	std::vector<roster_entry> live;
	status_t status = roster_entries(&live);
	if (status != B_OK)
		return status;
	for (roster_entry& candidate : live) {
		if (signature != nullptr && !same_signature(candidate.signature.c_str(), signature))
			continue;
		if (team >= 0 && candidate.team != team)
			continue;
		*entry = std::move(candidate);
		return B_OK;
	}
	return B_NAME_NOT_FOUND;
}

// Only builds the path and creates nothing. A relative or empty XDG_DATA_HOME is passed over: with
// HOME=/home/u the result is /home/u/.local/share/overhear/registry.
status_t registry_directory(std::string* path)
{
	std::string base;
	if (const char* data = getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
		base = data;
	else if (const char* home = getenv("HOME"); home != nullptr && home[0] == '/')
		base = std::string(home) + "/.local/share";
	else
		return B_ENTRY_NOT_FOUND;
	*path = base + "/overhear/registry";
	return B_OK;
}

status_t registry_set(const char* signature, const char* executable)
{
	if (signature == nullptr || signature[0] == '\0' || executable == nullptr || executable[0] != '/'
		|| strchr(executable, '\n') != nullptr)
		return B_BAD_VALUE;
	std::string directory;
	status_t status = registry_directory(&directory);
	if (status == B_OK)
		status = make_private_directories(directory);
	if (status != B_OK)
		return status;
	std::string key = registry_key(signature);
	std::string current;
	// An unchanged value is not written again. Any failure to read the old one, including a
	// malformed file, leads on to writing a new one.
	if (registry_get(signature, &current) == B_OK && current == executable)
		return B_OK;
	std::string text = std::string(executable) + "\n";
	return replace_file(directory, key, text.data(), text.size());
}

status_t registry_get(const char* signature, std::string* executable)
{
	if (signature == nullptr || signature[0] == '\0')
		return B_BAD_VALUE;
	std::string directory;
	status_t status = registry_directory(&directory);
	if (status != B_OK)
		return status;
	held_file file;
	file.fd = open((directory + "/" + registry_key(signature)).c_str(), O_RDONLY | O_CLOEXEC);
	// A missing file means that the signature was never registered, which callers can tell from a
	// real read error.
	if (file.fd < 0)
		return errno == ENOENT ? B_NAME_NOT_FOUND : status_from_errno(errno);
	std::string text;
	status = read_all(file.fd, 4096, &text);
	if (status != B_OK)
		return status;
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
	// Holds the file to the form registry_set writes, one line with an absolute path. Whether the
	// executable exists is not checked.
	if (text.empty() || text[0] != '/' || text.find('\n') != std::string::npos)
		return B_BAD_DATA;
	*executable = std::move(text);
	return B_OK;
}

} // namespace BPrivate
