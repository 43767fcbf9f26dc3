// A stand-in for the add-on's logger looper, in a process of its own: it
// answers "logitem" the way the add-on does and publishes its messenger in
// the named clipboard "overhear".
//
//   overhear_test_logger answer   three records, newest first, with a foreign
//                                 archive between them
//   overhear_test_logger hang [held]
//                                 accepts every request and never answers;
//                                 creates the file `held` once it holds one
//   overhear_test_logger drop     handles every request without answering it
//   overhear_test_logger stale    publishes its messenger, then exits
//   overhear_test_logger large N S  N records whose titles are S bytes each:
//                                   "title-<i>-" and 'x' up to the size
//
// It runs until it is stopped.

#include <LogItem.h>
#include <Publication.h>
#include <app/AppDefs.h>
#include <app/Application.h>
#include <app/Looper.h>
#include <app/Messenger.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class Mode { Answer, Hang, Drop, Stale, Large };

class TestLogger : public BLooper {
public:
	TestLogger(Mode mode, std::string heldMarker, int32 largeCount, size_t largeSize)
		: BLooper("test logger"),
		  fMode(mode),
		  fHeldMarker(std::move(heldMarker)),
		  fLargeCount(largeCount),
		  fLargeSize(largeSize)
	{
	}

	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
		const char* property) override
	{
		if (property != nullptr && std::strcmp(property, "logitem") == 0)
			return this;
		return BLooper::ResolveSpecifier(message, index, specifier, what, property);
	}

	void MessageReceived(BMessage* message) override
	{
		const char* property = nullptr;
		if (message->what != B_GET_PROPERTY
			|| message->GetCurrentSpecifier(nullptr, nullptr, nullptr, &property) != B_OK
			|| property == nullptr || std::strcmp(property, "logitem") != 0) {
			BLooper::MessageReceived(message);
			return;
		}
		if (fMode == Mode::Hang) {
			fKept.emplace_back(DetachCurrentMessage());
			if (!fHeldMarker.empty())
				std::ofstream(fHeldMarker).close();
			return;
		}
		if (fMode == Mode::Drop)
			return;

		BMessage reply(B_REPLY);
		if (fMode == Mode::Large) {
			for (int32 i = 0; i < fLargeCount; i++) {
				std::string title = "title-" + std::to_string(i) + "-";
				title.resize(fLargeSize, 'x');
				BMessage record;
				log_item(title.c_str(), 1000000000 + i).Archive(&record);
				reply.AddMessage("result", &record);
			}
			reply.AddInt32("error", B_OK);
			message->SendReply(&reply);
			return;
		}
		BMessage archive;
		attrib_log_item("Ann & Bo", "First <Album>", "Newest", "07", 1000000300).Archive(&archive);
		reply.AddMessage("result", &archive);
		BMessage foreign;
		foreign.AddString("title", "not a song");
		foreign.AddString("class", "SomethingElse");
		reply.AddMessage("result", &foreign);
		archive.MakeEmpty();
		log_item("Middle.mp3", 1000000200).Archive(&archive);
		reply.AddMessage("result", &archive);
		archive.MakeEmpty();
		log_item("Oldest.ogg", 1000000100).Archive(&archive);
		reply.AddMessage("result", &archive);
		reply.AddInt32("error", B_OK);
		message->SendReply(&reply);
	}

private:
	Mode fMode;
	std::string fHeldMarker;
	int32 fLargeCount;
	size_t fLargeSize;
	std::vector<std::unique_ptr<BMessage>> fKept;
};

} // namespace

int main(int argc, char** argv)
{
	Mode mode = Mode::Answer;
	if (argc > 1 && std::strcmp(argv[1], "hang") == 0)
		mode = Mode::Hang;
	else if (argc > 1 && std::strcmp(argv[1], "drop") == 0)
		mode = Mode::Drop;
	else if (argc > 1 && std::strcmp(argv[1], "stale") == 0)
		mode = Mode::Stale;
	int32 largeCount = 0;
	size_t largeSize = 0;
	if (argc > 3 && std::strcmp(argv[1], "large") == 0) {
		mode = Mode::Large;
		largeCount = std::atoi(argv[2]);
		largeSize = std::strtoul(argv[3], nullptr, 10);
	}

	BApplication application("application/x-vnd.overhear-test.logger");
	TestLogger* logger =
		new TestLogger(mode, mode == Mode::Hang && argc > 2 ? argv[2] : "", largeCount, largeSize);
	logger->Run();
	if (BPrivate::publish_logger(BMessenger(logger)) != B_OK) {
		std::fprintf(stderr, "overhear_test_logger: cannot publish the messenger\n");
		return 1;
	}
	if (mode == Mode::Stale)
		return 0;
	application.Run();
	return 0;
}
