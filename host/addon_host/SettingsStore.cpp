/*
 * Turns add-on settings messages into files and back, and works out the user's configuration and
 * data directories. Loading and saving share one directory check but treat a directory not made
 * yet differently: loading takes it as nothing saved and succeeds with an empty message, while
 * saving goes on to create it. The directory string is set at construction and not changed by the
 * methods here; while it is empty, neither loading nor saving touches a file.
 */
#include "SettingsStore.h"

#include "HostName.h"

#include <private/app/MachineDirectory.h>
#include <private/storage/StoragePrivate.h>
#include <private/storage/WholeFile.h>
#include <private/support/FileNames.h>
#include <private/support/Files.h>
#include <support/Errors.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace player {

namespace {

std::string escaped_id(const char* id)
{
	return BPrivate::escape_file_name(id, BPrivate::file_name_escaping());
}

const char kNoHomeReason[] = "the user has no home directory ($HOME is unset or empty and the "
							 "password database names none)";

// The resolution is one second, so two calls can give the same text; the numbered names of rule 1
// keep such copies apart.
std::string time_stamp()
{
	time_t now = time(nullptr);
	struct tm local;
	localtime_r(&now, &local);
	char text[32];
	strftime(text, sizeof(text), "%Y%m%dT%H%M%S", &local);
	return text;
}

} // namespace

// Without a home of the user's own there is no private place: a shared
// directory such as /tmp would let another user plant what is loaded.
std::string user_config_directory()
{
	const char* config = getenv("XDG_CONFIG_HOME");
	// A relative or empty value counts as unset, since it would otherwise depend on the working
	// directory.
	if (config != nullptr && config[0] == '/')
		return config;
	std::string home = BPrivate::user_home_directory();
	// An empty home stays empty: with the suffix it would become "/.config", an absolute path at
	// the root, and callers could no longer tell that there is no home.
	return home.empty() ? home : home + "/.config";
}

std::string user_data_directory()
{
	const char* data = getenv("XDG_DATA_HOME");
	if (data != nullptr && data[0] == '/')
		return data;
	std::string home = BPrivate::user_home_directory();
	return home.empty() ? home : home + "/.local/share";
}

SettingsStore::SettingsStore()
{
	std::string config = user_config_directory();
	if (!config.empty())
		fDirectory = config + "/overhear/" + host_name() + "/add-ons";
}

SettingsStore::SettingsStore(std::string directory)
	: fDirectory(std::move(directory))
{
}

std::string SettingsStore::PathFor(const char* id) const
{
	if (fDirectory.empty())
		return fDirectory;
	return fDirectory + "/" + escaped_id(id != nullptr ? id : "") + ".settings";
}

status_t SettingsStore::_CheckDirectory(std::string* why) const
{
	if (fDirectory.empty()) {
		*why = kNoHomeReason;
		// The same status as for a directory not made yet, so Load and Save also test fDirectory
		// to tell the two apart.
		return B_ENTRY_NOT_FOUND;
	}
	return BPrivate::check_trusted_directory(fDirectory.c_str(), false, why);
}

status_t SettingsStore::Load(const char* id, BMessage* settings) const
{
	// Emptied before anything can fail, so that early returns leave no old fields behind.
	settings->MakeEmpty();
	std::string why;
	status_t directoryStatus = _CheckDirectory(&why);
	// No directory yet means nothing was ever saved there, which is a normal first run and not
	// worth a line on standard error.
	if (directoryStatus == B_ENTRY_NOT_FOUND && !fDirectory.empty())
		return B_OK;
	if (directoryStatus != B_OK) {
		fprintf(stderr,
			"%s: not loading the settings of add-on %s: %s; starting it with "
			"its defaults\n",
			host_name(), id, why.c_str());
		return B_PERMISSION_DENIED;
	}

	std::string path = PathFor(id);
	std::string bytes;
	status_t status = BPrivate::read_whole_file(path, BMessage::kMaxFlattenedSize, &bytes, &why);
	if (status == B_ENTRY_NOT_FOUND)
		return B_OK;
	if (status == B_OK) {
		status = settings->Unflatten(bytes.data(), bytes.size());
		if (status == B_OK)
			return B_OK;
		why = strerror_status(status);
	}

	// Reached when reading failed for a reason other than a missing file, or when the bytes did
	// not unflatten; whatever a failed Unflatten may have left is dropped.
	settings->MakeEmpty();
	std::string aside;
	if (status_t renameStatus = BPrivate::set_file_aside(path, path + ".corrupt-" + time_stamp(), &aside);
		renameStatus != B_OK) {
		fprintf(stderr,
			"%s: the settings of add-on %s in %s cannot be read (%s) nor set "
			"aside (%s); starting it with its defaults\n",
			host_name(), id, path.c_str(), why.c_str(), strerror_status(renameStatus));
	} else {
		fprintf(stderr,
			"%s: the settings of add-on %s in %s cannot be read (%s); set "
			"aside as %s, starting it with its defaults\n",
			host_name(), id, path.c_str(), why.c_str(), aside.c_str());
	}
	// The status is the same whether or not the file could be set aside; only the line on standard
	// error differs.
	return B_BAD_DATA;
}

std::string SettingsStore::Flatten(const BMessage& settings)
{
	std::string bytes;
	// An empty string is the sign of failure that Save tests for.
	if (settings.Flatten(&bytes) != B_OK)
		bytes.clear();
	return bytes;
}

void SettingsStore::RemoveStaleTemporaries() const
{
	BPrivate::remove_stale_temporary_files(fDirectory);
}

status_t SettingsStore::Save(const char* id, const BMessage& settings, std::string* why) const
{
	// Flattened first, so a message that cannot be flattened leaves the disk untouched.
	std::string bytes = Flatten(settings);
	if (bytes.empty()) {
		if (why != nullptr)
			*why = "the settings cannot be flattened";
		return B_BAD_DATA;
	}
	std::string directoryWhy;
	status_t directoryStatus = _CheckDirectory(&directoryWhy);
	// Not found with a directory set passes, and the directory is made below; not found without
	// one, or a refusal, ends here.
	if (directoryStatus != B_OK && (directoryStatus != B_ENTRY_NOT_FOUND || fDirectory.empty())) {
		if (why != nullptr)
			*why = directoryWhy;
		return directoryStatus;
	}
	status_t status = BPrivate::make_private_directories(fDirectory);
	if (status == B_OK)
		status = BPrivate::replace_file_atomically(PathFor(id), bytes.data(), bytes.size());
	if (status != B_OK) {
		if (why != nullptr)
			*why = strerror_status(status);
		return B_ERROR;
	}
	return B_OK;
}

} // namespace player
