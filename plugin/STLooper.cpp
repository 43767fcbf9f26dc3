#include "STLooper.h"

#include <app/Messenger.h>
#include <app/PropertyInfo.h>
#include <kernel/OS.h>
#include <private/app/MessagePrivate.h>
#include <storage/File.h>
#include <support/Autolock.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "LogItem.h"
#include "PluginId.h"

const char* const kDefaultDestination = "/boot/home/Songtrail-output";

property_info prop_list[] = {
	{"logitem", {B_GET_PROPERTY, 0}, {B_DIRECT_SPECIFIER, 0},
		"Retrieves a list of archived log_item objects.", 0, {}, {}, {}},
	{},
};

namespace {

constexpr int32 kLooperPriority = B_NORMAL_PRIORITY;
constexpr int32 kLooperPortCapacity = 100;
constexpr double kLongSongSeconds = 240.0;
constexpr bigtime_t kLongSongDelay = 120000000;

// The controller's and playlist 0's locks for one scope. On success both
// are released in reverse order and then the handle is dropped; when
// playlist 0 cannot be locked, the handle is dropped and the controller
// released at once, and Locked() is false.
class PlaylistZeroLock {
public:
	explicit PlaylistZeroLock(SoundPlayController* controller)
		: fController(controller),
		  fPlaylist(nullptr)
	{
		fController->Lock();
		// Built in place from the host's result: every handle the host
		// gives is destroyed exactly once.
		fHandle.reset(new PlaylistPtr(fController->PlaylistAt(0)));
		if (fHandle->Get() != nullptr && fHandle->Get()->Lock()) {
			fPlaylist = fHandle->Get();
			return;
		}
		fHandle.reset();
		fController->Unlock();
	}

	~PlaylistZeroLock()
	{
		if (fPlaylist == nullptr)
			return;
		fPlaylist->Unlock();
		fController->Unlock();
		fHandle.reset();
	}

	PlaylistZeroLock(const PlaylistZeroLock&) = delete;
	PlaylistZeroLock& operator=(const PlaylistZeroLock&) = delete;

	bool Locked() const { return fPlaylist != nullptr; }
	PrivatePlaylist* operator->() const { return fPlaylist; }

private:
	SoundPlayController* fController;
	std::unique_ptr<PlaylistPtr> fHandle;
	PrivatePlaylist* fPlaylist;
};

// Microseconds the song must play before it counts, or -1 when it cannot
// count (no usable sample rate).
bigtime_t play_delay(const file_info& info)
{
	// A rate that is not a positive number (zero, negative, NaN) gives no
	// usable length; a delay computed from it would be meaningless.
	if (!(info.sample_rate > 0.0f) || !std::isfinite(info.sample_rate))
		return -1;
	double seconds = static_cast<double>(info.frame_count) / info.sample_rate;
	if (seconds > kLongSongSeconds)
		return kLongSongDelay;
	return static_cast<bigtime_t>(seconds * 0.5 * 1000000.0);
}

} // namespace

STLooper::STLooper(SoundPlayController* controller)
	: BLooper("Songtrail", kLooperPriority, kLooperPortCapacity),
	  fMaxSongs(kDefaultMaxSongs),
	  fPlayTimerInterval(0),
	  fController(controller)
{
	fController->Lock();
	fController->RegisterHandler(this);
	for (int32 index = 0;; index++) {
		PlaylistPtr playlist = fController->PlaylistAt(index);
		if (playlist.Get() == nullptr || !playlist->Lock())
			break;
		playlist->AddListener(this);
		playlist->Unlock();
	}
	fController->Unlock();

	LogCurrentSong();
}

STLooper::~STLooper()
{
	_DeletePlayTimer();
}

void STLooper::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case kSoundPlayCurrentChanged:
			LogCurrentSong();
			break;
		case kPlayTimerExpired:
			_LogExpiredSong();
			break;
		case B_GET_PROPERTY:
			_HandleLogQuery(message);
			break;
		default:
			BLooper::MessageReceived(message);
			break;
	}
}

void STLooper::LogCurrentSong()
{
	_DeletePlayTimer();

	file_info info;
	std::memset(&info, 0, sizeof(info));
	status_t status;
	{
		PlaylistZeroLock playlist(fController);
		if (!playlist.Locked())
			return;
		int32 id = playlist->CurrentID();
		status = playlist->GetInfo(id, &info);
	}
	if (status != B_OK)
		return;

	bigtime_t delay = play_delay(info);
	if (delay < 0)
		return;

	// One copy: the expiry handling ends the wait anyway, and a repeating
	// runner with a short interval would queue several expiries (and log
	// the song several times) before the first one is handled.
	BMessage expired(kPlayTimerExpired);
	fPlayTimer = std::make_unique<BMessageRunner>(BMessenger(this), &expired, delay, 1);
	fPlayTimerInterval = delay;
}

void STLooper::_LogExpiredSong()
{
	{
		PlaylistZeroLock playlist(fController);
		if (playlist.Locked()) {
			const char* path = playlist->CurrentPath();
			entry_ref ref;
			BFile file;
			if (path != nullptr && get_ref_for_path(path, &ref) == B_OK)
				file.SetTo(&ref, B_READ_ONLY);
			if (file.InitCheck() == B_OK && check_audio_attrs(&file)) {
				LogMessage(get_string_attr(&file, "Audio:Artist"),
					get_string_attr(&file, "Audio:Album"), get_string_attr(&file, "Audio:Title"),
					get_string_attr(&file, "Audio:Track"));
			} else {
				// BString takes a null name as empty.
				LogMessage(BString(playlist->CurrentName()));
			}
		}
	}
	_DeletePlayTimer();
}

void STLooper::LogMessage(BString title)
{
	BAutolock lock(this);
	_TrimLog();
	int32 date = static_cast<int32>(real_time_clock());
	_LogRecord(log_item(title, date));
}

void STLooper::LogMessage(BString artist, BString album, BString title, BString track)
{
	BAutolock lock(this);
	_TrimLog();
	int32 date = static_cast<int32>(real_time_clock());
	_LogRecord(attrib_log_item(artist, album, title, track, date));
}

void STLooper::_LogRecord(const log_item& record)
{
	_Changed();
	BMessage archive;
	std::string bytes;
	if (record.Archive(&archive, true) == B_OK && archive.Flatten(&bytes) == B_OK)
		fLog.push_front(std::move(bytes));
}

void STLooper::_TrimLog()
{
	// Read as unsigned: a negative bound is larger than any log.
	uint32 bound = static_cast<uint32>(fMaxSongs);
	while (!fLog.empty() && fLog.size() >= bound) {
		fLog.pop_back();
		_Changed();
	}
}

bool STLooper::QuitRequested()
{
	fController->CloseInterface(PLUGINID);
	return false;
}

BHandler* STLooper::ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier,
	int32 form, const char* property)
{
	BPropertyInfo info(prop_list, nullptr, false);
	if (info.FindMatch(message, index, specifier, form, property) >= 0)
		return this;
	return BLooper::ResolveSpecifier(message, index, specifier, form, property);
}

void STLooper::_HandleLogQuery(BMessage* request)
{
	try {
		int32 index;
		BMessage specifier;
		int32 form;
		const char* property = nullptr;
		if (request->GetCurrentSpecifier(&index, &specifier, &form, &property) != B_OK
			|| property == nullptr)
			throw UnrecognizedScriptException(request);
		if (std::strcmp(property, "logitem") != 0)
			throw UnrecognizedScriptException(request);

		// The reply points at the kept archives (rule 3) rather than copy
		// them: the looper stays locked, so the log cannot change, until
		// SendReply returns, and with no time-out it returns once the reply
		// is written whole (a local one is a copy of its own).
		BMessage reply(B_REPLY);
		reply.AddInt32("error", B_OK);
		BPrivate::MessagePrivate(&reply).AddBorrowedMessages("result", fLog);
		request->SendReply(&reply, static_cast<BHandler*>(nullptr), B_INFINITE_TIMEOUT);
	} catch (const UnrecognizedScriptException& unrecognized) {
		BLooper::MessageReceived(unrecognized.fRequest);
	}
}

void STLooper::ReadData(BMessage* logMessage)
{
	if (logMessage == nullptr)
		return;
	BAutolock lock(this);
	type_code type;
	int32 count = 0;
	if (logMessage->GetInfo("logitem", &type, &count) != B_OK)
		return;
	for (int32 index = 0; index < count; index++) {
		BMessage archive;
		if (logMessage->FindMessage("logitem", index, &archive) != B_OK)
			continue;
		std::unique_ptr<BArchivable> object(instantiate_object(&archive));
		auto* record = dynamic_cast<log_item*>(object.get());
		if (record == nullptr)
			continue;
		// Archived again rather than kept as read: what is saved is what
		// the record archives, whatever extra fields the stored one had.
		BMessage own;
		std::string bytes;
		if (record->Archive(&own, true) == B_OK && own.Flatten(&bytes) == B_OK)
			fLog.push_back(std::move(bytes));
	}
	_Changed();
}

void STLooper::WriteData(BMessage* logMessage)
{
	if (logMessage != nullptr)
		_WriteLog(logMessage);
}

status_t STLooper::_WriteLog(BMessage* logMessage)
{
	BAutolock lock(this);
	return BPrivate::MessagePrivate(logMessage).AddFlattenedMessages("logitem", fLog);
}

void STLooper::LoadSettings(BMessage* settings)
{
	if (settings == nullptr)
		return;
	BAutolock lock(this);

	entry_ref destination;
	if (settings->FindRef("destination", &destination) != B_OK
		&& get_ref_for_path(kDefaultDestination, &destination) != B_OK)
		destination = entry_ref();
	fDestination = destination;

	int32 maxSongs;
	if (settings->FindInt32("maxsongs", &maxSongs) != B_OK)
		maxSongs = kDefaultMaxSongs;
	fMaxSongs = maxSongs;
	_Changed();

	BMessage logMessage;
	if (settings->FindMessage("log", &logMessage) != B_OK)
		logMessage = BMessage();
	ReadData(&logMessage);
}

void STLooper::SaveSettings(BMessage* settings)
{
	if (settings == nullptr)
		return;
	uint32 what = settings->what;
	settings->MakeEmpty();
	settings->what = what;
	// The host asks on its way out too (a stop signal): a looper that stays
	// busy must not keep it there. It gets nothing and keeps what it stored.
	if (LockWithTimeout(kSettingsLockTimeout) != B_OK)
		return;
	settings->AddRef("destination", &fDestination);
	settings->AddInt32("maxsongs", fMaxSongs);
	BMessage logMessage(0);
	bool whole = _WriteLog(&logMessage) == B_OK && settings->AddMessage("log", &logMessage) == B_OK;
	Unlock();
	// Settings with part of the log would replace the whole log stored
	// before; nothing at all tells the host to keep that.
	if (!whole) {
		settings->MakeEmpty();
		settings->what = what;
	}
}

status_t STLooper::PlayTimerInfo(bigtime_t* interval)
{
	BAutolock lock(this);
	if (!fPlayTimer)
		return B_NO_INIT;
	status_t status = fPlayTimer->InitCheck();
	if (status == B_OK)
		*interval = fPlayTimerInterval;
	return status;
}

void STLooper::_DeletePlayTimer()
{
	fPlayTimer.reset();
}

BString get_string_attr(BFile* file, const char* name)
{
	BString text;
	attr_info info;
	if (file->GetAttrInfo(name, &info) != B_OK)
		return text;

	switch (info.type) {
		case B_STRING_TYPE: {
			if (info.size < 0)
				break;
			// One byte more than the value, all NUL, so the text ends within
			// the buffer whatever the read brings.
			std::vector<char> buffer(static_cast<size_t>(info.size) + 1, '\0');
			ssize_t bytes = file->ReadAttr(name, B_STRING_TYPE, 0, buffer.data(),
				static_cast<size_t>(info.size));
			if (bytes > 0)
				text.SetTo(buffer.data(), static_cast<int32>(bytes));
			break;
		}
		case B_INT32_TYPE: {
			int32 value;
			if (file->ReadAttr(name, B_INT32_TYPE, 0, &value, sizeof(value))
				!= static_cast<ssize_t>(sizeof(value)))
				break;
			if (value <= 9)
				text << '0';
			text << value;
			break;
		}
		default:
			break;
	}
	return text;
}

bool check_audio_attrs(BFile* file)
{
	attr_info info;
	return file->GetAttrInfo("Audio:Artist", &info) == B_OK
		&& file->GetAttrInfo("Audio:Album", &info) == B_OK
		&& file->GetAttrInfo("Audio:Title", &info) == B_OK;
}
