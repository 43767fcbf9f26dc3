/*
 * Builds what the logger's tests feed to a looper and reads back what it logged. The writers throw
 * on failure, so a test never goes on with a half-made file. The log is read by having the looper
 * archive it into a message, from which the archives are copied out in order; titles are then
 * taken from those copies. Settings go the opposite way: records are archived into a nested "log"
 * message of the shape LoadSettings takes.
 */
#include "LooperFixture.h"

#include "LogItem.h"

#include <storage/Node.h>
#include <support/String.h>

#include <sndfile.h>

#include <cstring>
#include <stdexcept>

namespace songtrail_test {

void write_wav(const std::string& path, int sampleRate, int64 frames)
{
	SF_INFO info;
	std::memset(&info, 0, sizeof(info));
	info.samplerate = sampleRate;
	info.channels = 1;
	// One unsigned byte per frame keeps long songs small: 300 s at 44100 Hz are 13,230,000 frames
	// and about 13 MB.
	info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
	SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
	if (file == nullptr)
		throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
	std::vector<short> silence(64 * 1024, 0);
	// Written in pieces of at most 65536 frames: 441000 frames take six full pieces and a last one
	// of 47784. With zero frames the loop is skipped and the file has no audio data.
	for (int64 left = frames; left > 0;) {
		sf_count_t chunk = left < static_cast<int64>(silence.size())
			? left
			: static_cast<sf_count_t>(silence.size());
		sf_count_t written = sf_writef_short(file, silence.data(), chunk);
		if (written != chunk) {
			// Nothing else owns the handle, so it is closed before the throw.
			sf_close(file);
			throw std::runtime_error("short write to " + path);
		}
		left -= written;
	}
	sf_close(file);
}

void write_raw_attr(const std::string& path, const char* name, type_code type, const void* data,
	size_t size)
{
	BNode node(path.c_str());
	if (node.InitCheck() != B_OK)
		throw std::runtime_error("cannot open " + path);
	ssize_t written = node.WriteAttr(name, type, 0, data, size);
	// The size is cast to the signed type because WriteAttr reports errors as negative numbers. An
	// empty value passes, since 0 bytes are asked for and 0 written.
	if (written != static_cast<ssize_t>(size))
		throw std::runtime_error(std::string("cannot write attribute ") + name);
}

void write_string_attr(const std::string& path, const char* name, const std::string& value)
{
	// The terminating NUL is not stored: "Artist" takes 6 bytes.
	write_raw_attr(path, name, B_STRING_TYPE, value.data(), value.size());
}

void write_int32_attr(const std::string& path, const char* name, int32 value)
{
	write_raw_attr(path, name, B_INT32_TYPE, &value, sizeof(value));
}

void LooperDeleter::operator()(STLooper* looper) const
{
	// Quit must be called with the looper locked. If the lock cannot be had, nothing is done.
	if (looper != nullptr && looper->Lock())
		looper->Quit();
}

LooperPtr make_looper(SoundPlayController* controller, bool run)
{
	LooperPtr looper(new STLooper(controller));
	// Without Run no message is handled, so a test can call the looper's methods directly and
	// nothing runs in between.
	if (run)
		looper->Run();
	return looper;
}

std::vector<BMessage> log_archives(STLooper* looper)
{
	BMessage logMessage(0);
	looper->WriteData(&logMessage);
	std::vector<BMessage> archives;
	BMessage archive;
	for (int32 i = 0; logMessage.FindMessage("logitem", i, &archive) == B_OK; i++)
		archives.push_back(archive);
	return archives;
}

std::vector<std::string> log_titles(STLooper* looper)
{
	std::vector<std::string> titles;
	for (const BMessage& archive : log_archives(looper))
		titles.push_back(title_of(archive));
	return titles;
}

std::string title_of(const BMessage& archive)
{
	const char* title = archive.GetString("title", nullptr);
	// The substitute text lets a test tell a missing title from an empty one.
	return title != nullptr ? title : "(none)";
}

std::string class_of(const BMessage& archive)
{
	const char* name = archive.GetString("class", nullptr);
	return name != nullptr ? name : "(none)";
}

BMessage settings_with_log(int32 count, const std::string& prefix, std::optional<int32> maxSongs)
{
	BMessage logMessage(0);
	for (int32 i = 0; i < count; i++) {
		log_item record(BString((prefix + std::to_string(i)).c_str()), 1000 + i);
		BMessage archive;
		record.Archive(&archive);
		logMessage.AddMessage("logitem", &archive);
	}
	BMessage settings('hset');
	// Without a value the field is left out altogether, so the looper meets settings that name no
	// bound.
	if (maxSongs)
		settings.AddInt32("maxsongs", *maxSongs);
	settings.AddMessage("log", &logMessage);
	return settings;
}

} // namespace songtrail_test
