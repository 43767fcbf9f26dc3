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
void write_wav(const std::string& path, int sampleRate, int64 frames);
// Attributes through the storage kit.
void write_string_attr(const std::string& path, const char* name, const std::string& value);
void write_int32_attr(const std::string& path, const char* name, int32 value);
void write_raw_attr(const std::string& path, const char* name, type_code type, const void* data,
	size_t size);

// Ends a looper whether or not it runs (under its lock, Quit deletes it).
struct LooperDeleter {
	void operator()(STLooper* looper) const;
};
using LooperPtr = std::unique_ptr<STLooper, LooperDeleter>;
// A new looper over `controller`; started when `run`.
LooperPtr make_looper(SoundPlayController* controller, bool run);

// The log as the looper archives it (WriteData), newest first.
std::vector<BMessage> log_archives(STLooper* looper);
std::vector<std::string> log_titles(STLooper* looper);
// "title" and "class" of an archived record.
std::string title_of(const BMessage& archive);
std::string class_of(const BMessage& archive);

// A settings message whose "log" holds plain records titled
// prefix0 .. prefix<count-1>, in that order.
BMessage settings_with_log(int32 count, const std::string& prefix,
	std::optional<int32> maxSongs = std::nullopt);

} // namespace songtrail_test
