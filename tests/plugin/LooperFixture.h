#pragma once

// What the logger's tests do around the test host: real audio files with
// attributes, loopers over a controller, the log read back, settings with a
// log in them.
//
// Thread rule: the functions keep no state; a looper's own are its rules.

#include <app/Message.h>
#include <support/SupportDefs.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "STLooper.h"
#include "TestHost.h"

namespace songtrail_test {

// A mono WAV file of `frames` silent frames at `sampleRate`, through libsndfile.
void WriteWav(const std::string& path, int sampleRate, int64 frames);
// Attributes through the storage kit.
void WriteStringAttr(const std::string& path, const char* name, const std::string& value);
void WriteInt32Attr(const std::string& path, const char* name, int32 value);
void WriteRawAttr(const std::string& path, const char* name, type_code type, const void* data,
	size_t size);

// Ends a looper whether or not it runs (under its lock, Quit deletes it).
struct LooperDeleter {
	void operator()(STLooper* looper) const;
};
using LooperPtr = std::unique_ptr<STLooper, LooperDeleter>;
// A new looper over `controller`; started when `run`.
LooperPtr MakeLooper(SoundPlayController* controller, bool run);

// The log as the looper archives it (WriteData), newest first.
std::vector<BMessage> LogArchives(STLooper* looper);
std::vector<std::string> LogTitles(STLooper* looper);
// "title" and "class" of an archived record.
std::string TitleOf(const BMessage& archive);
std::string ClassOf(const BMessage& archive);

// A settings message whose "log" holds plain records titled
// prefix0 .. prefix<count-1>, in that order.
BMessage SettingsWithLog(int32 count, const std::string& prefix,
	std::optional<int32> maxSongs = std::nullopt);

} // namespace songtrail_test
