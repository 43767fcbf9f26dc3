// What a followed player's tracks make of playlist 0 and when the add-ons
// are told: a new track, a start from stopped and a stop notify; pause, a
// late name and the same track again do not; a length learnt late starts
// the entry again; a stopped player leaves an entry whose info fails.

#include "PlaylistMapping.h"

#include "TestSupport.h"

#include <app/Looper.h>
#include <app/Messenger.h>
#include <support/Errors.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace {

constexpr uint32 kMarker = 'mark';

// Counts the notifications; a marker sent after a step says every
// notification of that step has arrived (one queue keeps their order).
class Listener : public BLooper {
public:
	Listener()
		: BLooper("mapping-listener")
	{
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what == kSoundPlayCurrentChanged)
			notifications++;
		else if (message->what == kMarker)
			markers++;
		else
			BLooper::MessageReceived(message);
	}

	std::atomic<int> notifications{0};
	std::atomic<int> markers{0};
};

struct Step {
	const char* what;
	follow::Track track;
	int notifications; // in all, after this step
	float rate; // of the current entry; -1: its info fails
	uint32 frames;
};

TEST(PlaylistMappingTest, EntriesChangeAndNotifyOnlyWhenTheTrackDoes)
{
	player::PlayerController controller{BMessenger()};
	follow::PlaylistMapping mapping(&controller);
	auto* listener = new Listener;
	listener->Run();
	ASSERT_EQ(controller.RegisterHandler(listener), B_OK);

	auto playing = [](const char* key, const char* name, bigtime_t length) {
		follow::Track track;
		track.stopped = false;
		track.key = key;
		track.name = name;
		track.length = length;
		return track;
	};
	const Step steps[] = {
		{"stopped while stopped", follow::Track{}, 0, -1, 0},
		{"a track starts", playing("a", "A", 3000000), 1, 1000.0f, 3000},
		{"the same track (paused, resumed, sought)", playing("a", "A", 3000000), 1, 1000.0f, 3000},
		{"its name arrives late", playing("a", "Ann - A", 3000000), 1, 1000.0f, 3000},
		{"a track of unknown length", playing("b", "B", 0), 2, 0.0f, 0},
		{"its length arrives late", playing("b", "B", 2500000), 3, 1000.0f, 2500},
		{"the player stops", follow::Track{}, 4, -1, 0},
		{"the same track starts from stopped", playing("b", "B", 2500000), 5, 1000.0f, 2500},
		{"the player leaves", follow::Track{}, 6, -1, 0},
	};
	BMessenger toListener(listener);
	int marked = 0;
	for (const Step& step : steps) {
		mapping.Apply(step.track);
		ASSERT_EQ(toListener.SendMessage(kMarker), B_OK);
		marked++;
		ASSERT_TRUE(testing_support::WaitFor([&] { return listener->markers == marked; }, 5s));
		EXPECT_EQ(listener->notifications, step.notifications) << step.what;

		controller.Lock();
		player::Playlist* playlist = controller.PlaylistAtIndex(0);
		playlist->DoLock();
		file_info info;
		status_t status = playlist->DoGetInfo(playlist->DoCurrentID(), &info);
		if (step.rate < 0) {
			EXPECT_NE(status, B_OK) << step.what;
			EXPECT_EQ(playlist->DoCurrentName(), nullptr) << step.what;
		} else {
			EXPECT_EQ(status, B_OK) << step.what;
			EXPECT_EQ(info.sample_rate, step.rate) << step.what;
			EXPECT_EQ(info.frame_count, step.frames) << step.what;
			EXPECT_STREQ(playlist->DoCurrentName(), step.track.name.c_str()) << step.what;
		}
		playlist->DoUnlock();
		controller.Unlock();
	}
	listener->Lock();
	listener->Quit();
}

} // namespace
