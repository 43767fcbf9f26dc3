// Fetching the report from OverhearServer, asking the player's add-on about
// an empty history, and reading documents from files and streams; see
// DocumentSource.h.

#include "DocumentSource.h"

#include <app/AppDefs.h>
#include <app/Application.h>
#include <app/Clipboard.h>
#include <app/Message.h>
#include <app/Messenger.h>
#include <app/Roster.h>
#include <private/storage/WholeFile.h>

#include <ServerSignature.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

namespace report {

namespace {

constexpr uint32 kAskMessage = 'rpf0';
constexpr bigtime_t kDeliveryTimeout = 1000000;
constexpr bigtime_t kReplyTimeout = 4000000;
// The server's own limits for the song history: 1 s in all.
constexpr bigtime_t kHistoryDeliveryTimeout = 250000;
constexpr bigtime_t kHistoryReplyTimeout = 750000;

bool blank(const std::string& text)
{
	return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Runs `ask` once on the application's thread, then quits. Its results
// are read after Run has returned.
class AskingApplication : public BApplication {
public:
	AskingApplication(const char* signature, std::function<void()> ask)
		: BApplication(signature),
		  fAsk(std::move(ask))
	{
		PostMessage(kAskMessage);
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what != kAskMessage) {
			BApplication::MessageReceived(message);
			return;
		}
		fAsk();
		PostMessage(B_QUIT_REQUESTED);
	}

private:
	std::function<void()> fAsk;
};

// False when no application object could be made.
bool ask_as_application(const char* signature, std::function<void()> ask)
{
	AskingApplication application(signature, std::move(ask));
	if (application.InitCheck() != B_OK)
		return false;
	application.Run();
	return true;
}

constexpr const char* kNoServer = "no OverhearServer is running";

// Asked as OverhearClient asks; the codes of FetchFromServer.
status_t ask_server(std::string* document, std::string* why)
{
	// Registered is running: a server that is stopped or hangs is still
	// registered, and only the exchange tells that it does not answer.
	status_t found;
	BMessenger server(kServerSignature, -1, &found);
	if (found != B_OK) {
		*why = kNoServer;
		return B_NAME_NOT_FOUND;
	}
	BMessage request(B_GET_PROPERTY);
	BMessage reply('NONE');
	request.AddSpecifier("data-XML");
	if (server.SendMessage(&request, &reply, kDeliveryTimeout, kReplyTimeout) != B_OK
		|| reply.what != B_REPLY) {
		*why = "OverhearServer runs but did not answer in time";
		return B_TIMED_OUT;
	}
	const char* text;
	if (reply.FindString("result", &text) == B_OK) {
		*document = text;
		if (!blank(*document))
			return B_OK;
	}
	*why = "OverhearServer answered without a document";
	return B_BAD_REPLY;
}

// The add-on's logger as the server's song history module finds it.
bool published_logger(BMessenger* logger)
{
	BClipboard clipboard("overhear", false);
	if (!clipboard.Lock())
		return false;
	BMessage* data = clipboard.Data();
	bool published = data != nullptr && data->FindMessenger("messenger", logger) == B_OK;
	clipboard.Unlock();
	return published;
}

std::string host_of(const BMessenger& logger)
{
	app_info info;
	if (be_roster->GetRunningAppInfo(logger.Team(), &info) != B_OK)
		return "";
	return info.signature;
}

// Asked as the server's song history module asks, within the same limits.
bool ask_history_is_empty()
{
	BMessenger logger;
	if (!published_logger(&logger))
		return false;
	BMessage request(B_GET_PROPERTY);
	BMessage reply('NONE');
	request.AddSpecifier("logitem");
	if (logger.SendMessage(&request, &reply, kHistoryDeliveryTimeout, kHistoryReplyTimeout)
			!= B_OK
		|| reply.what != B_REPLY)
		return false;
	type_code type;
	int32 count;
	return reply.GetInfo("result", &type, &count) != B_OK;
}

// What the readers answer for input that was read whole.
status_t held_document(const std::string& document, std::string* why)
{
	if (!blank(document))
		return B_OK;
	*why = "the input holds no document";
	return B_BAD_DATA;
}

} // namespace

status_t fetch_from_server(const char* ownSignature, std::string* document, std::string* why,
	std::string* historyHost)
{
	status_t status = B_TIMED_OUT;
	std::string answer;
	std::string host;
	if (!ask_as_application(ownSignature, [&] {
			status = ask_server(&answer, why);
			BMessenger logger;
			if (historyHost != nullptr && status == B_OK && published_logger(&logger))
				host = host_of(logger);
		})) {
		*why = kNoServer;
		return B_NAME_NOT_FOUND;
	}
	if (historyHost != nullptr)
		*historyHost = std::move(host);
	*document = std::move(answer);
	return status;
}

bool history_is_empty(const char* ownSignature)
{
	bool empty = false;
	return ask_as_application(ownSignature, [&] { empty = ask_history_is_empty(); }) && empty;
}

status_t read_document_file(const std::string& path, std::string* document, std::string* why)
{
	std::string reason;
	status_t status = BPrivate::read_whole_file(path, kMaxDocumentSize, document, &reason);
	if (status != B_OK) {
		*why = status == B_NO_MEMORY
			? path + ": larger than a report can be"
			: path + ": " + (reason.empty() ? std::string("cannot be read") : reason);
		return status;
	}
	return held_document(*document, why);
}

status_t read_document_stream(FILE* stream, std::string* document, std::string* why)
{
	document->clear();
	char block[65536];
	size_t got;
	while ((got = fread(block, 1, sizeof block, stream)) > 0) {
		if (document->size() + got > kMaxDocumentSize) {
			*why = "the input is larger than a report can be";
			return B_NO_MEMORY;
		}
		document->append(block, got);
	}
	if (ferror(stream)) {
		const int error = errno;
		*why = std::string("cannot read the input: ") + strerror(error);
		return error != 0 ? status_from_errno(error) : B_IO_ERROR;
	}
	return held_document(*document, why);
}

} // namespace report
