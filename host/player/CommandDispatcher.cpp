/*
 * Turns a command message into a call on the playback, the add-ons or the live encoder. Handle
 * looks the message's code up in a constant table and calls the function of that row, which reads
 * its fields from the message, passes the work to one of the parts and returns a status with text
 * for the sender. The dispatcher keeps only references to the parts, so a command's effects live
 * in them. IsCommand searches the same table, so a new row is enough to make a code both
 * recognised and carried out.
 */
#include "CommandDispatcher.h"

#include "Protocol.h"

#include <support/Errors.h>

#include <vector>

namespace player {

namespace {

status_t malformed(std::string* text)
{
	add_line(text, "malformed request");
	return B_BAD_VALUE;
}

status_t report_status(const PlayerParts& parts, std::string* text)
{
	parts.playback.AppendStatus(text);
	parts.addOns.AppendStatus(text);
	add_line(text,
		std::string("live encoder: ") + (parts.liveEncoder.IsOpen() ? "open" : "closed"));
	return B_OK;
}

// A path wins over an id when a request carries both.
status_t open_add_on(const PlayerParts& parts, BMessage* command, std::string* text)
{
	const char* value;
	if (command->FindString("path", &value) == B_OK)
		return parts.addOns.OpenPath(value, text);
	if (command->FindString("id", &value) == B_OK)
		return parts.addOns.OpenID(value, text);
	return malformed(text);
}

status_t close_add_on(const PlayerParts& parts, BMessage* command, std::string* text)
{
	const char* id;
	if (command->FindString("id", &id) != B_OK)
		return malformed(text);
	return parts.addOns.Close(id, text);
}

// FindBool's result is not checked, so a request without "open" is not refused as malformed.
status_t live_encoder(const PlayerParts& parts, BMessage* command, std::string* text)
{
	bool open = true;
	command->FindBool("open", &open);
	return parts.liveEncoder.Set(open, text);
}

status_t play_files(const PlayerParts& parts, BMessage* command, std::string* text,
	std::string* warnings)
{
	// Collects the repeated "path" field in order, from index 0 until the first index that is not
	// there.
	std::vector<std::string> paths;
	const char* path;
	for (int32 i = 0; command->FindString("path", i, &path) == B_OK; i++)
		paths.emplace_back(path);
	return parts.playback.PlayFiles(paths, text, warnings);
}

// Each row sets exactly one of the two function pointers; Handle relies on that and calls without
// a further null test.
struct Command {
	uint32 what;
	status_t (*handle)(const PlayerParts& parts, BMessage* command, std::string* text);
	// Instead of handle, for the one command that can skip what it was given.
	status_t (*handleWithWarnings)(const PlayerParts& parts, BMessage* command, std::string* text,
		std::string* warnings) = nullptr;
};

// The lambdas must capture nothing and return status_t, or they would not convert to the plain
// function pointers of Command.
constexpr Command kCommands[] = {
	{kCommandNext,
		[](const PlayerParts& parts, BMessage*, std::string* text) {
			return parts.playback.Step(1, text);
		}},
	{kCommandPrevious,
		[](const PlayerParts& parts, BMessage*, std::string* text) {
			return parts.playback.Step(-1, text);
		}},
	{kCommandPause,
		[](const PlayerParts& parts, BMessage*, std::string* text) {
			return parts.playback.Pause(text);
		}},
	{kCommandResume,
		[](const PlayerParts& parts, BMessage*, std::string* text) {
			return parts.playback.Resume(text);
		}},
	{kCommandStatus,
		[](const PlayerParts& parts, BMessage*, std::string* text) {
			return report_status(parts, text);
		}},
	{kCommandOpenAddOn, open_add_on},
	{kCommandCloseAddOn, close_add_on},
	{kCommandConfigure,
		[](const PlayerParts& parts, BMessage* command, std::string* text) {
			return parts.addOns.Configure(command, text);
		}},
	{kCommandLiveEncoder, live_encoder},
	{kCommandPlayFiles, nullptr, play_files},
	{kCommandQuit,
		[](const PlayerParts&, BMessage*, std::string* text) {
			add_line(text, "quitting");
			return status_t(B_OK);
		}},
};

const Command* find_command(uint32 what)
{
	for (const Command& command : kCommands) {
		if (command.what == what)
			return &command;
	}
	return nullptr;
}

} // namespace

CommandDispatcher::CommandDispatcher(PlayerParts parts)
	: fParts(parts)
{
}

bool CommandDispatcher::IsCommand(uint32 what)
{
	return find_command(what) != nullptr;
}

status_t CommandDispatcher::Handle(BMessage* command, std::string* text, std::string* warnings)
{
	const Command* found = find_command(command->what);
	if (found == nullptr)
		return malformed(text);
	// Tested first because handle is null in the row that sets this one.
	if (found->handleWithWarnings != nullptr)
		return found->handleWithWarnings(fParts, command, text, warnings);
	return found->handle(fParts, command, text);
}

} // namespace player
