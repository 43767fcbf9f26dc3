/*
 * Keeps each add-on's settings as one flattened BMessage per file, in a directory under the user's
 * configuration directory unless the caller names another. The add-on's identifier is escaped into
 * the file name, and Load and Save reach the same file through PathFor. A file that cannot be read
 * is renamed on loading, and the add-on gets empty settings.
 */
#include "SettingsStore.h"

#include "linux/AtomicFile.h"

#include <support/Errors.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace BPrivate {

namespace {

std::string home_directory()
{
	const char* home = getenv("HOME");
	return home != nullptr && home[0] != '\0' ? home : "/tmp";
}

// Each byte outside letters, digits, '-', '_' and '.' becomes '%' and two hex digits, as does a
// leading '.': "a/b" gives "a%2fb" and ".x" gives "%2ex". So no identifier can add a path
// separator, and two different ones never give the same name.
std::string escaped_id(const char* id)
{
	static const char kHex[] = "0123456789abcdef";
	std::string out;
	for (const char* c = id; *c != '\0'; c++) {
		unsigned char ch = static_cast<unsigned char>(*c);
		bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')
			|| (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || (ch == '.' && c != id);
		if (plain)
			out += static_cast<char>(ch);
		else {
			out += '%';
			out += kHex[ch >> 4];
			out += kHex[ch & 0xf];
		}
	}
	// Only the empty identifier gives a lone "%", since an escaped byte has two digits after it.
	return out.empty() ? "%" : out;
}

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

std::string user_config_directory()
{
	const char* config = getenv("XDG_CONFIG_HOME");
	if (config != nullptr && config[0] == '/')
		return config;
	return home_directory() + "/.config";
}

std::string user_data_directory()
{
	const char* data = getenv("XDG_DATA_HOME");
	if (data != nullptr && data[0] == '/')
		return data;
	return home_directory() + "/.local/share";
}

SettingsStore::SettingsStore()
	: fDirectory(user_config_directory() + "/overhear/SoundPlay/add-ons")
{
}

SettingsStore::SettingsStore(std::string directory)
	: fDirectory(std::move(directory))
{
}

std::string SettingsStore::PathFor(const char* id) const
{
	return fDirectory + "/" + escaped_id(id != nullptr ? id : "") + ".settings";
}

status_t SettingsStore::Load(const char* id, BMessage* settings) const
{
	settings->MakeEmpty();
	std::string path = PathFor(id);
	std::string bytes;
	int error = read_whole_file(path, &bytes);
	// No file yet is the normal first start: success with an empty message.
	if (error == ENOENT)
		return B_OK;
	status_t status = B_BAD_DATA;
	if (error == 0)
		status = settings->Unflatten(bytes.data(), bytes.size());
	if (status == B_OK)
		return B_OK;

	// Whatever a failed Unflatten left must not reach the add-on.
	settings->MakeEmpty();
	std::string reason = error != 0 ? strerror(error) : strerror_status(status);
	std::string aside;
	// Renaming the file keeps the next Save from replacing it.
	if (int renameError = rename_aside(path, path + ".corrupt-" + time_stamp(), &aside)) {
		fprintf(stderr, "SoundPlay: the settings of add-on %s in %s cannot be read (%s) nor set "
			"aside (%s); starting it with its defaults\n", id, path.c_str(), reason.c_str(),
			strerror(renameError));
	} else {
		fprintf(stderr, "SoundPlay: the settings of add-on %s in %s cannot be read (%s); set "
			"aside as %s, starting it with its defaults\n", id, path.c_str(), reason.c_str(),
			aside.c_str());
	}
	return B_BAD_DATA;
}

std::string SettingsStore::Flatten(const BMessage& settings)
{
	std::string bytes;
	if (settings.Flatten(&bytes) != B_OK)
		bytes.clear();
	return bytes;
}

void SettingsStore::RemoveStaleTemporaries() const
{
	remove_stale_temporary_files(fDirectory);
}

status_t SettingsStore::Save(const char* id, const BMessage& settings, std::string* why) const
{
	std::string bytes = Flatten(settings);
	// Empty bytes mean failure, because even a message without fields flattens to a header.
	if (bytes.empty()) {
		if (why != nullptr)
			*why = "the settings cannot be flattened";
		return B_BAD_DATA;
	}
	if (int error = write_file_atomically(PathFor(id), bytes)) {
		if (why != nullptr)
			*why = strerror(error);
		return B_ERROR;
	}
	return B_OK;
}

} // namespace BPrivate
