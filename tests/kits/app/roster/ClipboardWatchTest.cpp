// ClipboardWatch: what ends a wait on a named clipboard (its commits and
// removal in any process, the end of a watched team, a wake) and what does
// not (other clipboards, reads), and that it watches again after its
// directory was removed. inotify and pidfds report synchronously, so a
// Wait(0) right after an event says whether it counts.

#include "TransportTestSupport.h"

#include <app/Clipboard.h>
#include <private/app/ClipboardPrivate.h>
#include <private/app/MachineDirectory.h>
#include <private/app/MessengerPrivate.h>
#include <private/app/Team.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using BPrivate::ClipboardWatch;
using testing_support::ChildProcess;
using testing_support::Watchdog;

namespace {

constexpr bigtime_t kLongEnough = 10000000;

std::string clipboard_directory()
{
	std::string directory;
	EXPECT_EQ(BPrivate::machine_subdirectory(BPrivate::kClipboardDirectory, &directory), B_OK);
	return directory;
}

void commit(const char* name, const char* text)
{
	BClipboard clipboard(name);
	ASSERT_TRUE(clipboard.Lock());
	clipboard.Clear();
	clipboard.Data()->AddString("text", text);
	EXPECT_EQ(clipboard.Commit(), B_OK);
	clipboard.Unlock();
}

// A messenger into process `team`, as one read from a clipboard names it.
BMessenger messenger_of(team_id team, uint64 incarnation)
{
	BPrivate::messenger_address address;
	address.team = team;
	address.port = 1;
	address.token = B_PREFERRED_TOKEN;
	address.incarnation = incarnation;
	return BPrivate::MessengerPrivate::FromAddress(address);
}

} // namespace

TEST(ClipboardWatchTest, ItsClipboardsChangesEndAWaitOtherClipboardsAndReadsDoNot)
{
	Watchdog watchdog(60s, "ItsClipboardsChangesEndAWaitOtherClipboardsAndReadsDoNot");
	ClipboardWatch watch("watched");
	ASSERT_EQ(watch.InitCheck(), B_OK);
	EXPECT_TRUE(watch.SeesChanges());
	EXPECT_EQ(watch.Wait(0), B_TIMED_OUT);

	commit("unwatched", "another clipboard");
	EXPECT_EQ(watch.Wait(0), B_TIMED_OUT) << "another clipboard's commit ended the wait";
	{
		// A read, as a report makes one: the lock file opened for writing.
		BClipboard reader("watched");
		ASSERT_TRUE(reader.Lock());
		reader.Unlock();
		ASSERT_TRUE(reader.Lock());
		reader.Unlock();
	}
	EXPECT_EQ(watch.Wait(0), B_TIMED_OUT) << "a read ended the wait";

	ChildProcess writer({TRANSPORT_PEER_PATH, "clip-write", "watched", "from the child"});
	EXPECT_EQ(watch.Wait(kLongEnough), B_OK) << "another process's commit was not seen";
	ASSERT_EQ(writer.Wait(10s), 0);
	EXPECT_EQ(watch.Wait(0), B_TIMED_OUT) << "one commit ended two waits";

	ASSERT_TRUE(std::filesystem::remove(clipboard_directory() + "/watched.clip"));
	EXPECT_EQ(watch.Wait(0), B_OK) << "the removal was not seen";
	EXPECT_EQ(watch.Wait(0), B_TIMED_OUT);
}

TEST(ClipboardWatchTest, ARemovedDirectoryIsWatchedAgain)
{
	Watchdog watchdog(30s, "ARemovedDirectoryIsWatchedAgain");
	ClipboardWatch watch("again");
	ASSERT_TRUE(watch.SeesChanges());
	std::filesystem::remove_all(clipboard_directory());
	EXPECT_EQ(watch.Wait(0), B_OK) << "the watch was lost unsaid";
	EXPECT_FALSE(watch.SeesChanges());
	// Made again and watched: what changed meanwhile went unseen, so look.
	EXPECT_EQ(watch.Wait(0), B_OK);
	EXPECT_TRUE(watch.SeesChanges());
	EXPECT_EQ(watch.Wait(0), B_TIMED_OUT);
	commit("again", "after");
	EXPECT_EQ(watch.Wait(0), B_OK) << "a commit after the directory came back was not seen";
}

TEST(ClipboardWatchTest, TheEndOfTheWatchedTeamEndsAWait)
{
	Watchdog watchdog(30s, "TheEndOfTheWatchedTeamEndsAWait");
	ClipboardWatch watch("teams");
	ChildProcess holder({"sleep", "30"});
	ASSERT_TRUE(holder.Started());
	uint64 incarnation = BPrivate::incarnation_of(holder.Pid());
	ASSERT_NE(incarnation, 0u);
	BMessenger target = messenger_of(holder.Pid(), incarnation);

	ASSERT_EQ(watch.WatchTeamOf(target), B_OK);
	EXPECT_TRUE(watch.SeesChanges());
	EXPECT_EQ(watch.Wait(0), B_TIMED_OUT);
	kill(holder.Pid(), SIGKILL);
	EXPECT_EQ(watch.Wait(kLongEnough), B_OK) << "the killed team's end was not seen";
	EXPECT_EQ(watch.Wait(0), B_TIMED_OUT) << "an ended team ends every wait";
	EXPECT_TRUE(watch.SeesChanges());
	holder.Wait(10s);

	// A team already gone, or a live process that is not the one named.
	struct gone_case {
		const char* what;
		BMessenger target;
	};
	const gone_case cases[] = {
		{"the team has ended", target},
		{"a later process has its id", messenger_of(BPrivate::current_team(), incarnation)},
	};
	for (const gone_case& gone : cases) {
		SCOPED_TRACE(gone.what);
		EXPECT_EQ(watch.WatchTeamOf(gone.target), B_BAD_TEAM_ID);
		EXPECT_EQ(watch.Wait(0), B_OK) << "the next wait did not end at once";
		EXPECT_EQ(watch.Wait(0), B_TIMED_OUT);
	}
	EXPECT_EQ(watch.WatchTeamOf(BMessenger()), B_OK);
	EXPECT_TRUE(watch.SeesChanges());
}

TEST(ClipboardWatchTest, WakeEndsAWaitInProgressOrTheNextOne)
{
	Watchdog watchdog(30s, "WakeEndsAWaitInProgressOrTheNextOne");
	ClipboardWatch watch("woken");
	ASSERT_EQ(watch.InitCheck(), B_OK);
	watch.Wake();
	EXPECT_EQ(watch.Wait(0), B_INTERRUPTED);
	EXPECT_EQ(watch.Wait(0), B_TIMED_OUT) << "a wake counts once";

	status_t waited = B_ERROR;
	std::thread waiter([&] { waited = watch.Wait(); });
	watch.Wake();
	waiter.join();
	EXPECT_EQ(waited, B_INTERRUPTED);
}
