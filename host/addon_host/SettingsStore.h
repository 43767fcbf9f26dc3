#pragma once

// SettingsStore: where each add-on's settings message lives between runs:
// flattened, one file per add-on identifier, in
// $XDG_CONFIG_HOME/overhear/<host name>/add-ons/ (~/.config when unset;
// the host name of HostName.h, SoundPlay for the player).
//
// Thread rule: safe from any thread (no state besides the directory).
//
// Rules:
//  1. A file that cannot be read back as a message is set aside as
//     <name>.corrupt-<time> (with -2, -3... when that name is taken: a copy
//     set aside is never replaced), a line on standard error says so, and
//     the add-on starts from an empty message (its defaults).
//  2. Writes are atomic (a new temporary file, sync, rename). A failed write
//     leaves the old file and is reported; the caller keeps running. The
//     temporary files of writers killed inside a write are removed by
//     RemoveStaleTemporaries, called once at start.
//  3. Settings are read and written only in a directory of the user's own
//     that no one else can write (check_trusted_directory), and only from a
//     regular file no larger than a flattened message can be. A refused
//     directory is named on standard error and the add-on starts with its
//     defaults; with no home directory at all nothing is read or written.
//  4. Identifiers are add-ons' own texts: characters outside [A-Za-z0-9._-]
//     and a leading dot are escaped, so no identifier names a file outside
//     the directory.

#include <app/Message.h>

#include <string>

namespace player {

class SettingsStore {
public:
	// The default directory under the user's configuration directory.
	SettingsStore();
	explicit SettingsStore(std::string directory);

	const std::string& Directory() const { return fDirectory; }
	// Empty when there is no directory (no home).
	std::string PathFor(const char* id) const;

	// Fills `settings` (rules 1 and 3); a missing file gives an empty
	// message. B_OK, B_BAD_DATA when a damaged file was set aside, or
	// another failure when the directory was refused.
	status_t Load(const char* id, BMessage* settings) const;
	// Rule 2: before this process saves anything.
	void RemoveStaleTemporaries() const;
	// Rules 2 and 3. B_OK, or the failure with a reason in `why`.
	status_t Save(const char* id, const BMessage& settings, std::string* why) const;
	// The bytes Save would write.
	static std::string Flatten(const BMessage& settings);

private:
	// B_OK, B_ENTRY_NOT_FOUND for a directory not made yet, or a refusal.
	status_t _CheckDirectory(std::string* why) const;

	std::string fDirectory;
};

// The user's configuration directory ($XDG_CONFIG_HOME or ~/.config, the
// home from $HOME or else the password database); empty without a home.
std::string user_config_directory();
// The user's data directory ($XDG_DATA_HOME or ~/.local/share); empty
// without a home.
std::string user_data_directory();

} // namespace player
