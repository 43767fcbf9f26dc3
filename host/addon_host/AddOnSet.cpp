/*
 * Opens, configures, saves and closes the player's add-ons. OpenID finds a file by identifier and
 * hands it to OpenPath, which loads it, starts it with its stored settings and puts it in fAddOns.
 * From then on its settings reach the store through _Save: from SaveAll, after a Configure that
 * changed them, and at Close. The last stored bytes and generation, kept in each AddOn, let _Save
 * skip work when nothing changed. The destructor closes whatever is still open.
 */
#include "AddOnSet.h"

#include "HostName.h"
#include "Protocol.h"
#include "Windows.h"
#include "linux/DirectoryListing.h"
#include "linux/ExecutablePath.h"

#include <interface/View.h>
#include <private/app/MachineDirectory.h>
#include <support/Errors.h>

#include <algorithm>
#include <cstdio>

#ifndef OVERHEAR_ADDON_DIR
#define OVERHEAR_ADDON_DIR "/usr/local/lib/overhear/add-ons"
#endif
#ifndef OVERHEAR_ADDON_DIR_FROM_BIN
// Taken from the executable's directory. It is joined to a string literal below, so a build that
// overrides it must define a quoted string.
#define OVERHEAR_ADDON_DIR_FROM_BIN "../lib/overhear/add-ons"
#endif

namespace player {

namespace {

// What the player gives an add-on's settings message as its code.
constexpr uint32 kSettingsWhat = 'sett';

} // namespace

AddOnSet::AddOnSet(PlayerController* controller, std::vector<std::string> directories)
	: fController(controller),
	  fDirectories(std::move(directories))
{
}

AddOnSet::~AddOnSet()
{
	CloseAll();
}

void AddOnSet::StartSaving(BMessenger application)
{
	StartSavingOnRequest();
	BMessage save(kSaveSettings);
	fSaveTimer = std::make_unique<BMessageRunner>(application, &save, kSaveInterval);
}

void AddOnSet::StartSavingOnRequest()
{
	fStore.RemoveStaleTemporaries();
}

status_t AddOnSet::OpenPath(const std::string& path, std::string* text)
{
	std::string why;
	std::unique_ptr<AddOn> addOn = AddOn::Load(path, &why);
	if (addOn == nullptr) {
		add_line(text, "cannot open the add-on " + path + ": " + why);
		return B_ERROR;
	}
	// The identifier is known only after loading. A second add-on with the same one would share
	// the first one's settings file.
	if (_Find(addOn->ID()) != nullptr) {
		add_line(text, std::string("the add-on ") + addOn->ID() + " is already open");
		return B_NAME_IN_USE;
	}
	BMessage settings(kSettingsWhat);
	// The result is not needed: on failure the message is left empty and the add-on starts with
	// its defaults.
	fStore.Load(addOn->ID(), &settings);
	// Unflatten also takes over the code stored in the file. Setting it again keeps lastStored
	// comparable with the bytes _Save makes, which carry this code.
	settings.what = kSettingsWhat;
	addOn->lastStored = SettingsStore::Flatten(settings);
	if (addOn->Start(fController, &settings, &why) != B_OK) {
		add_line(text, "cannot start the add-on " + path + ": " + why);
		return B_ERROR;
	}
	add_line(text, std::string("opened ") + addOn->ID() + " from " + path);
	fAddOns.push_back(std::move(addOn));
	return B_OK;
}

status_t AddOnSet::OpenID(const std::string& id, std::string* text)
{
	if (_Find(id) != nullptr) {
		add_line(text, "the add-on " + id + " is already open");
		return B_NAME_IN_USE;
	}
	// The directories are tried in order, and the first file with the identifier wins. A file has
	// to be loaded to learn its identifier, which already runs its code, so the directory is
	// checked before anything in it is opened.
	for (const std::string& directory : _Directories()) {
		// Code is loaded only from where no other user could have put it.
		std::string why;
		status_t trusted = BPrivate::check_trusted_directory(directory.c_str(), true, &why);
		if (trusted == B_ENTRY_NOT_FOUND)
			continue;
		if (trusted != B_OK) {
			fprintf(stderr, "%s: not loading add-ons from %s: %s\n", host_name(), directory.c_str(),
				why.c_str());
			continue;
		}
		for (const std::string& path : regular_files_in(directory)) {
			std::string why;
			std::unique_ptr<AddOn> addOn = AddOn::Load(path, &why);
			if (addOn != nullptr && id == addOn->ID()) {
				// The probe is dropped first, as OpenPath loads the same file anew.
				addOn.reset();
				return OpenPath(path, text);
			}
		}
	}
	add_line(text, "no add-on with the identifier " + id + " in the add-on directories");
	return B_NAME_NOT_FOUND;
}

status_t AddOnSet::Close(const std::string& id, std::string* text)
{
	auto found = std::find_if(fAddOns.begin(), fAddOns.end(),
		[&](const std::unique_ptr<AddOn>& a) { return id == a->ID(); });
	if (found == fAddOns.end()) {
		add_line(text, "no open add-on " + id);
		return B_NAME_NOT_FOUND;
	}
	if ((*found)->closing)
		return B_OK;
	(*found)->closing = true;
	// Taking the settings needs the live instance, so this comes before Stop. A failed save does
	// not keep the add-on open.
	_Save(**found);
	(*found)->Stop();
	// Found again: the list may have changed meanwhile.
	fAddOns.erase(std::remove_if(fAddOns.begin(), fAddOns.end(),
					  [&](const std::unique_ptr<AddOn>& a) { return id == a->ID(); }),
		fAddOns.end());
	add_line(text, "closed " + id);
	return B_OK;
}

void AddOnSet::CloseAll()
{
	// Close erases from fAddOns, so the front is looked up anew each round instead of iterating.
	while (!fAddOns.empty()) {
		std::string text;
		std::string id = fAddOns.front()->ID();
		Close(id, &text);
	}
}

// Takes the current settings from the add-on, runs its view on that message, and hands the message
// back only when it was accepted and has changed.
status_t AddOnSet::Configure(BMessage* command, std::string* text)
{
	const char* id;
	if (command->FindString("id", &id) != B_OK) {
		add_line(text, "malformed request");
		return B_BAD_VALUE;
	}
	AddOn* addOn = _Find(id);
	if (addOn == nullptr || addOn->closing) {
		add_line(text, std::string("no open add-on ") + id);
		return B_NAME_NOT_FOUND;
	}
	std::vector<std::string> values;
	const char* value;
	for (int32 i = 0; command->FindString("value", i, &value) == B_OK; i++)
		values.emplace_back(value);
	bool cancel = false;
	command->FindBool("cancel", &cancel);

	BMessage settings(kSettingsWhat);
	addOn->TakeSettings(&settings);
	// Values typed over nothing would hand the add-on an empty log.
	if (settings.IsEmpty()) {
		add_line(text, std::string("cannot configure ") + id + ": the add-on is busy");
		return B_ERROR;
	}
	// Kept as bytes because the view is given `settings` itself; comparing afterwards shows
	// whether anything changed.
	std::string before = SettingsStore::Flatten(settings);
	BView* view = addOn->MakeConfigureView(&settings);
	if (view == nullptr) {
		add_line(text, std::string("the add-on ") + id + " has no configuration view");
		return B_ERROR;
	}
	std::string why;
	ConfigureOutcome outcome =
		run_configure_view(view, std::string(addOn->Name()) + " settings", values, cancel, &why);
	if (outcome == ConfigureOutcome::kFailed) {
		add_line(text, "cannot configure " + std::string(id) + ": " + why);
		return B_ERROR;
	}
	// Handing back settings that Cancel left as they were would only load
	// the same values (and the saved log) a second time.
	if (outcome == ConfigureOutcome::kAccepted && SettingsStore::Flatten(settings) != before) {
		addOn->GiveSettings(&settings);
		_Save(*addOn);
	}
	add_line(text,
		std::string(outcome == ConfigureOutcome::kAccepted ? "configured " : "cancelled ") + id);
	return B_OK;
}

void AddOnSet::SaveAll()
{
	for (const auto& addOn : fAddOns)
		_Save(*addOn);
}

void AddOnSet::AppendStatus(std::string* text) const
{
	add_line(text, "add-ons: " + std::to_string(fAddOns.size()));
	for (const auto& addOn : fAddOns)
		add_line(text,
			std::string("    ") + addOn->ID() + " " + addOn->Name() + " " + addOn->Path());
}

// The pointer stays valid while the list grows, since the vector holds unique_ptrs, but not past
// the Close of that add-on.
AddOn* AddOnSet::_Find(const std::string& id)
{
	for (const auto& addOn : fAddOns) {
		if (id == addOn->ID())
			return addOn.get();
	}
	return nullptr;
}

void AddOnSet::_Save(AddOn& addOn)
{
	// Read before the settings are taken: a change that lands meanwhile
	// leaves a newer generation, and the next save takes it.
	uint64 generation = 0;
	bool known = addOn.SettingsGeneration(&generation);
	// An add-on without generations never returns here; its settings are fetched and compared at
	// every save.
	if (known && addOn.storedGenerationKnown && generation == addOn.storedGeneration)
		return;
	BMessage settings(kSettingsWhat);
	addOn.TakeSettings(&settings);
	std::string why;
	std::string bytes;
	status_t status;
	if (settings.IsEmpty()) {
		// An add-on that cannot hand back all of its settings hands back
		// none; that must not replace what it stored.
		why = "it handed back none (it is busy, or they are too large for one message)";
		status = B_ERROR;
	} else {
		bytes = SettingsStore::Flatten(settings);
		if (bytes == addOn.lastStored) {
			// Same content under a new generation: with 4 stored and 6 read, 6 is noted, so the
			// next save at 6 returns without asking the add-on.
			addOn.storedGenerationKnown = known;
			addOn.storedGeneration = generation;
			return;
		}
		status = fStore.Save(addOn.ID(), settings, &why);
	}
	// After a failure lastStored and the stored generation keep their values, so the next save
	// tries again.
	if (status == B_OK) {
		addOn.lastStored = std::move(bytes);
		addOn.storedGenerationKnown = known;
		addOn.storedGeneration = generation;
		addOn.saveFailing = false;
	} else if (!addOn.saveFailing) {
		// Said once per run of failures, not at every try.
		std::string path = fStore.PathFor(addOn.ID());
		fprintf(stderr,
			"%s: cannot save the settings of add-on %s%s%s: %s; the old "
			"file stays\n",
			host_name(), addOn.ID(), path.empty() ? "" : " to ", path.c_str(), why.c_str());
		addOn.saveFailing = true;
	}
}

std::vector<std::string> AddOnSet::_Directories() const
{
	// A list given by the caller replaces the defaults; it does not add to them.
	if (!fDirectories.empty())
		return fDirectories;
	// Beside the executable first (an install under any prefix), then where
	// the build was configured to install, then the user's own.
	std::vector<std::string> directories;
	std::string executable = executable_directory();
	// With the executable in /opt/x/bin and the default setting this is
	// "/opt/x/bin/../lib/overhear/add-ons".
	if (!executable.empty())
		directories.push_back(executable + "/" OVERHEAR_ADDON_DIR_FROM_BIN);
	if (directories.empty() || directories.front() != OVERHEAR_ADDON_DIR)
		directories.push_back(OVERHEAR_ADDON_DIR);
	std::string data = user_data_directory();
	if (!data.empty())
		directories.push_back(data + "/overhear/add-ons");
	return directories;
}

} // namespace player
