#pragma once

// STLooper: the logger of one add-on instance. It listens to the player's
// playlists, counts the current song of playlist 0 once it has played for
// half its length (two minutes at most), keeps the newest-first log of song
// records, answers the scripting property "logitem" with that log, and moves
// its settings and log in and out of the settings message the host keeps.
//
// Thread rule: the constructor runs on the creating (host) thread before
// Run(); MessageReceived and LogCurrentSong run with the looper locked (on
// its thread during a dispatch, or on the creator's before Run); LogMessage,
// LoadSettings, SaveSettings, ReadData, WriteData and PlayTimerInfo are safe
// from any thread (they take the looper's lock; SaveSettings waits for it at
// most kSettingsLockTimeout and otherwise hands back an empty message).
//
// Rules:
//  1. Lock order: the looper's lock, then the controller's, then the
//     playlist's. A caller of LoadSettings/SaveSettings must not hold the
//     controller's lock.
//  2. QuitRequested refuses every quit request and asks the host to close
//     the add-on instead. The owner ends the looper with Lock() then Quit(),
//     which deletes it; the destructor stops the play timer before it
//     deletes the log.
//  3. Records never change once logged, so the log keeps each one as its
//     flattened archive, made once when it is logged or loaded: a save
//     appends those bytes and archives nothing again, and a reply is
//     written straight from them.
//  4. The play timer exists only while a wait runs; its expiry ('sexp')
//     logs whatever song is current then and ends the wait.
//  5. SettingsGeneration changes whenever what SaveSettings would hand
//     back may have changed, so a host can skip taking settings that it
//     stored already.

#include <app/Looper.h>
#include <app/MessageRunner.h>
#include <storage/Entry.h>
#include <support/String.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "SoundPlay.h"

class BFile;
class log_item;
struct property_info;

// The play timer's message.
constexpr uint32 kPlayTimerExpired = 'sexp';

// Default bound of the log.
constexpr int32 kDefaultMaxSongs = 30;
// How long SaveSettings waits for a busy looper.
constexpr bigtime_t kSettingsLockTimeout = 2 * 1000 * 1000;

// Where the output file goes until the settings say otherwise.
extern const char* const kDefaultDestination;

// The looper's scripting properties; the last entry is all zero.
extern property_info prop_list[];

// Raised and caught inside the "logitem" query handling only: it carries a
// request the looper does not answer itself to the default handling.
class UnrecognizedScriptException {
public:
	explicit UnrecognizedScriptException(BMessage* request)
		: fRequest(request)
	{
	}

	BMessage* fRequest;
};

class STLooper : public BLooper {
public:
	explicit STLooper(SoundPlayController* controller);
	~STLooper() override;

	void MessageReceived(BMessage* message) override;
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 form,
		const char* property) override;
	bool QuitRequested() override;

	// Restarts the wait for the current song of playlist 0.
	void LogCurrentSong();
	// Put a new record at the front of the log, after trimming it below
	// the bound (a bound read as unsigned, so a negative one never trims).
	void LogMessage(BString title);
	void LogMessage(BString artist, BString album, BString title, BString track);

	// Appends the records archived under "logitem" to the back of the log.
	void ReadData(BMessage* logMessage);
	// Adds every record of the log, newest first, under "logitem".
	void WriteData(BMessage* logMessage);
	// "destination", "maxsongs" and "log" in and out of the settings.
	void LoadSettings(BMessage* settings);
	// SaveSettings leaves `settings` empty (its what kept) when it cannot
	// fill it whole: the looper stays locked past kSettingsLockTimeout, or
	// the log does not fit in one message.
	void SaveSettings(BMessage* settings);

	// Rule 5; safe from any thread without the lock.
	uint64 SettingsGeneration() const { return fGeneration.load(std::memory_order_acquire); }

	// The interval the running play timer was armed with; B_NO_INIT when no
	// wait runs, or the runner's own error when it could not start.
	status_t PlayTimerInfo(bigtime_t* interval);

private:
	void _LogExpiredSong();
	void _HandleLogQuery(BMessage* request);
	void _DeletePlayTimer();
	void _TrimLog();
	// Puts `record`'s archive at the front of the log (rule 3); a record
	// that cannot be archived is not logged.
	void _LogRecord(const log_item& record);
	void _Changed() { fGeneration.fetch_add(1, std::memory_order_release); }
	// WriteData's work: B_NO_MEMORY when a record did not fit.
	status_t _WriteLog(BMessage* logMessage);

	// Newest first; each entry a record's flattened archive (rule 3).
	std::deque<std::string> fLog;
	std::atomic<uint64> fGeneration{0};
	int32 fMaxSongs;
	entry_ref fDestination;
	std::unique_ptr<BMessageRunner> fPlayTimer;
	bigtime_t fPlayTimerInterval;
	SoundPlayController* fController;
};

// The attribute as text: strings up to their first NUL, int32 values in
// decimal with a 0 before values of 9 or less; anything else, or anything
// unreadable, is empty.
BString get_string_attr(BFile* file, const char* name);
// Whether "Audio:Artist", "Audio:Album" and "Audio:Title" are all present.
bool check_audio_attrs(BFile* file);
