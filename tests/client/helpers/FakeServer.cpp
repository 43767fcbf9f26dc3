// A program under OverhearServer's signature that answers every
// B_GET_PROPERTY the way its mode says:
//
//   overhear_test_server document|empty|other-command|no-result|hang
//   overhear_test_server file PATH     (answers with the text of PATH)
//
// It runs until it is stopped.

#include <app/AppDefs.h>
#include <app/Application.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The text the "document" mode answers; the client test expects it back.
const char* kDocument = "<overhear>line one\nline two & \xc3\xa9</overhear>";

class FakeServer : public BApplication {
public:
	FakeServer(std::string mode, std::string document)
		: BApplication("application/x-vnd.QVX.overhear.server"),
		  fMode(std::move(mode)),
		  fDocument(std::move(document))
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
		else if (fMode == "file")
			reply.AddString("result", fDocument.c_str());
		else if (fMode == "empty")
			reply.AddString("result", "");
		else
			reply.AddInt32("result", 7);
		message->SendReply(&reply);
	}

private:
	std::string fMode;
	std::string fDocument;
	std::vector<std::unique_ptr<BMessage>> fKept;
};

} // namespace

int main(int argc, char** argv)
{
	std::string mode = argc > 1 ? argv[1] : "document";
	std::string document;
	if (mode == "file" && argc > 2) {
		// In one read: a large document must not keep the stand-in from
		// registering in time, even under a sanitizer.
		std::ifstream file(argv[2], std::ios::binary | std::ios::ate);
		document.resize(static_cast<size_t>(file.tellg()));
		file.seekg(0);
		file.read(document.data(), static_cast<std::streamsize>(document.size()));
	}
	FakeServer server(mode, std::move(document));
	server.Run();
	return 0;
}
