/*
 * Sends one command message to the running player, waits for its reply with time limits on both
 * delivery and answer, and turns the outcome into printed text and an exit status.
 */
#include "RemoteControl.h"

#include "Protocol.h"

#include <app/AppDefs.h>
#include <app/Messenger.h>
#include <support/Errors.h>

#include <cstdio>
#include <string>

namespace player {

namespace {

constexpr bigtime_t kDeliveryTimeout = 5 * 1000 * 1000;
// Long enough for an add-on to start or to be configured.
constexpr bigtime_t kReplyTimeout = 60 * 1000 * 1000;

} // namespace

int send_to_player(BMessage* request)
{
	status_t status;
	BMessenger player(kPlayerSignature, -1, &status);
	if (status != B_OK || !player.IsValid()) {
		fprintf(stderr, "SoundPlay: no player is running\n");
		return kExitNoPlayer;
	}
	BMessage answer;
	status = player.SendMessage(request, &answer, kDeliveryTimeout, kReplyTimeout);
	// The player can end between the lookup above and the send; that counts as no player, not as a
	// failure.
	if (status == B_BAD_PORT_ID || status == B_BAD_TEAM_ID) {
		fprintf(stderr, "SoundPlay: no player is running\n");
		return kExitNoPlayer;
	}
	if (status != B_OK || answer.what != B_REPLY) {
		fprintf(stderr, "SoundPlay: the player did not answer: %s\n",
			status != B_OK ? strerror_status(status) : "no reply");
		return kExitFailed;
	}
	// Stays B_ERROR when the reply lacks the error field, so such a reply is a failure.
	int32 error = B_ERROR;
	answer.FindInt32(kErrorField, &error);
	const char* text = "";
	answer.FindString(kTextField, &text);
	if (error != B_OK) {
		std::string lines = text;
		if (lines.rfind("SoundPlay: ", 0) != 0)
			lines = "SoundPlay: " + lines;
		fputs(lines.c_str(), stderr);
		return kExitFailed;
	}
	fputs(text, stdout);
	return kExitOK;
}

} // namespace player
