// Finding and checking the machine directory on Linux.

#include <private/app/MachineDirectory.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace BPrivate {

namespace {

// Works out where this user's machine directory is, makes it when missing, and accepts it only
// after checking its type, owner and mode. machine_subdirectory first goes through
// machine_directory, then both use verify_directory, which skips paths already in sVerified. That
// list is shared by the process under its lock, while the text of the last failure is kept per
// thread. The check functions also serve callers with looser needs, and report through *why
// instead of sError.
thread_local std::string sError;

// Directories that passed their check in this process, by full path.
std::mutex sVerifiedLock;
std::vector<std::string> sVerified;

bool is_verified(const std::string& path)
{
	std::lock_guard<std::mutex> guard(sVerifiedLock);
	for (const std::string& verified : sVerified) {
		if (verified == path)
			return true;
	}
	return false;
}

// The check runs outside the lock, so two threads may both pass the same path; looking again here
// keeps it in the list once.
void remember_verified(const std::string& path)
{
	std::lock_guard<std::mutex> guard(sVerifiedLock);
	for (const std::string& verified : sVerified) {
		if (verified == path)
			return;
	}
	sVerified.push_back(path);
}

status_t fail(status_t status, std::string why)
{
	sError = std::move(why);
	return status;
}

// A configured value is returned even when relative, and machine_directory then refuses it; a
// relative XDG_RUNTIME_DIR is merely passed over. The last choice carries the effective user id,
// the one check_owner compares with.
std::string default_location()
{
	if (const char* configured = getenv(kMachineDirectoryVariable);
		configured != nullptr && configured[0] != '\0')
		return configured;
	if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
		return std::string(runtime) + "/overhear";
	return "/tmp/overhear-" + std::to_string(geteuid());
}

// Makes the directory unless it exists. Missing parents are made too, all
// private to the user; an existing entry is left for the checks to judge.
status_t make_directory(const std::string& path, std::string* why)
{
	if (mkdir(path.c_str(), 0700) == 0) {
		// The umask may have taken more than group and other bits.
		chmod(path.c_str(), 0700);
		return B_OK;
	}
	int error = errno;
	if (error == EEXIST)
		return B_OK;
	// A parent is missing. For /a/b/c this makes /a/b first, by the same steps, then tries /a/b/c
	// again; the recursion ends at a path directly under the root.
	if (error == ENOENT) {
		size_t slash = path.find_last_of('/');
		if (slash != std::string::npos && slash > 0) {
			status_t status = make_directory(path.substr(0, slash), why);
			if (status != B_OK)
				return status;
			if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
				chmod(path.c_str(), 0700);
				return B_OK;
			}
			error = errno;
		}
	}
	*why = "cannot create " + path + ": " + strerror(error);
	return status_from_errno(error);
}

std::string mode_text(mode_t mode)
{
	char text[8];
	// The mask drops the file type bits, so 040755 is shown as 0755.
	snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
	return text;
}

// The owner check both kinds of directory share.
status_t check_owner(const char* path, const struct stat& info, bool rootMayOwn, std::string* why)
{
	if (info.st_uid == geteuid() || (rootMayOwn && info.st_uid == 0))
		return B_OK;
	*why = std::string(path) + " belongs to user " + std::to_string(info.st_uid) + ", not to user "
		+ std::to_string(geteuid());
	return B_PERMISSION_DENIED;
}

} // namespace

status_t check_private_directory(const char* path, std::string* why)
{
	struct stat info;
	// lstat looks at the link itself; stat would report its target and the next test could never
	// match.
	if (lstat(path, &info) != 0) {
		int error = errno;
		*why = std::string(path) + ": " + strerror(error);
		return status_from_errno(error);
	}
	if (S_ISLNK(info.st_mode)) {
		*why = std::string(path)
			+ " is a symbolic link; the machine directory must be a real directory";
		return B_PERMISSION_DENIED;
	}
	if (!S_ISDIR(info.st_mode)) {
		*why = std::string(path) + " is not a directory";
		return B_NOT_A_DIRECTORY;
	}
	if (status_t status = check_owner(path, info, false, why); status != B_OK)
		return status;
	// No bit for group or others may be set, not even for reading: 0750 leaves 050 and is refused.
	if ((info.st_mode & 077) != 0) {
		*why = std::string(path) + " is open to other users (mode " + mode_text(info.st_mode)
			+ "); it must be 0700";
		return B_PERMISSION_DENIED;
	}
	return B_OK;
}

status_t check_trusted_directory(const char* path, bool rootMayOwn, std::string* why)
{
	struct stat info;
	// Unlike check_private_directory, this follows a symbolic link and judges the directory it
	// leads to.
	if (stat(path, &info) != 0) {
		int error = errno;
		*why = std::string(path) + ": " + strerror(error);
		return status_from_errno(error);
	}
	if (!S_ISDIR(info.st_mode)) {
		*why = std::string(path) + " is not a directory";
		return B_NOT_A_DIRECTORY;
	}
	if (status_t status = check_owner(path, info, rootMayOwn, why); status != B_OK)
		return status;
	// Only writing by others matters here: 0755 passes, 0775 leaves 020 and is refused.
	if ((info.st_mode & 022) != 0) {
		*why = std::string(path) + " can be written by other users (mode " + mode_text(info.st_mode)
			+ ")";
		return B_PERMISSION_DENIED;
	}
	return B_OK;
}

status_t check_own_node(const char* path, bool directory, std::string* why)
{
	struct stat info;
	if (lstat(path, &info) != 0) {
		int error = errno;
		*why = std::string(path) + ": " + strerror(error);
		return status_from_errno(error);
	}
	if (S_ISLNK(info.st_mode)) {
		// Whoever owns the link can point it elsewhere at any time.
		if (info.st_uid != geteuid()) {
			*why = std::string(path) + " is a symbolic link that belongs to user "
				+ std::to_string(info.st_uid) + ", not to user " + std::to_string(geteuid());
			return B_PERMISSION_DENIED;
		}
		// The user's own link is accepted, but info now describes its target, so the type, owner
		// and mode checks apply to that.
		if (stat(path, &info) != 0) {
			int error = errno;
			*why = std::string(path) + ": " + strerror(error);
			return status_from_errno(error);
		}
	}
	return check_own_status(path, info, directory, why);
}

// Takes a status already read, so a caller can pass the fstat of an open file and judge the very
// node it will read.
status_t check_own_status(const char* path, const struct stat& info, bool directory,
	std::string* why)
{
	if (directory && !S_ISDIR(info.st_mode)) {
		*why = std::string(path) + " is not a directory";
		return B_NOT_A_DIRECTORY;
	}
	if (!directory && !S_ISREG(info.st_mode)) {
		*why = std::string(path) + " is not a regular file";
		return B_BAD_TYPE;
	}
	if (status_t status = check_owner(path, info, false, why); status != B_OK)
		return status;
	if ((info.st_mode & 022) != 0) {
		*why = std::string(path) + " can be written by other users (mode " + mode_text(info.st_mode)
			+ ")";
		return B_PERMISSION_DENIED;
	}
	return B_OK;
}

namespace {

// Checks `location` unless it passed before, and makes it first when it is
// missing (with its parents when `withParents`). Checking first costs one
// system call less than making first when, as mostly, it exists.
status_t verify_directory(const std::string& location, bool withParents)
{
	if (is_verified(location))
		return B_OK;
	std::string why;
	status_t status = check_private_directory(location.c_str(), &why);
	// Only a missing directory is made; one that exists but fails its check is refused as it
	// stands.
	if (status == B_ENTRY_NOT_FOUND) {
		if (withParents)
			status = make_directory(location, &why);
		else if (mkdir(location.c_str(), 0700) == 0 || errno == EEXIST)
			status = B_OK;
		else {
			int error = errno;
			status = status_from_errno(error);
			why = "cannot create " + location + ": " + strerror(error);
		}
		// Making also succeeds when something already has that name, perhaps put there meanwhile
		// by another process, so the result must pass the same check.
		if (status == B_OK)
			status = check_private_directory(location.c_str(), &why);
	}
	if (status != B_OK)
		return fail(status, "machine directory refused: " + why);
	// Only a pass is remembered; a refused directory is checked afresh on the next call.
	remember_verified(location);
	return B_OK;
}

} // namespace

status_t machine_directory(std::string* path)
{
	if (path == nullptr)
		return fail(B_BAD_VALUE, "no place for the path");
	std::string location = default_location();
	if (location.empty() || location[0] != '/')
		return fail(B_BAD_VALUE, "machine directory \"" + location + "\" is not an absolute path");
	// One spelling per directory keeps the exact comparison in is_verified working: /run/x//
	// becomes /run/x, while / alone stays.
	while (location.size() > 1 && location.back() == '/')
		location.pop_back();

	status_t status = verify_directory(location, true);
	if (status != B_OK)
		return status;
	*path = std::move(location);
	sError.clear();
	return B_OK;
}

status_t machine_subdirectory(const char* name, std::string* path)
{
	if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr || path == nullptr)
		return fail(B_BAD_VALUE, "bad machine subdirectory name");
	std::string base;
	// A failure here has already set the error text. After a success the parent exists, so
	// verify_directory need not make parents.
	status_t status = machine_directory(&base);
	if (status != B_OK)
		return status;
	std::string location = base + "/" + name;
	status = verify_directory(location, false);
	if (status != B_OK)
		return status;
	*path = std::move(location);
	sError.clear();
	return B_OK;
}

// The next request for each directory checks it again, and makes it again if it has gone.
void forget_machine_directory()
{
	std::lock_guard<std::mutex> guard(sVerifiedLock);
	sVerified.clear();
}

const char* machine_directory_error()
{
	// Points into the calling thread's own string, so it holds only until that thread's next call
	// here changes the text; it is empty after a success.
	return sError.c_str();
}

} // namespace BPrivate
