/*
 * Runs the player as a BApplication whose message loop serves commands, handed-over arguments, the
 * entry clock and the save timer. Commands meet in _HandleCommand, which returns a status and text
 * that MessageReceived sends back to a waiting client. Playback changes go through _SetCurrent,
 * which restarts the clock; its message leads to _EntryEnded and on to the next entry. An add-on
 * is loaded, given its stored settings and started, then saved at intervals, and saved once more
 * before it is stopped and dropped.
 */
#include "PlayerApp.h"

#include "AudioInfo.h"
#include "PlaylistFile.h"
#include "Protocol.h"
#include "Windows.h"
#include "linux/ExecutablePath.h"

#include <app/AppDefs.h>
#include <interface/View.h>
#include <private/app/MachineDirectory.h>
#include <kernel/OS.h>
#include <support/Errors.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

#ifndef OVERHEAR_ADDON_DIR
// Used only when the build does not define the directory itself.
#define OVERHEAR_ADDON_DIR "/usr/local/lib/overhear/add-ons"
#endif

namespace player {

namespace {

// What the player gives an add-on's settings message as its code.
constexpr uint32 kSettingsWhat = 'sett';

void add_line(std::string* text, const std::string& line)
{
	*text += line;
	*text += '\n';
}

// Relies on the numeric order of State, which _Status casts to int: 1 must stay playing and 2
// paused.
std::string state_name(int state)
{
	switch (state) {
		case 1: return "playing";
		case 2: return "paused";
		default: return "stopped";
	}
}

// Sends the status and text only to a sender that is blocked on an answer; for one that is not
// waiting, both are dropped.
void reply(BMessage* request, status_t status, const std::string& text)
{
	if (!request->IsSourceWaiting())
		return;
	BMessage answer(B_REPLY);
	answer.AddInt32(kErrorField, status);
	answer.AddString(kTextField, text.c_str());
	request->SendReply(&answer);
}

} // namespace

PlayerApp::PlayerApp(StartOptions options)
	: BApplication(kPlayerSignature),
	  fOptions(std::move(options))
{
	fController = std::make_unique<PlayerController>(BMessenger(this));
}

// Runs before the members are destroyed, so add-ons still open are saved and stopped while the
// controller they were started with exists.
PlayerApp::~PlayerApp()
{
	_CloseAllAddOns();
	_StopClock();
	fSaveTimer.reset();
}

void PlayerApp::ReadyToRun()
{
	fStore.RemoveStaleTemporaries();
	BMessage save(kSaveSettings);
	// Given no count, the runner repeats until it is destroyed, unlike the entry clock, which
	// passes 1 and fires once.
	fSaveTimer = std::make_unique<BMessageRunner>(BMessenger(this), &save, kSaveInterval);

	std::string text;
	for (const std::string& path : fOptions.addOns) {
		// Start-up goes on past an add-on that fails. The text is cleared each round so that one
		// add-on's lines are not printed again with the next one's error.
		if (_OpenAddOnPath(path, &text) != B_OK)
			fprintf(stderr, "SoundPlay: %s", text.c_str());
		text.clear();
	}
	if (fOptions.liveEncoder)
		_LiveEncoder(true, &text);
	text.clear();
	if (!fOptions.files.empty()) {
		status_t status = _PlayFiles(fOptions.files, &text);
		// One status picks the stream for the whole text, so lines about skipped files go to
		// stdout as long as something plays. The flush makes them appear at once even when stdout
		// is a pipe or a file.
		fputs(text.c_str(), status == B_OK ? stdout : stderr);
		fflush(stdout);
	}
}

bool PlayerApp::QuitRequested()
{
	// The base class is asked first; if it refuses, the add-ons stay open and the player goes on.
	if (!BApplication::QuitRequested())
		return false;
	_CloseAllAddOns();
	return true;
}

// Takes arguments handed over to this running player and reads them with the same parser as a
// fresh start. Nobody waits for a reply here, so errors go to stderr. Of the start options only
// add-ons, the live encoder and files are acted on.
void PlayerApp::ArgvReceived(int32 argc, char** argv)
{
	// Skips the program name; the min keeps the range valid when argc is 0.
	std::vector<std::string> arguments(argv + std::min<int32>(argc, 1), argv + argc);
	const char* cwd = "";
	if (CurrentMessage() != nullptr)
		CurrentMessage()->FindString("cwd", &cwd);
	Invocation invocation;
	std::string why;
	if (parse_command_line(arguments, cwd, &invocation, &why) != B_OK) {
		fprintf(stderr, "SoundPlay: ignoring handed-over arguments: %s\n", why.c_str());
		return;
	}
	std::string text;
	if (invocation.mode == Invocation::kCommand) {
		if (_HandleCommand(&invocation.command, &text) != B_OK)
			fprintf(stderr, "SoundPlay: %s", text.c_str());
		return;
	}
	// What remains apart from a start is a request for help, which has nothing to do in a running
	// player.
	if (invocation.mode != Invocation::kStart)
		return;
	for (const std::string& path : invocation.start.addOns)
		_OpenAddOnPath(path, &text);
	if (invocation.start.liveEncoder)
		_LiveEncoder(true, &text);
	if (!invocation.start.files.empty())
		_PlayFiles(invocation.start.files, &text);
	if (!text.empty())
		fprintf(stderr, "%s", text.c_str());
}

void PlayerApp::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case kEntryEnded:
			_EntryEnded(message);
			return;
		case kSaveSettings:
			_SaveAllSettings();
			return;
		case kCloseRequested: {
			const char* id;
			std::string text;
			// Nobody asked for an answer, so the text is discarded, including the one for an
			// add-on that is already gone.
			if (message->FindString("id", &id) == B_OK)
				_CloseAddOn(id, &text);
			return;
		}
		case kOpenInterface: {
			const char* id;
			std::string text;
			status_t status = B_BAD_VALUE;
			if (message->FindString("interface", &id) == B_OK)
				status = _OpenAddOnID(id, &text);
			else
				text = "an '!int' request names no interface\n";
			if (status != B_OK)
				fprintf(stderr, "SoundPlay: %s", text.c_str());
			reply(message, status, text);
			return;
		}
		case kCommandNext:
		case kCommandPrevious:
		case kCommandPause:
		case kCommandResume:
		case kCommandStatus:
		case kCommandOpenAddOn:
		case kCommandCloseAddOn:
		case kCommandConfigure:
		case kCommandLiveEncoder:
		case kCommandPlayFiles:
		case kCommandQuit: {
			std::string text;
			status_t status = _HandleCommand(message, &text);
			reply(message, status, text);
			// The reply goes out before the quit is queued, so the client has its answer before
			// shutdown begins. Posting the message, instead of ending the loop here, lets the
			// normal path through QuitRequested close the add-ons.
			if (message->what == kCommandQuit)
				PostMessage(B_QUIT_REQUESTED);
			return;
		}
		default:
			BApplication::MessageReceived(message);
	}
}

// Carries out one command and appends its report to `text`. A case that finds a required field
// missing breaks out of the switch and ends as a malformed request, as does an unknown code.
status_t PlayerApp::_HandleCommand(BMessage* command, std::string* text)
{
	const char* value = nullptr;
	switch (command->what) {
		case kCommandNext:
			return _Step(1, text);
		case kCommandPrevious:
			return _Step(-1, text);
		case kCommandPause:
			return _Pause(text);
		case kCommandResume:
			return _Resume(text);
		case kCommandStatus:
			_Status(text);
			return B_OK;
		case kCommandOpenAddOn:
			// A path is tried first, so a message that carries both fields opens by path.
			if (command->FindString("path", &value) == B_OK)
				return _OpenAddOnPath(value, text);
			if (command->FindString("id", &value) == B_OK)
				return _OpenAddOnID(value, text);
			break;
		case kCommandCloseAddOn:
			if (command->FindString("id", &value) == B_OK)
				return _CloseAddOn(value, text);
			break;
		case kCommandConfigure:
			return _Configure(command, text);
		case kCommandLiveEncoder: {
			bool open = true;
			command->FindBool("open", &open);
			return _LiveEncoder(open, text);
		}
		case kCommandPlayFiles: {
			std::vector<std::string> paths;
			// Collects the values by index until one is missing, which keeps the order typed. With
			// no path at all, _PlayFiles gets an empty list and reports that there is nothing to
			// play.
			for (int32 i = 0; command->FindString("path", i, &value) == B_OK; i++)
				paths.emplace_back(value);
			return _PlayFiles(paths, text);
		}
		case kCommandQuit:
			// Only the report is made here; MessageReceived posts the actual quit after replying.
			add_line(text, "quitting");
			return B_OK;
	}
	add_line(text, "malformed request");
	return B_BAD_VALUE;
}

// #pragma mark - playback

status_t PlayerApp::_PlayFiles(const std::vector<std::string>& requested, std::string* text)
{
	std::vector<std::string> candidates;
	for (const std::string& path : requested) {
		std::string why;
		if (is_m3u_path(path)) {
			if (read_m3u(path, &candidates, &why) != B_OK)
				add_line(text, "SoundPlay: cannot read the playlist " + path + ": " + why);
		} else
			candidates.push_back(path);
	}
	std::vector<std::string> playable;
	for (const std::string& path : candidates) {
		file_info info;
		std::string why;
		if (read_audio_info(path.c_str(), &info, &why) == B_OK)
			playable.push_back(path);
		else
			add_line(text, "SoundPlay: skipping " + path + ": " + why);
	}
	// Checked before the playlist is touched, so a request with no readable file leaves the
	// current entries and the clock as they are.
	if (playable.empty()) {
		add_line(text, "SoundPlay: nothing to play");
		return B_ERROR;
	}
	fController->Lock();
	Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	playlist->SetEntries(playable);
	playlist->DoUnlock();
	fController->Unlock();
	// Set before _SetCurrent, which starts the clock only in the playing state; otherwise files
	// requested during a pause would load but not run.
	fState = State::kPlaying;
	_SetCurrent(0);
	add_line(text, "playing " + std::to_string(playable.size()) + " entries");
	return B_OK;
}

// Makes `index` current, or none when it is -1, and sets the clock to match. The path is copied
// under the locks; reading the file and notifying listeners happen after both are released, so
// neither holds up other users of the playlist.
void PlayerApp::_SetCurrent(int32 index)
{
	std::string path;
	fController->Lock();
	Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	playlist->SetCurrentIndex(index);
	if (playlist->CurrentIndex() >= 0)
		path = playlist->DoCurrentPath();
	playlist->DoUnlock();
	fController->Unlock();

	_StopClock();
	if (path.empty())
		fState = State::kStopped;
	else {
		// The file may have changed since it was listed; one that cannot be
		// read now ends at once and the next entry follows.
		file_info info;
		std::string why;
		bigtime_t length = 0;
		if (read_audio_info(path.c_str(), &info, &why) == B_OK)
			length = audio_length(info);
		else
			fprintf(stderr, "SoundPlay: skipping %s: %s\n", path.c_str(), why.c_str());
		// While paused, the new entry's full length is kept as the rest, and _Resume later starts
		// the clock with it.
		if (fState == State::kPlaying)
			_StartClock(length);
		else
			fRemaining = length;
	}
	fController->NotifyCurrentChanged(0);
}

// The interval is in microseconds, so the minimum of 1000 is one millisecond. Each start gets its
// own generation number, which the message carries and _EntryEnded compares.
void PlayerApp::_StartClock(bigtime_t length)
{
	_StopClock();
	BMessage ended(kEntryEnded);
	ended.AddInt64("generation", ++fGeneration);
	// A runner needs a positive interval; an empty entry ends at once.
	bigtime_t interval = std::max<bigtime_t>(length, 1000);
	fClock = std::make_unique<BMessageRunner>(BMessenger(this), &ended, interval, 1);
	fDeadline = system_time() + interval;
}

// Dropping the runner cannot take back a message already in the queue. Raising the generation
// makes _EntryEnded ignore it; otherwise a pause or a step just before the end could skip an
// entry.
void PlayerApp::_StopClock()
{
	fClock.reset();
	fGeneration++;
}

void PlayerApp::_EntryEnded(BMessage* message)
{
	int64 generation;
	if (message->FindInt64("generation", &generation) != B_OK || generation != fGeneration
		|| fState != State::kPlaying)
		return;
	fController->Lock();
	Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	int32 next = playlist->CurrentIndex() + 1;
	bool more = next < playlist->CountEntries();
	playlist->DoUnlock();
	fController->Unlock();
	// After the last entry playback stops with no current entry.
	_SetCurrent(more ? next : -1);
}

status_t PlayerApp::_Step(int32 delta, std::string* text)
{
	fController->Lock();
	Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	int32 count = playlist->CountEntries();
	int32 current = playlist->CurrentIndex();
	playlist->DoUnlock();
	fController->Unlock();
	if (count == 0) {
		add_line(text, "the playlist is empty");
		return B_ERROR;
	}
	// Without a current entry, next goes to index 0 and previous to the last. With 3 entries and
	// index 0 current, previous gives -1 and is refused, while next gives 1 and is reported as
	// "entry 2 of 3".
	int32 target = current < 0 ? (delta > 0 ? 0 : count - 1) : current + delta;
	if (target < 0 || target >= count) {
		add_line(text, delta > 0 ? "already at the last entry" : "already at the first entry");
		return B_ERROR;
	}
	if (fState == State::kStopped)
		fState = State::kPlaying;
	_SetCurrent(target);
	add_line(text, "entry " + std::to_string(target + 1) + " of " + std::to_string(count));
	return B_OK;
}

status_t PlayerApp::_Pause(std::string* text)
{
	if (fState != State::kPlaying) {
		add_line(text, "not playing");
		return B_ERROR;
	}
	// Keeps the unplayed rest for _Resume, at least 0 in case the deadline passed before this
	// command was handled.
	fRemaining = std::max<bigtime_t>(0, fDeadline - system_time());
	_StopClock();
	fState = State::kPaused;
	add_line(text, "paused");
	return B_OK;
}

status_t PlayerApp::_Resume(std::string* text)
{
	if (fState == State::kPlaying) {
		add_line(text, "already playing");
		return B_ERROR;
	}
	if (fState == State::kStopped)
		return _Step(1, text);
	fState = State::kPlaying;
	_StartClock(fRemaining);
	add_line(text, "playing");
	return B_OK;
}

void PlayerApp::_Status(std::string* text)
{
	add_line(text, "state: " + state_name(static_cast<int>(fState)));
	// The locks stay held until the last entry is written, since the entries are references into
	// the playlist. The add-on list below needs no such lock here.
	fController->Lock();
	Playlist* playlist = fController->PlaylistAtIndex(0);
	playlist->DoLock();
	int32 current = playlist->CurrentIndex();
	if (current >= 0) {
		const Playlist::Entry& entry = playlist->EntryAt(current);
		add_line(text, "current: " + std::to_string(entry.id) + " " + entry.name + " " + entry.path);
	} else
		add_line(text, "current: none");
	add_line(text, "playlist 0: " + std::to_string(playlist->CountEntries()) + " entries");
	for (int32 i = 0; i < playlist->CountEntries(); i++) {
		const Playlist::Entry& entry = playlist->EntryAt(i);
		add_line(text, std::string(i == current ? "  * " : "    ") + std::to_string(entry.id)
			+ " " + entry.name + " " + entry.path);
	}
	playlist->DoUnlock();
	fController->Unlock();
	add_line(text, "add-ons: " + std::to_string(fAddOns.size()));
	for (const auto& addOn : fAddOns)
		add_line(text, std::string("    ") + addOn->ID() + " " + addOn->Name() + " " + addOn->Path());
	add_line(text, std::string("live encoder: ") + (fLiveEncoder.IsValid() ? "open" : "closed"));
}

// #pragma mark - add-ons

AddOn* PlayerApp::_FindAddOn(const std::string& id)
{
	for (const auto& addOn : fAddOns) {
		if (id == addOn->ID())
			return addOn.get();
	}
	return nullptr;
}

std::vector<std::string> PlayerApp::_AddOnDirectories() const
{
	// Directories given on the command line replace the built-in list and do not add to it.
	if (!fOptions.addOnDirectories.empty())
		return fOptions.addOnDirectories;
	// Beside the executable first (an install under any prefix), then where
	// the build was configured to install, then the user's own.
	std::vector<std::string> directories;
	std::string executable = executable_directory();
	if (!executable.empty())
		directories.push_back(executable + "/../lib/overhear/add-ons");
	if (directories.empty() || directories.front() != OVERHEAR_ADDON_DIR)
		directories.push_back(OVERHEAR_ADDON_DIR);
	std::string data = user_data_directory();
	if (!data.empty())
		directories.push_back(data + "/overhear/add-ons");
	return directories;
}

// The identifier is known only after loading, so the check for a duplicate follows Load. On every
// failure the new object is dropped by its unique_ptr, and it joins fAddOns only after Start has
// succeeded.
status_t PlayerApp::_OpenAddOnPath(const std::string& path, std::string* text)
{
	std::string why;
	std::unique_ptr<AddOn> addOn = AddOn::Load(path, &why);
	if (addOn == nullptr) {
		add_line(text, "cannot open the add-on " + path + ": " + why);
		return B_ERROR;
	}
	if (_FindAddOn(addOn->ID()) != nullptr) {
		add_line(text, std::string("the add-on ") + addOn->ID() + " is already open");
		return B_NAME_IN_USE;
	}
	BMessage settings(kSettingsWhat);
	fStore.Load(addOn->ID(), &settings);
	// Set again after loading, so the add-on sees this code whatever the stored message carried.
	settings.what = kSettingsWhat;
	// Taken before Start receives the message, as the baseline for _SaveSettings: a first save
	// that yields the same bytes writes nothing.
	addOn->lastStored = SettingsStore::Flatten(settings);
	if (addOn->Start(fController.get(), &settings, &why) != B_OK) {
		add_line(text, "cannot start the add-on " + path + ": " + why);
		return B_ERROR;
	}
	add_line(text, std::string("opened ") + addOn->ID() + " from " + path);
	fAddOns.push_back(std::move(addOn));
	return B_OK;
}

// Searches the directories in order and opens the first file whose add-on reports this identifier.
// Since an identifier can only be learnt by loading, files ahead of the match are loaded too;
// those that are no add-on are passed over without a word.
status_t PlayerApp::_OpenAddOnID(const std::string& id, std::string* text)
{
	if (_FindAddOn(id) != nullptr) {
		add_line(text, "the add-on " + id + " is already open");
		return B_NAME_IN_USE;
	}
	for (const std::string& directory : _AddOnDirectories()) {
		// Code is loaded only from where no other user could have put it.
		std::string why;
		status_t trusted = BPrivate::check_trusted_directory(directory.c_str(), true, &why);
		// A directory that does not exist is normal and skipped silently; one refused for another
		// reason is named on stderr, and the search goes on.
		if (trusted == B_ENTRY_NOT_FOUND)
			continue;
		if (trusted != B_OK) {
			fprintf(stderr, "SoundPlay: not loading add-ons from %s: %s\n", directory.c_str(),
				why.c_str());
			continue;
		}
		DIR* dir = opendir(directory.c_str());
		if (dir == nullptr)
			continue;
		std::vector<std::string> files;
		while (dirent* entry = readdir(dir)) {
			std::string path = directory + "/" + entry->d_name;
			struct stat st;
			// Names beginning with a dot are left out. stat follows links, so a link to a regular
			// file is kept.
			if (entry->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
				files.push_back(path);
		}
		closedir(dir);
		// readdir gives no fixed order. Sorting makes the choice repeatable when two files in a
		// directory report the same identifier: a.so is tried before b.so.
		std::sort(files.begin(), files.end());
		for (const std::string& path : files) {
			std::string why;
			std::unique_ptr<AddOn> addOn = AddOn::Load(path, &why);
			if (addOn != nullptr && id == addOn->ID()) {
				// The object loaded for the look is released first, because _OpenAddOnPath loads
				// the file again and does the rest of the opening.
				addOn.reset();
				return _OpenAddOnPath(path, text);
			}
		}
	}
	add_line(text, "no add-on with the identifier " + id + " in the add-on directories");
	return B_NAME_NOT_FOUND;
}

// Asks the add-on for its settings and writes them only if their bytes differ from the last ones
// stored, so the repeating timer does not rewrite an unchanged file. lastStored moves on only
// after a successful save, so a failed one is tried again at the next call.
void PlayerApp::_SaveSettings(AddOn& addOn)
{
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
		if (bytes == addOn.lastStored)
			return;
		status = fStore.Save(addOn.ID(), settings, &why);
	}
	if (status == B_OK) {
		addOn.lastStored = bytes;
		// Clearing the flag arms the message again: three failures in a row print one line, and a
		// failure after a later success prints another.
		addOn.saveFailing = false;
	} else if (!addOn.saveFailing) {
		// Said once per run of failures, not at every try.
		std::string path = fStore.PathFor(addOn.ID());
		fprintf(stderr, "SoundPlay: cannot save the settings of add-on %s%s%s: %s; the old "
			"file stays\n", addOn.ID(), path.empty() ? "" : " to ", path.c_str(), why.c_str());
		addOn.saveFailing = true;
	}
}

void PlayerApp::_SaveAllSettings()
{
	for (const auto& addOn : fAddOns)
		_SaveSettings(*addOn);
}

status_t PlayerApp::_CloseAddOn(const std::string& id, std::string* text)
{
	auto found = std::find_if(fAddOns.begin(), fAddOns.end(),
		[&](const std::unique_ptr<AddOn>& a) { return id == a->ID(); });
	if (found == fAddOns.end()) {
		add_line(text, "no open add-on " + id);
		return B_NAME_NOT_FOUND;
	}
	// A second request for an add-on that is already closing succeeds without text and leaves the
	// work to the first.
	if ((*found)->closing)
		return B_OK;
	(*found)->closing = true;
	// Saved while the add-on still runs, since the settings are asked from it and not from the
	// store.
	_SaveSettings(**found);
	(*found)->Stop();
	// Found again: the list may have changed meanwhile.
	fAddOns.erase(std::remove_if(fAddOns.begin(), fAddOns.end(),
		[&](const std::unique_ptr<AddOn>& a) { return id == a->ID(); }), fAddOns.end());
	add_line(text, "closed " + id);
	return B_OK;
}

void PlayerApp::_CloseAllAddOns()
{
	while (!fAddOns.empty()) {
		std::string text;
		// Copied because the identifier is still compared while _CloseAddOn erases the add-on it
		// came from. The front is taken anew each round, as erasing would invalidate an iterator.
		std::string id = fAddOns.front()->ID();
		_CloseAddOn(id, &text);
	}
}

// Takes the add-on's present settings, lets its view edit that same message with the given values,
// and hands the result back only when Ok changed something. An add-on that is closing counts as
// not open.
status_t PlayerApp::_Configure(BMessage* command, std::string* text)
{
	const char* id;
	if (command->FindString("id", &id) != B_OK) {
		add_line(text, "malformed request");
		return B_BAD_VALUE;
	}
	AddOn* addOn = _FindAddOn(id);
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
	// Snapshot for the comparison below; the view works on `settings` itself, so the original
	// would be lost.
	std::string before = SettingsStore::Flatten(settings);
	BView* view = addOn->MakeConfigureView(&settings);
	if (view == nullptr) {
		add_line(text, std::string("the add-on ") + id + " has no configuration view");
		return B_ERROR;
	}
	std::string why;
	ConfigureOutcome outcome = run_configure_view(view, std::string(addOn->Name()) + " settings",
		values, cancel, &why);
	if (outcome == ConfigureOutcome::kFailed) {
		add_line(text, "cannot configure " + std::string(id) + ": " + why);
		return B_ERROR;
	}
	// Handing back settings that Cancel left as they were would only load
	// the same values (and the saved log) a second time.
	if (outcome == ConfigureOutcome::kAccepted && SettingsStore::Flatten(settings) != before) {
		// Saved right after the hand-over, without waiting for the timer. Ok with nothing changed
		// skips both steps and still reports "configured".
		addOn->GiveSettings(&settings);
		_SaveSettings(*addOn);
	}
	add_line(text, std::string(outcome == ConfigureOutcome::kAccepted ? "configured " : "cancelled ")
		+ id);
	return B_OK;
}

// Opening an open window or closing a closed one succeeds and reports the state, so a repeated
// request does no harm.
status_t PlayerApp::_LiveEncoder(bool open, std::string* text)
{
	if (open) {
		// The messenger turns invalid once the window is gone, so after the user closes it a new
		// window is made here.
		if (!fLiveEncoder.IsValid()) {
			auto* window = new LiveEncoderWindow;
			fLiveEncoder = BMessenger(window);
			window->Show();
		}
		add_line(text, "live encoder open");
		return B_OK;
	}
	if (fLiveEncoder.IsValid()) {
		BMessage reply;
		// Asking for a reply makes this wait until the window has answered or gone, so "closed" is
		// not reported while the request is still queued.
		fLiveEncoder.SendMessage(B_QUIT_REQUESTED, &reply);
	}
	fLiveEncoder = BMessenger();
	add_line(text, "live encoder closed");
	return B_OK;
}

} // namespace player
