#pragma once

// The messages a command-line invocation sends the running player, and the
// fields of their replies. Every request is answered with B_REPLY carrying
// int32 "error" (B_OK or the failure), string "text": what to print (on
// standard output after success, on standard error after a failure), and
// string "warnings": lines for standard error either way (files skipped).
//
// Thread rule: plain constants, and a helper on plain strings.

#include <support/SupportDefs.h>

#include <string>

namespace player {

// Also what the program's resources declare (main.cpp), so the two cannot
// drift apart.
inline constexpr const char* kPlayerSignature = "application/x-vnd.marcone-soundplay";

enum : uint32 {
	kCommandNext = 'spnx',
	kCommandPrevious = 'sppv',
	kCommandPause = 'sppa',
	kCommandResume = 'spre',
	kCommandStatus = 'spst',
	// string "addon": a path, or an identifier looked up in the add-on
	// directories.
	kCommandOpenAddOn = 'spao',
	// string "id".
	kCommandCloseAddOn = 'spac',
	// string "id", strings "value" ("name=text"), bool "cancel".
	kCommandConfigure = 'spcf',
	// bool "open".
	kCommandLiveEncoder = 'sple',
	// strings "path" (absolute): the new contents of playlist 0.
	kCommandPlayFiles = 'sppf',
	kCommandQuit = 'spqu',
};

// Messages the player sends itself.
enum : uint32 {
	// int64 "generation": the current entry's length has passed.
	kEntryEnded = 'spen',
	// Time to take back the add-ons' settings.
	kSaveSettings = 'spsv',
	// string "id": an add-on asked to be closed.
	kCloseRequested = 'spcr',
	// The launch message asking to open an interface add-on ("interface").
	kOpenInterface = '!int',
};

inline constexpr char kErrorField[] = "error";
inline constexpr char kTextField[] = "text";
inline constexpr char kWarningsField[] = "warnings";

// Appends one line to the text of a reply.
inline void add_line(std::string* text, const std::string& line)
{
	*text += line;
	*text += '\n';
}

// "1 entry", "2 entries".
inline std::string counted(size_t count, const char* one, const char* many)
{
	return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace player
