// Window scripting through the application: count, window by index, and
// "Title" of window i forwarded to the window itself.

#include "TestSupport.h"

#include <app/Application.h>
#include <app/Messenger.h>
#include <interface/Window.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using testing_support::Watchdog;

namespace {

// Sends to the running application and waits for its answer, with timeouts in microseconds: one
// second for delivery, two for the reply. It uses EXPECT because gtest's ASSERT macros cannot be
// used in a function that returns a value.
BMessage ask(BMessage& request)
{
	BMessage reply('NONE');
	EXPECT_EQ(be_app_messenger.SendMessage(&request, &reply, 1000000, 2000000), B_OK);
	return reply;
}

// Specifiers are resolved from the last one added to the first. "Window" therefore goes in last:
// the application picks the window, which then answers for "Title".
BMessage title_of(int32 index)
{
	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier("Title");
	request.AddSpecifier("Window", index);
	return ask(request);
}

// Refuses to quit until allowed. Thread rule: as BWindow.
class StubbornWindow : public BWindow {
public:
	StubbornWindow(const char* title)
		: BWindow(BRect(0, 0, 99, 49), title, B_TITLED_WINDOW, 0)
	{
	}
	// Called in the window's own thread while the prober thread sets the flag, hence the atomic.
	bool QuitRequested() override { return fMayQuit.load(); }
	std::atomic<bool> fMayQuit{false};
};

} // namespace

TEST(WindowScriptingTest, CountIndexAndTitleThroughTheApplication)
{
	Watchdog watchdog(20s);
	BApplication app("application/x-vnd.overhear-window-test");
	ASSERT_EQ(app.InitCheck(), B_OK);
	// Created on the heap because a window deletes itself when it quits. The order of creation
	// gives the indexes used below: 0 for the encoder, 1 for the playlist.
	auto* encoder = new BWindow(BRect(0, 0, 99, 99), "Live Encoder", B_TITLED_WINDOW, 0);
	auto* other = new StubbornWindow("Playlist");
	EXPECT_TRUE(encoder->IsHidden());
	encoder->Show();
	other->Show();
	EXPECT_FALSE(encoder->IsHidden());
	EXPECT_EQ(app.CountWindows(), 2);
	// Taken while the window exists, so that the end of the test can ask about it without touching
	// a deleted pointer.
	BMessenger otherMessenger(other);

	// The questions come from a second thread because the main thread has to be inside app.Run()
	// to answer them.
	std::thread prober([&] {
		BMessage count(B_COUNT_PROPERTIES);
		count.AddSpecifier("Window");
		BMessage reply = ask(count);
		EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
		EXPECT_EQ(reply.GetInt32("result", -1), 2);

		BMessage byIndex(B_GET_PROPERTY);
		byIndex.AddSpecifier("Window", 1);
		BMessenger window;
		reply = ask(byIndex);
		ASSERT_EQ(reply.FindMessenger("result", &window), B_OK);
		EXPECT_TRUE(window.IsValid());
		EXPECT_EQ(window, otherMessenger);

		reply = title_of(0);
		EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
		EXPECT_STREQ(reply.GetString("result", ""), "Live Encoder");
		EXPECT_STREQ(title_of(1).GetString("result", ""), "Playlist");

		BMessage rename(B_SET_PROPERTY);
		rename.AddString("data", "Buddy List");
		rename.AddSpecifier("Title");
		rename.AddSpecifier("Window", 1);
		EXPECT_EQ(ask(rename).GetInt32("error", -1), B_OK);
		EXPECT_STREQ(title_of(1).GetString("result", ""), "Buddy List");

		// Asking the window directly works the same.
		BMessage direct(B_GET_PROPERTY);
		direct.AddSpecifier("Title");
		BMessage directReply;
		ASSERT_EQ(window.SendMessage(&direct, &directReply), B_OK);
		EXPECT_STREQ(directReply.GetString("result", ""), "Buddy List");

		// With two windows the valid indexes are 0 and 1, so these are the nearest values outside
		// on either side.
		for (int32 index : {2, -1}) {
			reply = title_of(index);
			EXPECT_EQ(reply.what, static_cast<uint32>(B_MESSAGE_NOT_UNDERSTOOD)) << index;
			EXPECT_EQ(reply.GetInt32("error", 0), B_BAD_INDEX) << index;
			BMessage get(B_GET_PROPERTY);
			get.AddSpecifier("Window", index);
			EXPECT_EQ(ask(get).GetInt32("error", 0), B_BAD_INDEX) << index;
		}

		BMessage name(B_GET_PROPERTY);
		name.AddSpecifier("Name");
		EXPECT_STREQ(ask(name).GetString("result", ""), "application/x-vnd.overhear-window-test");

		// One window refuses: the application keeps running.
		BMessage quitReply;
		ASSERT_EQ(be_app_messenger.SendMessage(B_QUIT_REQUESTED, &quitReply), B_OK);
		// The default is true, so a reply without a "result" field fails here as well.
		EXPECT_FALSE(quitReply.GetBool("result", true));
		EXPECT_EQ(ask(count).GetInt32("result", -1), 1) << "the willing window quit";

		// The flag is set before the second request, so the window finds it when asked again. The
		// pointer is still valid because the window refused the first time.
		other->fMayQuit = true;
		be_app_messenger.SendMessage(B_QUIT_REQUESTED);
	});
	// Returns once the second quit request is accepted; the prober needs this loop for its
	// replies, so it is joined only afterwards.
	app.Run();
	prober.join();
	EXPECT_EQ(app.CountWindows(), 0);
	EXPECT_FALSE(otherMessenger.IsValid());
}
