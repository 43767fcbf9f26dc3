// BApplication: Run on the calling thread until quit, ReadyToRun, be_app.

#include "TestSupport.h"

#include <app/Application.h>
#include <app/Messenger.h>
#include <kernel/OS.h>

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using testing_support::Watchdog;

namespace {

// Records the order of what it sees and quits on 'done'.
// Thread rule: runs on the thread that called Run.
class RecordingApp : public BApplication {
public:
	explicit RecordingApp(const char* signature = "application/x-vnd.overhear-test-app")
		: BApplication(signature)
	{
		// Queued before Run is called, so it waits until the loop starts. From there
		// MessageReceived drives the chain itself: 'frst' posts 'done', and 'done' posts
		// B_QUIT_REQUESTED, which ends Run.
		PostMessage('frst');
	}
	void ReadyToRun() override { fSeen.push_back(B_READY_TO_RUN); }
	void MessageReceived(BMessage* message) override
	{
		fSeen.push_back(message->what);
		if (message->what == 'frst')
			PostMessage('done');
		else if (message->what == 'done')
			PostMessage(B_QUIT_REQUESTED);
		else
			BApplication::MessageReceived(message);
	}

	std::vector<uint32> fSeen;
};

} // namespace

TEST(ApplicationTest, RunsOnTheCallingThreadUntilAQuitRequest)
{
	Watchdog watchdog(10s);
	{
		// The inner scope destroys the application before the last two checks, which need be_app
		// and be_app_messenger as its destructor leaves them.
		RecordingApp app;
		ASSERT_EQ(app.InitCheck(), B_OK);
		EXPECT_EQ(be_app, &app);
		EXPECT_TRUE(be_app_messenger.IsValid());
		EXPECT_TRUE(app.IsLaunching());
		EXPECT_STREQ(app.Signature(), "application/x-vnd.overhear-test-app");

		EXPECT_EQ(app.Run(), find_thread(nullptr));
		EXPECT_FALSE(app.IsLaunching());
		// 'frst' was posted in the constructor, yet ReadyToRun comes before it. The quit request
		// leaves no entry because it does not arrive at MessageReceived.
		std::vector<uint32> expected = {B_READY_TO_RUN, 'frst', 'done'};
		EXPECT_EQ(app.fSeen, expected);
	}
	EXPECT_EQ(be_app, nullptr);
	EXPECT_FALSE(be_app_messenger.IsValid());
}

TEST(ApplicationTest, QuitFromAnotherThreadEndsRun)
{
	Watchdog watchdog(10s);
	BApplication app("application/x-vnd.overhear-test-app");
	ASSERT_EQ(app.InitCheck(), B_OK);
	// A failed ASSERT inside the lambda leaves just the lambda, so Quit would then not be reached
	// and Run would go on.
	std::thread quitter([] {
		BMessage reply;
		// Once the application answers, its loop runs.
		ASSERT_EQ(be_app_messenger.SendMessage(B_GET_SUPPORTED_SUITES, &reply), B_OK);
		EXPECT_STREQ(reply.GetString("suites", ""), "suite/vnd.Be-application");
		be_app->Quit();
	});
	app.Run();
	quitter.join();
}

TEST(ApplicationTest, RefusesBadSignaturesAndASecondApplication)
{
	// Each refused object is gone at the end of its pass. be_app has to stay null throughout, or
	// the valid application below would itself count as a second one.
	for (const char* signature : {static_cast<const char*>(nullptr), "", "text/plain",
			 "application/", "application/with space"}) {
		status_t error = B_OK;
		BApplication app(signature, &error);
		EXPECT_EQ(error, B_BAD_VALUE) << (signature != nullptr ? signature : "null");
		EXPECT_EQ(be_app, nullptr);
	}
	BApplication first("application/x-vnd.overhear-first");
	status_t error = B_OK;
	BApplication second("application/x-vnd.overhear-second", &error);
	EXPECT_EQ(error, B_ALREADY_RUNNING);
	EXPECT_EQ(be_app, &first);
}
