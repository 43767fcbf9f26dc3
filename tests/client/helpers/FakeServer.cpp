// A program under OverhearServer's signature that answers every
// B_GET_PROPERTY the way its mode says:
//
//   overhear_test_server document|empty|other-command|no-result|hang
//
// It runs until it is stopped.

#include <app/AppDefs.h>
#include <app/Application.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The text the "document" mode answers; the client test expects it back.
const char* kDocument = "<overhear>line one\nline two & \xc3\xa9</overhear>";

class FakeServer : public BApplication {
public:
	explicit FakeServer(std::string mode)
		: BApplication("application/x-vnd.QVX.overhear.server"),
		  fMode(std::move(mode))
	{
	}

	BHandler* ResolveSpecifier(BMessage*, int32, BMessage*, int32, const char*) override
	{
		return this;
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what != B_GET_PROPERTY) {
			BApplication::MessageReceived(message);
			return;
		}
		if (fMode == "hang") {
			fKept.emplace_back(DetachCurrentMessage());
			return;
		}
		BMessage reply(fMode == "other-command" ? 'OTHR' : B_REPLY);
		reply.AddInt32("error", B_OK);
		if (fMode == "document" || fMode == "other-command")
			reply.AddString("result", kDocument);
		else if (fMode == "empty")
			reply.AddString("result", "");
		else
			reply.AddInt32("result", 7);
		message->SendReply(&reply);
	}

private:
	std::string fMode;
	std::vector<std::unique_ptr<BMessage>> fKept;
};

} // namespace

int main(int argc, char** argv)
{
	FakeServer server(argc > 1 ? argv[1] : "document");
	server.Run();
	return 0;
}
