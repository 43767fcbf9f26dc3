// Named clipboards: one file per name in the machine directory, ordered by a
// lock file (app/Clipboard.h; the file format is in docs/transport.md).

#include <app/Clipboard.h>

#include "linux/ChangeWait.h"
#include "linux/DirectoryChanges.h"
#include "linux/Files.h"

#include <private/app/ClipboardPrivate.h>
#include <private/app/MachineDirectory.h>
#include <private/app/MessagePrivate.h>
#include <private/app/MessengerPrivate.h>
#include <private/support/LittleEndian.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace {

using BPrivate::get32;
using BPrivate::put32;

constexpr uint8 kMagic[4] = {'O', 'H', 'C', 'B'};
constexpr uint32 kVersion = 1;
constexpr size_t kHeaderSize = 16;
// Largest clipboard file read; anything bigger reads as empty.
constexpr size_t kMaxClipboardFile = 64u * 1024 * 1024;

// File names keep the clipboard name readable but safe: anything but
// letters, digits and ".-_+" is written as %XX.
std::string file_key(const std::string& name)
{
	static const char kHex[] = "0123456789abcdef";
	std::string key;
	for (unsigned char c : name) {
		if (isalnum(c) || c == '.' || c == '-' || c == '_' || c == '+')
			key += static_cast<char>(c);
		else {
			key += '%';
			key += kHex[c >> 4];
			key += kHex[c & 0xf];
		}
	}
	if (key[0] == '.')
		key.replace(0, 1, "%2e");
	return key;
}

// Reads a clipboard file: its commit count and data. A missing file is an
// empty clipboard that was never committed; a damaged one keeps what can be
// trusted of it (rule 3). Returns how the file read: B_OK, or why not.
status_t read_clipboard(const std::string& path, bool wantData, uint32* count, BMessage* data)
{
	*count = 0;
	if (data != nullptr)
		data->MakeEmpty();
	std::string content;
	status_t status = wantData ? BPrivate::read_file(path, kMaxClipboardFile, &content)
							   : BPrivate::read_file_start(path, kHeaderSize, &content);
	if (status != B_OK)
		return status;
	const uint8* bytes = reinterpret_cast<const uint8*>(content.data());
	if (content.size() < kHeaderSize || memcmp(bytes, kMagic, 4) != 0
		|| get32(bytes + 4) != kVersion)
		return B_OK;
	*count = get32(bytes + 8);
	if (data != nullptr && content.size() > kHeaderSize) {
		BMessage loaded;
		if (loaded.Unflatten(bytes + kHeaderSize, content.size() - kHeaderSize) == B_OK) {
			// Delivery state means nothing in a stored message: nobody
			// waits for an answer to it.
			BPrivate::MessagePrivate(&loaded).SetFlags(0);
			*data = std::move(loaded);
		}
	}
	return B_OK;
}

// The clipboards' data as last loaded, kept in a process that asked for it
// (clipboard_keep_data) until inotify names the clipboard's file: loading
// an unchanged clipboard then reads the empty change queue instead of
// opening, reading and unflattening its file. A commit replaces the file
// before its writer lets go of the lock, so a loader that holds the lock
// finds the change reported.
// Used under its own lock, from any thread of the process.
class KeptClipboards {
public:
	void Load(const std::string& directory, const std::string& key, uint32* count, BMessage* data)
	{
		std::lock_guard<std::mutex> guard(fLock);
		std::string name = key + ".clip";
		if (!_Watching(directory)) {
			read_clipboard(directory + "/" + name, true, count, data);
			return;
		}
		if (auto found = fKept.find(name); found != fKept.end()) {
			*count = found->second.count;
			*data = found->second.data;
			return;
		}
		status_t status = read_clipboard(directory + "/" + name, true, count, data);
		// Only a file read whole, or one that is missing, says what the
		// clipboard holds until it changes; a failed read is tried again.
		if (status == B_OK || status == B_ENTRY_NOT_FOUND)
			fKept[name] = {*count, *data};
	}

private:
	struct kept_data {
		uint32 count = 0;
		BMessage data;
	};

	// Drops what changed; false when `directory` cannot be watched.
	bool _Watching(const std::string& directory)
	{
		if (fChanges.IsWatching() && fChanges.Directory() == directory
			&& fChanges.Take([this](const char* name) { fKept.erase(name); }))
			return true;
		// Watched again before anything is read, so no change is missed.
		fKept.clear();
		return fChanges.Watch(directory) == B_OK;
	}

	std::mutex fLock;
	BPrivate::DirectoryChanges fChanges;
	std::map<std::string, kept_data> fKept;
};

std::atomic<bool> sKeepingData{false};

// Never destroyed, so a load during the process's exit still finds it.
KeptClipboards& kept_clipboards()
{
	static KeptClipboards* kept = new KeptClipboards;
	return *kept;
}

} // namespace

void BPrivate::clipboard_keep_data()
{
	sKeepingData.store(true);
}

BClipboard::BClipboard(const char* name, bool)
	: fName(name != nullptr && name[0] != '\0' ? name : "system"),
	  fKey(file_key(fName)),
	  fLocker("clipboard"),
	  fFileLock(new BPrivate::FileLock)
{
}

BClipboard::~BClipboard()
{
	// Held by this thread: let go of the shared lock too.
	while (fLocker.IsLocked())
		Unlock();
}

status_t BClipboard::_Paths(std::string* directory)
{
	return BPrivate::machine_subdirectory(BPrivate::kClipboardDirectory, directory);
}

uint32 BClipboard::LocalCount() const
{
	return fLocalCount;
}

uint32 BClipboard::SystemCount() const
{
	std::string directory;
	if (BPrivate::machine_subdirectory(BPrivate::kClipboardDirectory, &directory) != B_OK)
		return 0;
	uint32 count;
	read_clipboard(directory + "/" + fKey + ".clip", false, &count, nullptr);
	return count;
}

bool BClipboard::Lock()
{
	if (!fLocker.Lock())
		return false;
	if (fLocker.CountLocks() > 1)
		return true;
	// The directory is made again if it was removed while we ran.
	status_t status = BPrivate::in_machine_subdirectory(BPrivate::kClipboardDirectory,
		[this](const std::string& directory) {
			return fFileLock->Lock(directory + "/" + fKey + ".lock");
		});
	if (status == B_OK)
		status = _Load();
	if (status != B_OK) {
		fFileLock->Unlock();
		fLocker.Unlock();
		return false;
	}
	return true;
}

void BClipboard::Unlock()
{
	if (!fLocker.IsLocked())
		return;
	if (fLocker.CountLocks() == 1) {
		fData.reset();
		fFileLock->Unlock();
	}
	fLocker.Unlock();
}

bool BClipboard::IsLocked() const
{
	return fLocker.IsLocked();
}

status_t BClipboard::_Load()
{
	std::string directory;
	status_t status = _Paths(&directory);
	if (status != B_OK)
		return status;
	std::unique_ptr<BMessage> data(new BMessage);
	if (sKeepingData.load())
		kept_clipboards().Load(directory, fKey, &fLocalCount, data.get());
	else
		read_clipboard(directory + "/" + fKey + ".clip", true, &fLocalCount, data.get());
	fData = std::move(data);
	return B_OK;
}

BMessage* BClipboard::Data() const
{
	return fLocker.IsLocked() ? fData.get() : nullptr;
}

status_t BClipboard::Clear()
{
	if (!fLocker.IsLocked() || fData == nullptr)
		return B_NOT_ALLOWED;
	fData->MakeEmpty();
	return B_OK;
}

status_t BClipboard::Commit()
{
	return Commit(false);
}

status_t BClipboard::Commit(bool failIfChanged)
{
	if (!fLocker.IsLocked() || fData == nullptr)
		return B_NOT_ALLOWED;
	std::string directory;
	status_t status = _Paths(&directory);
	if (status != B_OK)
		return status;
	std::string name = fKey + ".clip";
	uint32 committed;
	read_clipboard(directory + "/" + name, false, &committed, nullptr);
	if (failIfChanged && committed != fLocalCount)
		return B_ERROR;

	// A stored message carries no delivery state: nobody waits on it.
	BMessage stored(*fData);
	BPrivate::MessagePrivate(&stored).SetFlags(0);
	ssize_t size = stored.FlattenedSize();
	if (size < 0 || static_cast<size_t>(size) > kMaxClipboardFile - kHeaderSize)
		return B_NO_MEMORY;
	std::string content(kHeaderSize + static_cast<size_t>(size), '\0');
	uint8* bytes = reinterpret_cast<uint8*>(content.data());
	memcpy(bytes, kMagic, 4);
	put32(bytes + 4, kVersion);
	put32(bytes + 8, committed + 1);
	status = stored.Flatten(content.data() + kHeaderSize, size);
	if (status != B_OK)
		return status;
	status = BPrivate::in_machine_subdirectory(BPrivate::kClipboardDirectory,
		[&](const std::string& current) {
			return BPrivate::replace_file_atomically(current + "/" + name, content.data(),
				content.size());
		});
	if (status == B_OK)
		fLocalCount = committed + 1;
	return status;
}

status_t BClipboard::Revert()
{
	if (!fLocker.IsLocked())
		return B_NOT_ALLOWED;
	return _Load();
}

BPrivate::ClipboardWatch::ClipboardWatch(const char* name)
	: fWait(new ChangeWait),
	  fFileName(file_key(name != nullptr && name[0] != '\0' ? name : "system") + ".clip")
{
	_WatchDirectory();
}

BPrivate::ClipboardWatch::~ClipboardWatch() = default;

status_t BPrivate::ClipboardWatch::InitCheck() const
{
	return fWait->InitCheck();
}

bool BPrivate::ClipboardWatch::SeesChanges() const
{
	return fWait->Changes().IsWatching() && (!fTeamGiven || fWait->IsWatchingTeam());
}

status_t BPrivate::ClipboardWatch::WatchTeamOf(const BMessenger& target)
{
	fWait->StopWatchingTeam();
	fTeamGiven = false;
	const messenger_address& address = MessengerPrivate::Address(target);
	if (address.IsNull())
		return B_OK;
	status_t status = fWait->WatchTeam(address.team, address.incarnation);
	if (status == B_BAD_TEAM_ID)
		fLookNow = true;
	else
		fTeamGiven = true;
	return status;
}

status_t BPrivate::ClipboardWatch::Wait(bigtime_t timeout)
{
	if (!fWait->Changes().IsWatching() && _WatchDirectory() == B_OK)
		fLookNow = true;
	if (fLookNow) {
		fLookNow = false;
		return B_OK;
	}
	bigtime_t deadline =
		timeout == B_INFINITE_TIMEOUT ? B_INFINITE_TIMEOUT : system_time() + timeout;
	for (;;) {
		uint32 what;
		status_t status = fWait->Wait(deadline, &what);
		if (status != B_OK)
			return status;
		if (what & ChangeWait::kWoken)
			return B_INTERRUPTED;
		if (what & ChangeWait::kTeamEnded) {
			// Its pidfd stays readable: nothing more to wait for there.
			fWait->StopWatchingTeam();
			fTeamGiven = false;
			return B_OK;
		}
		if (what == 0)
			return B_TIMED_OUT;
		bool changed = false;
		// False when the watch was lost: anything may have changed.
		if (!fWait->Changes().Take([&](const char* name) { changed |= fFileName == name; }))
			return B_OK;
		if (changed)
			return B_OK;
	}
}

void BPrivate::ClipboardWatch::Wake()
{
	fWait->Wake();
}

status_t BPrivate::ClipboardWatch::_WatchDirectory()
{
	// A lock file is opened for writing and closed at each lock: no change.
	return in_machine_subdirectory(kClipboardDirectory, [this](const std::string& directory) {
		return fWait->Changes().Watch(directory, DirectoryChanges::Closes::kIgnore);
	});
}
