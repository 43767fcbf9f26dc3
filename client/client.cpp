// OverhearClient: asks the running OverhearServer once for its report
// document and prints it on standard output, followed by one newline.
// Nothing else is ever written, arguments are not looked at, and the exit
// status is 0 on every path: a caller tells success by whether text came out.

#include <app/AppDefs.h>
#include <app/AppResources.h>
#include <app/Application.h>
#include <app/Message.h>
#include <app/Messenger.h>
#include <app/Roster.h>

#include "linux/OutputPipe.h"

#include <ServerSignature.h>

#include <cstring>
#include <unistd.h>

OVERHEAR_APP_RESOURCES(.signature = "application/x-vnd.QVX.overhear.client",
	.type = "application/x-vnd.Be-elfexecutable", .flags = B_SINGLE_LAUNCH | B_BACKGROUND_APP,
	.appVersion = {1, 0, 0, B_FINAL_VERSION, 0, "overhear.client",
		"Requests XML data from overhear.server and reports it back via standard output."});

namespace {

constexpr uint32 kStartMessage = 'ohc0';
constexpr const char* kClientSignature = "application/x-vnd.qvx.overhear.client";
constexpr bigtime_t kDeliveryTimeout = 1000000;
constexpr bigtime_t kReplyTimeout = 4000000;

// Runs on the application's thread only.
class App : public BApplication {
public:
	App()
		: BApplication(kClientSignature)
	{
		PostMessage(kStartMessage);
	}

	~App() override = default;

	void MessageReceived(BMessage* message) override
	{
		if (message->what != kStartMessage) {
			BApplication::MessageReceived(message);
			return;
		}
		_RequestReport();
		PostMessage(B_QUIT_REQUESTED);
	}

private:
	void _RequestReport()
	{
		BMessenger server(kServerSignature, -1);
		if (!server.IsValid())
			return;
		BMessage request(B_GET_PROPERTY);
		BMessage reply('NONE');
		request.AddSpecifier("data-XML");
		server.SendMessage(&request, &reply, kDeliveryTimeout, kReplyTimeout);
		const char* document;
		if (reply.what == B_REPLY && reply.FindString("result", &document) == B_OK) {
			// Neither iostreams nor stdio: their start-up work and buffer
			// would be a noticeable part of a run this short.
			size_t length = strlen(document);
			client::widen_output_pipe(STDOUT_FILENO, length + 1);
			client::write_line(STDOUT_FILENO, document, length);
		}
	}
};

} // namespace

int main()
{
	App application;
	application.Run();
	return 0;
}
