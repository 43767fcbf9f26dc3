#include "RemoteControl.h"

#include "Protocol.h"
#include "linux/ProcessState.h"

#include <app/AppDefs.h>
#include <app/Messenger.h>
#include <app/Roster.h>
#include <kernel/OS.h>
#include <support/Errors.h>

#include <cstdio>
#include <string>

namespace player {

namespace {

constexpr bigtime_t kDeliveryTimeout = 5 * 1000 * 1000;
// Long enough for an add-on to start or to be configured.
constexpr bigtime_t kReplyTimeout = 60 * 1000 * 1000;
// How long quit waits for the player to end after its answer: long enough for
// every add-on to hand back its settings (an add-on busy past 2 s hands none).
constexpr bigtime_t kQuitTimeout = 20 * 1000 * 1000;

// After quit: once the process is gone and no roster entry names it, a
// later command finds no player instead of one that does not answer.
int wait_until_gone(team_id team, const CommandedHost& host)
{
	bigtime_t deadline = system_time() + kQuitTimeout;
	while (be_roster->TeamFor(host.signature) == team || !process_has_ended(team)) {
		if (system_time() >= deadline) {
			fprintf(stderr, "%s: %s has not ended %d seconds after quit\n", host.program,
				host.called, static_cast<int>(kQuitTimeout / 1000000));
			return kExitFailed;
		}
		snooze(10 * 1000);
	}
	return kExitOK;
}

} // namespace

int send_to_player(BMessage* request)
{
	return send_to_host(request, {kPlayerSignature, "SoundPlay", "the player", "no player is running"});
}

int send_to_host(BMessage* request, const CommandedHost& host)
{
	status_t status;
	BMessenger player(host.signature, -1, &status);
	if (status != B_OK || !player.IsValid()) {
		fprintf(stderr, "%s: %s\n", host.program, host.missing);
		return kExitNoPlayer;
	}
	BMessage answer;
	status = player.SendMessage(request, &answer, kDeliveryTimeout, kReplyTimeout);
	if (status == B_BAD_PORT_ID || status == B_BAD_TEAM_ID) {
		fprintf(stderr, "%s: %s\n", host.program, host.missing);
		return kExitNoPlayer;
	}
	if (status != B_OK || answer.what != B_REPLY) {
		fprintf(stderr, "%s: %s did not answer: %s\n", host.program, host.called,
			status != B_OK ? strerror_status(status) : "no reply");
		return kExitFailed;
	}
	int32 error = B_ERROR;
	answer.FindInt32(kErrorField, &error);
	const char* text = "";
	answer.FindString(kTextField, &text);
	const char* warnings = "";
	answer.FindString(kWarningsField, &warnings);
	fputs(warnings, stderr);
	if (error != B_OK) {
		std::string lines = text;
		std::string prefix = std::string(host.program) + ": ";
		if (lines.rfind(prefix, 0) != 0)
			lines = prefix + lines;
		fputs(lines.c_str(), stderr);
		return kExitFailed;
	}
	fputs(text, stdout);
	if (request->what == kCommandQuit) {
		fflush(stdout);
		return wait_until_gone(player.Team(), host);
	}
	return kExitOK;
}

void reply_to_command(BMessage* request, status_t status, const std::string& text,
	const std::string& warnings)
{
	if (!request->IsSourceWaiting())
		return;
	BMessage answer(B_REPLY);
	answer.AddInt32(kErrorField, status);
	answer.AddString(kTextField, text.c_str());
	answer.AddString(kWarningsField, warnings.c_str());
	request->SendReply(&answer);
}

} // namespace player
