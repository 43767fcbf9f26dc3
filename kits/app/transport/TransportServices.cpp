// What the transport and the roster provide to the in-process kit
// (private/app/Delivery.h): remote delivery, remote IsValid, messengers by
// signature and the registration of the application object.

#include <private/app/Delivery.h>

#include "roster/linux/Process.h"

#include <app/Application.h>
#include <app/Roster.h>
#include <kernel/OS.h>
#include <private/app/MessengerPrivate.h>
#include <private/app/Resources.h>
#include <private/app/RosterPrivate.h>
#include <private/app/Team.h>
#include <private/app/Transport.h>

#include <cstdlib>

namespace BPrivate {

BMessage make_argv_message(const std::vector<std::string>& arguments);

namespace {

// How long a second instance tries to hand its arguments to the first.
constexpr bigtime_t kHandOverTimeout = 5 * 1000 * 1000;

class TransportServices final : public TeamServices {
public:
	bool IsInherited() const override { return Transport::Default().IsInherited(); }

	status_t DeliverRemote(const messenger_address& target, const BMessage& message,
		bigtime_t timeout) override
	{
		return Transport::Default().Deliver(target, message, timeout);
	}

	status_t DeliverForReply(const messenger_address& target, const BMessage& message,
		bigtime_t timeout, Port& replyPort) override
	{
		return Transport::Default().DeliverForReply(target, message, timeout, replyPort);
	}

	bool RemoteTargetExists(const messenger_address& target) override
	{
		return Transport::Default().Query(target) == B_OK;
	}

	status_t FindApplication(const char* signature, team_id team,
		messenger_address* address) override
	{
		roster_entry entry;
		status_t status = roster_find(signature, team, &entry);
		if (status == B_BAD_VALUE)
			return status;
		if (status != B_OK)
			return B_BAD_TEAM_ID;
		*address = entry.messenger;
		return B_OK;
	}

	status_t ApplicationCreated(BApplication* application, const char* signature) override
	{
		// Launch flags come from the executable's own resources (rule 1 of
		// app/Roster.h).
		app_resources resources;
		read_own_app_resources(&resources);
		uint32 flags = resources.hasFlags ? resources.flags : uint32(B_MULTIPLE_LAUNCH);

		status_t status = Transport::Default().Listen();
		if (status != B_OK)
			return status;

		roster_entry entry;
		entry.signature = signature;
		entry.team = current_team();
		entry.incarnation = current_incarnation();
		entry.thread = find_thread(nullptr);
		entry.messenger = MessengerPrivate::Address(BMessenger(application));
		entry.flags = flags;
		own_executable_path(&entry.executable);

		roster_entry running;
		bool exclusive = (flags & B_LAUNCH_MASK) != B_MULTIPLE_LAUNCH;
		status = roster_register(entry, exclusive, &running);
		if (status == B_ALREADY_RUNNING) {
			_HandOverAndExit(running);
			return status;
		}
		if (status != B_OK)
			return status;
		if (!entry.executable.empty())
			registry_set(signature, entry.executable.c_str());
		return B_OK;
	}

	void ApplicationDeleted(BApplication*) override
	{
		roster_unregister();
		Transport::Default().StopListening();
	}

private:
	// Rule 2 of app/Roster.h: the running instance gets our arguments and
	// this process ends as the platform's did.
	[[noreturn]] void _HandOverAndExit(const roster_entry& running)
	{
		std::vector<std::string> arguments;
		own_arguments(&arguments);
		BMessage message(B_SILENT_RELAUNCH);
		if (arguments.size() > 1)
			message = make_argv_message(arguments);
		BMessenger target = MessengerPrivate::FromAddress(running.messenger);
		target.SendMessage(&message, static_cast<BHandler*>(nullptr), kHandOverTimeout);
		exit(0);
	}
};

// Installed when the library loads, before any application object exists;
// never destroyed, so late senders during exit still find it.
const bool sInstalled = [] {
	set_team_services(new TransportServices);
	return true;
}();

} // namespace

} // namespace BPrivate
