// BRoster over the roster's entry files and the registry.

#include <app/Roster.h>

#include "linux/Process.h"

#include <app/Messenger.h>
#include <kernel/OS.h>
#include <private/app/MessengerPrivate.h>
#include <private/app/RosterPrivate.h>
#include <support/List.h>

#include <cstring>

namespace {

// How long handing a launch message to a running application may take.
constexpr bigtime_t kHandOverTimeout = 5 * 1000 * 1000;

const BRoster sRoster;

void fill_info(const BPrivate::roster_entry& entry, app_info* info)
{
	*info = app_info();
	info->thread = entry.thread;
	info->team = entry.team;
	info->port = entry.messenger.port;
	info->flags = entry.flags;
	// The reset above zeroed the array, and the last byte is never written, so a signature that is
	// too long is cut but still terminated.
	strncpy(info->signature, entry.signature.c_str(), sizeof(info->signature) - 1);
}

status_t hand_over(const BPrivate::roster_entry& entry, BMessage* message)
{
	BMessenger target = BPrivate::MessengerPrivate::FromAddress(entry.messenger);
	// The cast picks the overload that takes a reply handler; a bare null pointer would also fit
	// the one that takes a reply message.
	return target.SendMessage(message, static_cast<BHandler*>(nullptr), kHandOverTimeout);
}

} // namespace

const BRoster* be_roster = &sRoster;

app_info::app_info()
	: thread(-1),
	  team(-1),
	  port(-1),
	  flags(0),
	  signature()
{
}

namespace BPrivate {

// B_ARGV_RECEIVED as the platform sends it: "argc", "argv" (the program
// first) and the sender's working directory as "cwd".
BMessage make_argv_message(const std::vector<std::string>& arguments)
{
	// The caller puts the program at the front of `arguments`, and argc counts it. "cwd" is left
	// out when getcwd fails, also for a path longer than the buffer.
	BMessage message(B_ARGV_RECEIVED);
	message.AddInt32("argc", static_cast<int32>(arguments.size()));
	for (const std::string& argument : arguments)
		message.AddString("argv", argument.c_str());
	char directory[4096];
	if (getcwd(directory, sizeof(directory)) != nullptr)
		message.AddString("cwd", directory);
	return message;
}

} // namespace BPrivate

bool BRoster::IsRunning(const char* signature) const
{
	BPrivate::roster_entry entry;
	// A team of -1 searches by signature alone.
	return signature != nullptr && BPrivate::roster_find(signature, -1, &entry) == B_OK;
}

team_id BRoster::TeamFor(const char* signature) const
{
	// Errors share the return value with team ids; they are negative.
	if (signature == nullptr)
		return B_BAD_VALUE;
	BPrivate::roster_entry entry;
	if (BPrivate::roster_find(signature, -1, &entry) != B_OK)
		return B_ERROR;
	return entry.team;
}

void BRoster::GetAppList(BList* teamIDList) const
{
	GetAppList(nullptr, teamIDList);
}

void BRoster::GetAppList(const char* signature, BList* teamIDList) const
{
	if (teamIDList == nullptr)
		return;
	std::vector<BPrivate::roster_entry> entries;
	if (BPrivate::roster_entries(&entries) != B_OK)
		return;
	for (const BPrivate::roster_entry& entry : entries) {
		// Matches are appended to what the list already holds. The items are the team ids
		// themselves cast to pointers, so there is nothing to dereference or free.
		if (signature == nullptr || BPrivate::same_signature(signature, entry.signature.c_str()))
			teamIDList->AddItem(reinterpret_cast<void*>(static_cast<intptr_t>(entry.team)));
	}
}

status_t BRoster::GetAppInfo(const char* signature, app_info* info) const
{
	if (signature == nullptr || info == nullptr)
		return B_BAD_VALUE;
	BPrivate::roster_entry entry;
	if (BPrivate::roster_find(signature, -1, &entry) != B_OK)
		return B_ERROR;
	fill_info(entry, info);
	return B_OK;
}

status_t BRoster::GetRunningAppInfo(team_id team, app_info* info) const
{
	if (info == nullptr)
		return B_BAD_VALUE;
	// Refused before the lookup, because -1 is what the searches by signature pass for no
	// particular team.
	if (team < 0)
		return B_BAD_TEAM_ID;
	BPrivate::roster_entry entry;
	if (BPrivate::roster_find(nullptr, team, &entry) != B_OK)
		return B_BAD_TEAM_ID;
	fill_info(entry, info);
	return B_OK;
}

status_t BRoster::Launch(const char* signature, BMessage* message, team_id* team) const
{
	return _Launch(signature, message, 0, nullptr, team);
}

status_t BRoster::Launch(const char* signature, int argc, const char* const* argv,
	team_id* team) const
{
	// A null argv is accepted when argc is 0.
	if (argc < 0 || (argc > 0 && argv == nullptr))
		return B_BAD_VALUE;
	return _Launch(signature, nullptr, argc, argv, team);
}

// Both B_OK and B_ALREADY_RUNNING set `team`; the other results leave it alone.
status_t BRoster::_Launch(const char* signature, BMessage* message, int argc,
	const char* const* argv, team_id* team) const
{
	using namespace BPrivate;
	if (signature == nullptr || signature[0] == '\0')
		return B_BAD_VALUE;
	std::vector<std::string> arguments;
	// A null argument becomes an empty string, so the ones after it keep their positions.
	for (int i = 0; i < argc; i++)
		arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");

	// Rule 3: a running single-launch application gets the message.
	roster_entry running;
	if (roster_find(signature, -1, &running) == B_OK
		&& (running.flags & B_LAUNCH_MASK) != B_MULTIPLE_LAUNCH) {
		if (argc > 0) {
			// An argv message names the program first: two arguments arrive as argc 3. The spawn
			// path below passes the arguments without it.
			arguments.insert(arguments.begin(), running.executable);
			BMessage argvMessage = make_argv_message(arguments);
			hand_over(running, &argvMessage);
		} else if (message != nullptr)
			hand_over(running, message);
		if (team != nullptr)
			*team = running.team;
		return B_ALREADY_RUNNING;
	}

	std::string executable;
	if (registry_get(signature, &executable) != B_OK)
		return B_LAUNCH_FAILED_APP_NOT_FOUND;
	// Checked before spawning so that a registered program whose file is gone is reported as not
	// found rather than as one that cannot run.
	if (status_t runnable = check_executable(executable); runnable != B_OK)
		return runnable == B_ENTRY_NOT_FOUND ? B_LAUNCH_FAILED_APP_NOT_FOUND
											 : B_LAUNCH_FAILED_EXECUTABLE;

	team_id child;
	if (spawn_program(executable, arguments, &child) != B_OK)
		return B_LAUNCH_FAILED_EXECUTABLE;

	// Wait for it to register. A child that ends first may have handed its
	// launch over to an instance that started meanwhile (rule 2).
	bigtime_t deadline = system_time() + kLaunchTimeout;
	bigtime_t pause = 1000;
	roster_entry started;
	for (;;) {
		// Looks for the child itself, so another instance with the same signature does not end the
		// wait while the child is alive.
		if (roster_find(signature, child, &started) == B_OK)
			break;
		if (has_exited(child)) {
			// With the child gone, any instance with this signature will do.
			if (roster_find(signature, -1, &started) == B_OK)
				break;
			return B_LAUNCH_FAILED;
		}
		if (system_time() >= deadline)
			return B_LAUNCH_FAILED;
		snooze(pause);
		// Waits 1, 2, 4, 8 and 16 ms, then 20 ms each time: a quick start is noticed early and a
		// slow one costs few lookups.
		pause = min_c<bigtime_t>(pause * 2, 20000);
	}
	// The message can go out only now, since the address it is sent to comes from the roster
	// entry.
	if (message != nullptr)
		hand_over(started, message);
	// May differ from `child` when another instance took over the launch.
	if (team != nullptr)
		*team = started.team;
	return B_OK;
}
