// The roster's entry files (flock-held) and the registry, on Linux.

#include <private/app/RosterPrivate.h>

#include "Files.h"
#include "Process.h"

#include <private/app/MachineDirectory.h>
#include <private/app/Team.h>
#include <private/storage/StoragePrivate.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {

namespace {

constexpr const char* kEntryHeader = "overhear-roster 1";
constexpr size_t kMaxEntrySize = 64 * 1024;
constexpr size_t kMaxRegistrySize = 4096;

std::mutex sRegistrationLock;
// This process's own entry: held open, and so locked, while it is registered.
int sEntryFd = -1;
std::string sEntryPath;
// The entry's second name, its launch claim, when it has one (rule 3).
std::string sClaimPath;
team_id sEntryTeam = -1;

char ascii_lower(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct held_file {
	int fd = -1;
	~held_file()
	{
		if (fd >= 0)
			close(fd);
	}
};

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
	errno = 0;
	char* end;
	long long parsed = strtoll(text.c_str(), &end, 10);
	if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
		return false;
	*value = parsed;
	return true;
}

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
		std::string value = line.substr(space + 1);
		int64 number = 0;
		if (key == "signature")
			parsed.signature = value;
		else if (key == "executable")
			parsed.executable = value;
		else if (key == "incarnation") {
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
	if (parsed.signature.empty() || parsed.team <= 0 || !haveIncarnation)
		return B_BAD_DATA;
	parsed.messenger.team = parsed.team;
	parsed.messenger.incarnation = parsed.incarnation;
	*entry = std::move(parsed);
	return B_OK;
}

// The key of a signature in entry names: FNV-1a over the signature in
// lower case, so every letter case of one signature has one key. Keys of
// different signatures may collide; readers compare the signature inside.
uint64 signature_key(const char* signature)
{
	uint64 hash = 14695981039346656037ull;
	for (const char* c = signature; *c != '\0'; c++)
		hash = (hash ^ static_cast<unsigned char>(ascii_lower(*c))) * 1099511628211ull;
	return hash;
}

constexpr size_t kKeyDigits = 16;
constexpr const char* kEntrySuffix = ".app";

std::string entry_name(uint64 key, team_id team)
{
	char name[64];
	snprintf(name, sizeof(name), "%016llx-%d%s", static_cast<unsigned long long>(key),
		static_cast<int>(team), kEntrySuffix);
	return name;
}

// "<key>-<pid>.app", the key in 16 lower-case hex digits.
bool parse_entry_name(const char* name, uint64* key, team_id* team)
{
	size_t length = strlen(name);
	size_t suffix = strlen(kEntrySuffix);
	if (length < kKeyDigits + 2 + suffix || name[kKeyDigits] != '-'
		|| strcmp(name + length - suffix, kEntrySuffix) != 0)
		return false;
	uint64 parsed = 0;
	for (size_t i = 0; i < kKeyDigits; i++) {
		char c = name[i];
		int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
		if (digit < 0)
			return false;
		parsed = parsed << 4 | static_cast<uint64>(digit);
	}
	int64 number;
	std::string digits(name + kKeyDigits + 1, length - kKeyDigits - 1 - suffix);
	if (digits[0] < '1' || digits[0] > '9' || !parse_number(digits, 1, INT32_MAX, &number))
		return false;
	*key = parsed;
	*team = static_cast<team_id>(number);
	return true;
}

enum class entry_state { live, stale, unreadable };

// Reads one entry file: live (held by its process), stale (nobody holds it)
// or unreadable (gone meanwhile, or not an entry).
entry_state read_entry(int directoryFd, const char* name, roster_entry* entry,
	struct timespec* registered)
{
	held_file file;
	file.fd = openat(directoryFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
	if (file.fd < 0)
		return entry_state::unreadable;
	if (flock(file.fd, LOCK_SH | LOCK_NB) == 0)
		return entry_state::stale;
	if (errno != EWOULDBLOCK)
		return entry_state::unreadable;
	struct stat info;
	std::string text;
	if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)
		|| read_regular_file(file.fd, static_cast<size_t>(info.st_size), kMaxEntrySize, &text)
			!= B_OK
		|| parse_entry(text, entry) != B_OK)
		return entry_state::unreadable;
	// A lock can outlive its process in a child that inherited it; the
	// incarnation tells (rule 2). This process knows its own.
	uint64 incarnation =
		entry->team == current_team() ? current_incarnation() : incarnation_of(entry->team);
	if (incarnation != entry->incarnation)
		return entry_state::stale;
	*registered = info.st_mtim;
	return entry_state::live;
}

// Which entries a scan reads: those of one signature and/or one team, or all.
struct entry_filter {
	const char* signature = nullptr;
	team_id team = -1;
};

// Calls `visit` with the name of every item in the open directory.
template <typename Visit> status_t for_each_name(int directoryFd, Visit&& visit)
{
	alignas(8) char buffer[16 * 1024];
	for (;;) {
		ssize_t got = getdents64(directoryFd, buffer, sizeof(buffer));
		if (got < 0) {
			if (errno == EINTR)
				continue;
			return status_from_errno(errno);
		}
		if (got == 0)
			return B_OK;
		for (ssize_t at = 0; at < got;) {
			const dirent64* item = reinterpret_cast<const dirent64*>(buffer + at);
			visit(item->d_name);
			at += item->d_reclen;
		}
	}
}

status_t open_directory(const std::string& directory, held_file* file)
{
	file->fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	return file->fd < 0 ? status_from_errno(errno) : B_OK;
}

// Whether an entry's name (its key and team) lets it through the filter.
bool name_lets_through(const entry_filter& filter, uint64 filterKey, uint64 key, team_id team)
{
	return (filter.signature == nullptr || key == filterKey)
		&& (filter.team < 0 || team == filter.team);
}

// Whether a live entry read from a file so named answers the filter: keys
// collide, so the signature inside decides.
bool entry_lets_through(const entry_filter& filter, const roster_entry& entry, team_id team)
{
	return entry.team == team
		&& (filter.signature == nullptr
			|| same_signature(entry.signature.c_str(), filter.signature));
}

// Reads the entries the filter lets through, whose names alone tell their
// key and team, so entries of other signatures are never opened. Returns
// the live ones, oldest first, and the names of the stale ones.
// B_ENTRY_NOT_FOUND only when the directory itself is missing.
status_t scan_entries(int directoryFd, const entry_filter& filter, std::vector<roster_entry>* live,
	std::vector<std::string>* stale)
{
	uint64 key = filter.signature != nullptr ? signature_key(filter.signature) : 0;
	std::vector<std::pair<std::pair<int64, long>, roster_entry>> found;
	status_t status = for_each_name(directoryFd, [&](const char* name) {
		uint64 nameKey;
		team_id team;
		if (!parse_entry_name(name, &nameKey, &team)
			|| !name_lets_through(filter, key, nameKey, team))
			return;
		roster_entry entry;
		struct timespec registered = {};
		switch (read_entry(directoryFd, name, &entry, &registered)) {
			case entry_state::live:
				if (entry_lets_through(filter, entry, team)) {
					found.push_back({{static_cast<int64>(registered.tv_sec), registered.tv_nsec},
						std::move(entry)});
				}
				break;
			case entry_state::stale:
				stale->push_back(name);
				break;
			case entry_state::unreadable:
				break;
		}
	});
	if (status != B_OK)
		return status;
	std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
		return a.first < b.first || (a.first == b.first && a.second.team < b.second.team);
	});
	live->clear();
	for (auto& item : found)
		live->push_back(std::move(item.second));
	return B_OK;
}

// Removes the stale entries a scan met, under the directory lock, after
// checking again: the id may have registered anew meanwhile.
void remove_stale(const std::string& directory, int directoryFd,
	const std::vector<std::string>& stale)
{
	FileLock lock;
	if (lock.Lock(directory + "/.lock") != B_OK)
		return;
	for (const std::string& name : stale) {
		roster_entry ignored;
		struct timespec when;
		if (read_entry(directoryFd, name.c_str(), &ignored, &when) == entry_state::stale)
			unlinkat(directoryFd, name.c_str(), 0);
	}
}

// The roster's entries as last read, kept in a process that asked for it
// (roster_keep_answers) while they stay exact. inotify names every entry
// made, replaced, rewritten or removed in the roster directory, and only
// those are read again, when a look-up needs them; a pidfd per live entry
// tells when its process ends, which leaves its file in place. A look-up
// whose entries did not change costs one poll instead of reading the
// directory, the entries and /proc.
// Used under its own lock, from any thread of the process that keeps it.
class KeptAnswers {
public:
	// B_UNSUPPORTED when the directory cannot be watched: read it afresh.
	status_t Find(const std::string& directory, const entry_filter& filter,
		std::vector<roster_entry>* entries)
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fChanges < 0 || directory != fDirectory) {
			if (status_t status = _List(directory); status != B_OK)
				return status;
		}
		uint64 filterKey = filter.signature != nullptr ? signature_key(filter.signature) : 0;
		_TakeChanges(filter, filterKey);
		if (fChanges < 0)
			return B_UNSUPPORTED;

		std::vector<std::string> stale;
		std::vector<kept_entry*> found;
		for (auto& [name, kept] : fNames) {
			if (!name_lets_through(filter, filterKey, kept.key, kept.team))
				continue;
			if (kept.state == kept_state::unread)
				_ReadEntry(name, &kept, &stale);
			if (kept.state == kept_state::live && entry_lets_through(filter, kept.entry, kept.team))
				found.push_back(&kept);
		}
		if (!stale.empty())
			remove_stale(directory, fDirectoryFd, stale);
		std::stable_sort(found.begin(), found.end(), [](const auto* a, const auto* b) {
			return a->registered < b->registered
				|| (a->registered == b->registered && a->entry.team < b->entry.team);
		});
		entries->clear();
		for (kept_entry* kept : found) {
			entries->push_back(kept->entry);
			// Nothing would tell when its process ends.
			if (kept->pidfd < 0)
				kept->state = kept_state::unread;
		}
		return B_OK;
	}

private:
	enum class kept_state { unread, live, unreadable };
	struct kept_entry {
		uint64 key = 0; // key and team from the file name
		team_id team = -1;
		kept_state state = kept_state::unread;
		roster_entry entry;
		std::pair<int64, long> registered;
		int pidfd = -1; // live entries only
	};

	static constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
		| IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

	// Watches the directory, then lists it, so no change is missed.
	status_t _List(const std::string& directory)
	{
		_Forget();
		held_file dir;
		status_t status = open_directory(directory, &dir);
		if (status != B_OK)
			return status;
		int changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		if (changes < 0 || inotify_add_watch(changes, directory.c_str(), kChanges) < 0) {
			if (changes >= 0)
				close(changes);
			return B_UNSUPPORTED;
		}
		status = for_each_name(dir.fd, [&](const char* name) { _Mark(name); });
		if (status != B_OK) {
			close(changes);
			_Forget();
			return status;
		}
		fChanges = changes;
		fDirectoryFd = dir.fd;
		dir.fd = -1;
		fDirectory = directory;
		return B_OK;
	}

	// Marks a name to be read again, when it is an entry's.
	void _Mark(const char* name)
	{
		uint64 key;
		team_id team;
		if (!parse_entry_name(name, &key, &team))
			return;
		kept_entry& kept = fNames[name];
		_Release(&kept);
		kept = kept_entry();
		kept.key = key;
		kept.team = team;
	}

	// Applies what inotify reports, and marks the live entries the filter
	// lets through whose process has ended.
	void _TakeChanges(const entry_filter& filter, uint64 filterKey)
	{
		std::vector<struct pollfd> fds{{fChanges, POLLIN, 0}};
		std::vector<kept_entry*> watched;
		for (auto& [name, kept] : fNames) {
			if (kept.pidfd >= 0 && name_lets_through(filter, filterKey, kept.key, kept.team)) {
				fds.push_back({kept.pidfd, POLLIN, 0});
				watched.push_back(&kept);
			}
		}
		if (poll(fds.data(), fds.size(), 0) <= 0)
			return;
		for (size_t i = 0; i < watched.size(); i++) {
			if (fds[i + 1].revents != 0) {
				_Release(watched[i]);
				watched[i]->state = kept_state::unread;
			}
		}
		if (fds[0].revents != 0)
			_ReadChanges();
	}

	void _ReadChanges()
	{
		alignas(struct inotify_event) char buffer[16 * 1024];
		for (;;) {
			ssize_t got = read(fChanges, buffer, sizeof(buffer));
			if (got < 0 && errno == EINTR)
				continue;
			if (got <= 0)
				return;
			for (ssize_t at = 0; at < got;) {
				const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
				at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
				if (event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
					// Read everything again on the next look-up.
					_Forget();
					return;
				}
				if (event->len == 0)
					continue;
				if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
					if (auto found = fNames.find(event->name); found != fNames.end()) {
						_Release(&found->second);
						fNames.erase(found);
					}
				} else
					_Mark(event->name);
			}
		}
	}

	// Reads an entry as a scan does; a live one gets a pidfd, checked
	// against the entry's incarnation once open, so it is the process the
	// entry names. One without a pidfd is read again on every look-up.
	void _ReadEntry(const std::string& name, kept_entry* kept, std::vector<std::string>* stale)
	{
		struct timespec registered = {};
		switch (read_entry(fDirectoryFd, name.c_str(), &kept->entry, &registered)) {
			case entry_state::live: {
				kept->registered = {static_cast<int64>(registered.tv_sec), registered.tv_nsec};
				if (open_team_end(kept->entry.team, kept->entry.incarnation, &kept->pidfd)
					== B_BAD_TEAM_ID)
					stale->push_back(name);
				else
					kept->state = kept_state::live;
				break;
			}
			case entry_state::stale:
				stale->push_back(name);
				break;
			case entry_state::unreadable:
				kept->state = kept_state::unreadable;
				break;
		}
	}

	static void _Release(kept_entry* kept)
	{
		if (kept->pidfd >= 0)
			close(kept->pidfd);
		kept->pidfd = -1;
	}

	void _Forget()
	{
		for (auto& [name, kept] : fNames)
			_Release(&kept);
		fNames.clear();
		if (fChanges >= 0)
			close(fChanges);
		if (fDirectoryFd >= 0)
			close(fDirectoryFd);
		fChanges = -1;
		fDirectoryFd = -1;
		fDirectory.clear();
	}

	std::mutex fLock;
	std::string fDirectory;
	int fDirectoryFd = -1;
	int fChanges = -1; // the directory's inotify descriptor
	std::map<std::string, kept_entry> fNames;
};

// Never destroyed, so a look-up during the process's exit still finds it.
KeptAnswers& kept_answers()
{
	static KeptAnswers& answers = *new KeptAnswers;
	return answers;
}
// The team that asked to keep answers; a child forked from it reads afresh
// (the lock may have been held at the fork).
std::atomic<team_id> sKeepingTeam{-1};

// The live entries the filter lets through, oldest first; stale ones met on
// the way are removed.
status_t find_entries(const entry_filter& filter, std::vector<roster_entry>* entries)
{
	return in_machine_subdirectory(kRosterDirectory, [&](const std::string& directory) -> status_t {
		if (sKeepingTeam.load() == current_team()) {
			status_t status = kept_answers().Find(directory, filter, entries);
			if (status != B_UNSUPPORTED)
				return status;
		}
		held_file dir;
		status_t status = open_directory(directory, &dir);
		if (status != B_OK)
			return status;
		std::vector<std::string> stale;
		status = scan_entries(dir.fd, filter, entries, &stale);
		if (status == B_OK && !stale.empty())
			remove_stale(directory, dir.fd, stale);
		return status;
	});
}

std::string registry_key(const char* signature)
{
	static const char kHex[] = "0123456789abcdef";
	std::string key;
	for (const char* c = signature; *c != '\0'; c++) {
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

constexpr const char* kClaimSuffix = ".launch";

// The launch claim of a single- or exclusive-launch signature (rule 3):
// its escaped lower-case form, so signatures whose keys collide never share
// one. One too long for a file name keeps its start and adds its key.
std::string launch_claim_name(const char* signature)
{
	constexpr size_t kLongest = NAME_MAX - 7; // the suffix
	std::string name = registry_key(signature);
	if (name.size() > kLongest) {
		char key[kKeyDigits + 2];
		snprintf(key, sizeof(key), "-%016llx",
			static_cast<unsigned long long>(signature_key(signature)));
		name.resize(kLongest - kKeyDigits - 1);
		name += key;
	}
	return name + kClaimSuffix;
}

// A new entry file in the roster directory, written and locked before it
// has a name (rule 1); link() then gives it names that must not exist yet.
// O_TMPFILE leaves nothing behind when the registrant dies before that;
// where the file system lacks it, a temporary name stands in.
// Thread rule: one thread.
class UnnamedEntry {
public:
	~UnnamedEntry()
	{
		if (!fTemporary.empty())
			unlink(fTemporary.c_str());
		if (fFd >= 0)
			close(fFd);
	}

	status_t Make(const std::string& directory, team_id team, const std::string& text)
	{
		fFd = open(directory.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
		if (fFd >= 0)
			fSource = "/proc/self/fd/" + std::to_string(fFd);
		else if (errno == EOPNOTSUPP || errno == EISDIR) {
			fTemporary = directory + "/." + std::to_string(team) + ".tmp";
			fFd =
				open(fTemporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
			fSource = fTemporary;
		}
		if (fFd < 0)
			return status_from_errno(errno);
		if (flock(fFd, LOCK_EX | LOCK_NB) != 0)
			return status_from_errno(errno);
		return write_all(fFd, text.data(), text.size());
	}

	// Gives the file the name `name` in `directoryFd`, which must not exist.
	bool Link(int directoryFd, const std::string& name) const
	{
		return linkat(AT_FDCWD, fSource.c_str(), directoryFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
	}

	// The open, locked file, for the caller to hold.
	int Release()
	{
		int fd = fFd;
		fFd = -1;
		return fd;
	}

private:
	int fFd = -1;
	std::string fSource;
	std::string fTemporary;
};

// Gives the entry the name `name`, which no other live entry may hold:
// B_OK, or B_FILE_EXISTS with that entry in *holder. A stale one is removed
// (under roster/.lock, rule 1) and this process's own earlier one replaced.
status_t link_exclusively(const std::string& directory, int directoryFd, const UnnamedEntry& file,
	const std::string& name, roster_entry* holder)
{
	for (int attempt = 0; attempt < 8; attempt++) {
		if (file.Link(directoryFd, name))
			return B_OK;
		if (errno != EEXIST)
			return status_from_errno(errno);
		struct timespec registered;
		switch (read_entry(directoryFd, name.c_str(), holder, &registered)) {
			case entry_state::live:
				if (holder->team != current_team())
					return B_FILE_EXISTS;
				unlinkat(directoryFd, name.c_str(), 0);
				break;
			case entry_state::stale:
				remove_stale(directory, directoryFd, {name});
				break;
			case entry_state::unreadable:
				// Gone meanwhile: try again.
				break;
		}
	}
	return B_BUSY;
}

} // namespace

bool same_signature(const char* a, const char* b)
{
	if (a == nullptr || b == nullptr)
		return false;
	for (; *a != '\0' && *b != '\0'; a++, b++) {
		if (ascii_lower(*a) != ascii_lower(*b))
			return false;
	}
	return *a == *b;
}

std::string roster_entry_name(const char* signature, team_id team)
{
	return entry_name(signature_key(signature), team);
}

status_t roster_register(const roster_entry& entry, bool exclusive, roster_entry* running)
{
	if (entry.signature.empty() || entry.signature.find('\n') != std::string::npos
		|| entry.executable.find('\n') != std::string::npos || entry.team <= 0)
		return B_BAD_VALUE;
	std::lock_guard<std::mutex> guard(sRegistrationLock);
	return in_machine_subdirectory(kRosterDirectory, [&](const std::string& directory) -> status_t {
		held_file dir;
		status_t status = open_directory(directory, &dir);
		if (status != B_OK)
			return status;
		UnnamedEntry file;
		status = file.Make(directory, entry.team, format_entry(entry));
		if (status != B_OK)
			return status;

		// Rule 3: the claim first, so a second instance never shows up in
		// the roster, not even for a moment.
		std::string claim;
		if (exclusive) {
			claim = launch_claim_name(entry.signature.c_str());
			roster_entry holder;
			status = link_exclusively(directory, dir.fd, file, claim, &holder);
			if (status == B_FILE_EXISTS) {
				if (!same_signature(holder.signature.c_str(), entry.signature.c_str()))
					return B_NAME_IN_USE;
				if (running != nullptr)
					*running = holder;
				return B_ALREADY_RUNNING;
			}
			if (status != B_OK)
				return status;
		}
		std::string name = roster_entry_name(entry.signature.c_str(), entry.team);
		roster_entry holder;
		status = link_exclusively(directory, dir.fd, file, name, &holder);
		if (status != B_OK) {
			if (!claim.empty())
				unlinkat(dir.fd, claim.c_str(), 0);
			return status == B_FILE_EXISTS ? B_BUSY : status;
		}

		// Registered again under another signature: the old names go.
		std::string path = directory + "/" + name;
		std::string claimPath = claim.empty() ? std::string() : directory + "/" + claim;
		if (!sEntryPath.empty() && sEntryPath != path)
			unlink(sEntryPath.c_str());
		if (!sClaimPath.empty() && sClaimPath != claimPath)
			unlink(sClaimPath.c_str());
		if (sEntryFd >= 0)
			close(sEntryFd);
		sEntryFd = file.Release();
		sEntryPath = path;
		sClaimPath = claimPath;
		sEntryTeam = entry.team;
		return B_OK;
	});
}

void roster_unregister()
{
	std::lock_guard<std::mutex> guard(sRegistrationLock);
	if (sEntryFd < 0)
		return;
	// A forked child holds a copy of its parent's entry, not its own. Only
	// the live owner removes names it holds without roster/.lock: nobody
	// else can have put a file under them (rule 1).
	if (sEntryTeam == current_team()) {
		unlink(sEntryPath.c_str());
		if (!sClaimPath.empty())
			unlink(sClaimPath.c_str());
	}
	close(sEntryFd);
	sEntryFd = -1;
	sEntryPath.clear();
	sClaimPath.clear();
}

void roster_keep_answers()
{
	sKeepingTeam.store(current_team());
}

status_t roster_entries(std::vector<roster_entry>* entries)
{
	return find_entries(entry_filter(), entries);
}

status_t roster_find(const char* signature, team_id team, roster_entry* entry)
{
	if (signature == nullptr && team < 0)
		return B_BAD_VALUE;
	entry_filter filter;
	filter.signature = signature;
	filter.team = team;
	std::vector<roster_entry> live;
	status_t status = find_entries(filter, &live);
	if (status != B_OK)
		return status;
	if (live.empty())
		return B_NAME_NOT_FOUND;
	*entry = std::move(live.front());
	return B_OK;
}

status_t registry_directory(std::string* path)
{
	// Never a shared directory in place of a missing home: another user
	// could plant the executable that a launch would run.
	std::string base;
	if (const char* data = getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
		base = data;
	else if (std::string home = user_home_directory(); !home.empty())
		base = home + "/.local/share";
	else
		return B_ENTRY_NOT_FOUND;
	*path = base + "/overhear/registry";
	return B_OK;
}

namespace {

// Rule 6 (RosterPrivate.h): each refused directory or entry
// is said once in this process, on standard error.
void say_refused_once(const std::string& path, const char* what, const std::string& why)
{
	static std::mutex sLock;
	static std::set<std::string>* sSaid = new std::set<std::string>;
	{
		std::lock_guard<std::mutex> guard(sLock);
		if (!sSaid->insert(path).second)
			return;
	}
	fprintf(stderr, "%s: not using the launch registry %s%s: %s\n", program_invocation_short_name,
		what, path.c_str(), why.c_str());
}

// The registry directory when it may be trusted (rule 6): B_OK,
// B_ENTRY_NOT_FOUND when it is missing, another error when refused (said
// once).
status_t trusted_registry_directory(std::string* directory)
{
	status_t status = registry_directory(directory);
	if (status != B_OK)
		return status;
	std::string why;
	status = check_own_node(directory->c_str(), true, &why);
	if (status != B_OK && status != B_ENTRY_NOT_FOUND) {
		say_refused_once(*directory, "", why);
		return status == B_NOT_A_DIRECTORY ? B_NOT_A_DIRECTORY : B_PERMISSION_DENIED;
	}
	return status;
}

// Reads the entry `key` of a trusted registry directory. A refused entry is
// B_PERMISSION_DENIED, and said once when `speak`.
status_t read_registry_entry(const std::string& directory, const std::string& key, bool speak,
	std::string* executable)
{
	std::string path = directory + "/" + key;
	std::string why;
	status_t status = check_own_node(path.c_str(), false, &why);
	if (status == B_ENTRY_NOT_FOUND)
		return B_NAME_NOT_FOUND;
	held_file file;
	if (status == B_OK) {
		// Checked again on what was opened: the node that is read is the
		// one that passed.
		file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
		struct stat info;
		if (file.fd < 0)
			return errno == ENOENT ? B_NAME_NOT_FOUND : status_from_errno(errno);
		if (fstat(file.fd, &info) != 0)
			return status_from_errno(errno);
		status = check_own_status(path.c_str(), info, false, &why);
	}
	if (status != B_OK) {
		if (speak)
			say_refused_once(path, "entry ", why);
		return B_PERMISSION_DENIED;
	}
	std::string text;
	status = read_regular_file(file.fd, kMaxRegistrySize, kMaxRegistrySize, &text);
	if (status != B_OK)
		return status;
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
	if (text.empty() || text[0] != '/' || text.find('\n') != std::string::npos)
		return B_BAD_DATA;
	*executable = std::move(text);
	return B_OK;
}

} // namespace

status_t registry_set(const char* signature, const char* executable)
{
	if (signature == nullptr || signature[0] == '\0' || executable == nullptr
		|| executable[0] != '/' || strchr(executable, '\n') != nullptr)
		return B_BAD_VALUE;
	// Every start of an application lands here: an entry that is already
	// right costs its checks and one read.
	std::string directory;
	status_t status = trusted_registry_directory(&directory);
	if (status == B_ENTRY_NOT_FOUND) {
		status = make_private_directories(directory);
		if (status == B_OK)
			status = trusted_registry_directory(&directory);
	}
	if (status != B_OK)
		return status;
	std::string key = registry_key(signature);
	// An entry that is not this user's own is replaced by one that is.
	std::string current;
	if (read_registry_entry(directory, key, false, &current) == B_OK && current == executable)
		return B_OK;
	std::string text = std::string(executable) + "\n";
	return replace_file(directory, key, text.data(), text.size());
}

status_t registry_get(const char* signature, std::string* executable)
{
	if (signature == nullptr || signature[0] == '\0')
		return B_BAD_VALUE;
	std::string directory;
	status_t status = trusted_registry_directory(&directory);
	if (status == B_ENTRY_NOT_FOUND)
		return B_NAME_NOT_FOUND;
	if (status != B_OK)
		return status;
	return read_registry_entry(directory, registry_key(signature), true, executable);
}

} // namespace BPrivate
