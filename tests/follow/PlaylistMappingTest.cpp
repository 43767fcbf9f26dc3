// How counted tracks reach the add-ons: each alone, as playlist 0's only
// entry, one frame long so the add-on's timer fires at once; one that counts
// meanwhile waits its turn; once read, the entry goes again and they are
// told. An add-on that never reads holds nothing up for longer than the
// wait for it.

#include "PlaylistMapping.h"

#include "TestSupport.h"

#include <app/Looper.h>
#include <app/Messenger.h>
#include <support/Errors.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Does what the add-on does when told the current entry changed, through
// the calls add-ons make: looks at the current entry and, when its info has
// a length, reads its path and name as its timer would; or, when told not
// to read, only looks.
class Listener : public BLooper {
public:
	Listener(player::PlayerController* controller, bool reads)
		: BLooper("mapping-listener"),
		  fController(controller),
		  fReads(reads)
	{
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what != kSoundPlayCurrentChanged) {
			BLooper::MessageReceived(message);
			return;
		}
		fController->Lock();
		PrivatePlaylist* playlist = fController->PlaylistAtIndex(0);
		playlist->Lock();
		file_info info;
		std::string seen = "(none)";
		if (playlist->GetInfo(playlist->CurrentID(), &info) == B_OK) {
			seen = std::to_string(info.frame_count) + " frame at " +
				std::to_string(static_cast<int>(info.sample_rate));
			if (fReads)
				seen += ": " + std::string(playlist->CurrentPath()) + " " + playlist->CurrentName();
		}
		playlist->Unlock();
		fController->Unlock();
		std::lock_guard<std::mutex> guard(fLock);
		fSeen.push_back(seen);
	}

	std::vector<std::string> Seen()
	{
		std::lock_guard<std::mutex> guard(fLock);
		return fSeen;
	}

private:
	player::PlayerController* fController;
	const bool fReads;
	std::mutex fLock;
	std::vector<std::string> fSeen;
};

follow::Track counted(const char* path, const char* name)
{
	follow::Track track;
	track.stopped = false;
	track.key = name;
	track.path = path;
	track.name = name;
	track.length = 300 * 1000 * 1000;
	return track;
}

struct Fixture {
	explicit Fixture(bool reads)
		: listener(new Listener(&controller, reads))
	{
		listener->Run();
		controller.RegisterHandler(listener);
	}
	~Fixture()
	{
		listener->Lock();
		listener->Quit();
	}
	bool Saw(size_t count)
	{
		return testing_support::wait_for_condition([&] { return listener->Seen().size() >= count; },
			10s);
	}
	bool Empty()
	{
		controller.Lock();
		player::Playlist* playlist = controller.PlaylistAtIndex(0);
		playlist->DoLock();
		bool empty = playlist->DoCurrentID() < 0;
		playlist->DoUnlock();
		controller.Unlock();
		return empty;
	}

	player::PlayerController controller{BMessenger()};
	follow::PlaylistMapping mapping{&controller};
	Listener* listener;
};

TEST(PlaylistMappingTest, CountedTracksAreHandedOverOneAtATimeAndGoOnceRead)
{
	Fixture fixture(true);
	EXPECT_FALSE(fixture.mapping.Step(0)) << "nothing handed, nothing to wait for";
	fixture.mapping.Hand(counted("/m/a.flac", "A"), 0);
	fixture.mapping.Hand(counted("", "Bo - B"), 0);
	ASSERT_TRUE(fixture.Saw(1));
	// Read: the next one takes its place; read: the entry goes.
	EXPECT_TRUE(fixture.mapping.Step(1));
	ASSERT_TRUE(fixture.Saw(2));
	EXPECT_TRUE(fixture.mapping.Step(2));
	ASSERT_TRUE(fixture.Saw(3));
	EXPECT_TRUE(fixture.Empty());
	EXPECT_FALSE(fixture.mapping.Step(3));
	EXPECT_EQ(fixture.listener->Seen(),
		(std::vector<std::string>{"1 frame at 1000: /m/a.flac A", "1 frame at 1000:  Bo - B",
			"(none)"}));
}

TEST(PlaylistMappingTest, AnAddOnThatNeverReadsHoldsAHandOverForTheWaitOnly)
{
	Fixture fixture(false);
	fixture.mapping.Hand(counted("/m/a.flac", "A"), 0);
	ASSERT_TRUE(fixture.Saw(1));
	EXPECT_TRUE(fixture.mapping.Step(follow::kReadWait - 1));
	EXPECT_FALSE(fixture.Empty()) << "not read, and not waited for long enough";
	EXPECT_TRUE(fixture.mapping.Step(follow::kReadWait));
	EXPECT_TRUE(fixture.Empty());
	ASSERT_TRUE(fixture.Saw(2));
	// It looked at the entry that is none: done.
	EXPECT_FALSE(fixture.mapping.Step(follow::kReadWait + 1));
}

} // namespace
