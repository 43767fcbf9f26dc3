// The roster across processes: registration, SIGKILL, single launch, the
// background flag, messengers by signature and Launch.

#include "TransportTestSupport.h"

#include <app/Roster.h>
#include <private/app/RosterPrivate.h>
#include <support/List.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <sys/wait.h>

using namespace BPrivate;
using namespace std::chrono_literals;
using testing_support::Watchdog;
using transport_testing::Peer;
using transport_testing::UniqueSignature;

namespace {

std::string upper(std::string text)
{
	// The lambda takes unsigned char because toupper is undefined for negative values other than
	// EOF, which a plain char may hold.
	std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
	return text;
}

// What the peer has received so far.
BMessage seen_by(const BMessenger& peer)
{
	// Asks the peer and waits up to two seconds each for delivery and for the reply. A failure is
	// not reported: the caller gets a reply without "what" entries, in which saw() finds nothing,
	// so a WaitFor loop simply asks again.
	BMessage request(kPeerSeen);
	BMessage reply;
	peer.SendMessage(&request, &reply, 2000000, 2000000);
	return reply;
}

bool saw(const BMessage& seen, uint32 what)
{
	// The codes are stored as int32 under one name, and the first index that is not found ends the
	// list. The cast back to uint32 makes them comparable with message constants.
	int32 value;
	for (int32 i = 0; seen.FindInt32("what", i, &value) == B_OK; i++) {
		if (static_cast<uint32>(value) == what)
			return true;
	}
	return false;
}

bool listed(const char* signature, team_id team)
{
	// The list carries team ids in the pointer values themselves, so the items point to nothing
	// and there is nothing to free.
	BList teams;
	be_roster->GetAppList(signature, &teams);
	for (int32 i = 0; i < teams.CountItems(); i++) {
		if (static_cast<team_id>(reinterpret_cast<intptr_t>(teams.ItemAt(i))) == team)
			return true;
	}
	return false;
}

} // namespace

TEST(RosterTest, RunningApplicationsAndSigkill)
{
	Watchdog watchdog(30s, "RunningApplicationsAndSigkill");
	std::string signature = UniqueSignature("roster");
	EXPECT_FALSE(be_roster->IsRunning(signature.c_str()));
	// No team is reported as a negative value, which no process id can be.
	EXPECT_LT(be_roster->TeamFor(signature.c_str()), 0);
	status_t status;
	BMessenger none(signature.c_str(), -1, &status);
	EXPECT_FALSE(none.IsValid());
	EXPECT_NE(status, B_OK);

	Peer peer(signature);
	ASSERT_TRUE(peer.WaitUntilRunning());
	team_id team = peer.Child().Pid();
	// The peer registered with the signature as written; looking it up in capitals shows that
	// letter case does not count.
	EXPECT_TRUE(be_roster->IsRunning(upper(signature).c_str()));
	EXPECT_EQ(be_roster->TeamFor(upper(signature).c_str()), team);
	EXPECT_TRUE(listed(signature.c_str(), team));
	// A null signature does not filter, so the peer must be in the full list too.
	EXPECT_TRUE(listed(nullptr, team));

	BMessenger byTeam(signature.c_str(), team, &status);
	EXPECT_EQ(status, B_OK);
	EXPECT_TRUE(byTeam.IsValid());
	// The signature is running, but not as this team: both have to match for a valid messenger.
	BMessenger wrongTeam(signature.c_str(), team + 100000, &status);
	EXPECT_FALSE(wrongTeam.IsValid());

	app_info info;
	ASSERT_EQ(be_roster->GetRunningAppInfo(team, &info), B_OK);
	EXPECT_EQ(info.team, team);
	EXPECT_STREQ(info.signature, signature.c_str());
	// From the peer's resources: single launch, background.
	EXPECT_EQ(info.flags, uint32(B_SINGLE_LAUNCH | B_BACKGROUND_APP));
	ASSERT_EQ(be_roster->GetAppInfo(signature.c_str(), &info), B_OK);
	EXPECT_EQ(info.team, team);

	// Registered in the launch registry by running.
	std::string executable;
	// This test never calls registry_set for the signature, so the entry can only come from the
	// peer having run.
	ASSERT_EQ(registry_get(signature.c_str(), &executable), B_OK);
	char resolved[4096];
	// The registry holds the resolved path, so the build's path needs its links and relative parts
	// resolved before comparing.
	ASSERT_NE(realpath(TRANSPORT_PEER_PATH, resolved), nullptr);
	EXPECT_EQ(executable, resolved);

	kill(team, SIGKILL);
	// Waiting also reaps the child. Until then a killed process stays behind as a zombie whose id
	// still exists.
	peer.Child().Wait(10s);
	// Gone at once: no stale entry keeps it running.
	EXPECT_FALSE(be_roster->IsRunning(signature.c_str()));
	EXPECT_FALSE(listed(signature.c_str(), team));
	EXPECT_EQ(be_roster->GetRunningAppInfo(team, &info), B_BAD_TEAM_ID);
	std::vector<roster_entry> entries;
	ASSERT_EQ(roster_entries(&entries), B_OK);
	for (const roster_entry& entry : entries)
		EXPECT_NE(entry.team, team);
}

TEST(RosterTest, SecondInstanceHandsItsArgumentsToTheFirst)
{
	Watchdog watchdog(30s, "SecondInstanceHandsItsArgumentsToTheFirst");
	std::string signature = UniqueSignature("single");
	Peer first(signature);
	// The first instance has to be registered before the second starts, or the second could become
	// the running one itself.
	ASSERT_TRUE(first.WaitUntilRunning());

	testing_support::ChildProcess second({TRANSPORT_PEER_PATH, "serve", signature, "extra-argument"});
	// Exit code 0 within the time-out shows that the second instance left by itself instead of
	// serving beside the first.
	EXPECT_EQ(second.Wait(10s), 0);
	EXPECT_EQ(be_roster->TeamFor(signature.c_str()), first.Child().Pid());
	BMessage seen = seen_by(first.Messenger());
	EXPECT_TRUE(saw(seen, B_ARGV_RECEIVED));
	std::vector<std::string> argv;
	const char* argument;
	for (int32 i = 0; seen.FindString("argv", i, &argument) == B_OK; i++)
		argv.emplace_back(argument);
	// The four are the program path, "serve", the signature and "extra-argument"; the program path
	// counts as argv[0], as in main.
	ASSERT_EQ(argv.size(), 4u);
	EXPECT_EQ(argv[1], "serve");
	EXPECT_EQ(argv[3], "extra-argument");

	// The signature in other letter cases is the same application.
	testing_support::ChildProcess third({TRANSPORT_PEER_PATH, "serve", upper(signature)});
	EXPECT_EQ(third.Wait(10s), 0);
	EXPECT_TRUE(first.Child().IsRunning());
	EXPECT_EQ(be_roster->TeamFor(signature.c_str()), first.Child().Pid());
}

TEST(RosterTest, LaunchStartsOrReachesTheApplication)
{
	Watchdog watchdog(40s, "LaunchStartsOrReachesTheApplication");
	BMessage message('lnch');
	EXPECT_EQ(be_roster->Launch("application/x-vnd.overhear-test.nowhere", &message),
		B_LAUNCH_FAILED_APP_NOT_FOUND);
	EXPECT_EQ(be_roster->Launch(nullptr, &message), B_BAD_VALUE);

	// Stopped: the registry names the executable, which is started and
	// then gets the message. Without arguments the peer runs under the
	// signature of its resources.
	char resolved[4096];
	ASSERT_NE(realpath(TRANSPORT_PEER_PATH, resolved), nullptr);
	// Registered by hand, so the launch does not depend on an earlier run of the peer having done
	// it.
	ASSERT_EQ(registry_set(kPeerResourceSignature, resolved), B_OK);
	// A peer already running under this fixed signature would turn the launch below into
	// B_ALREADY_RUNNING.
	ASSERT_FALSE(be_roster->IsRunning(kPeerResourceSignature));
	team_id team = -1;
	ASSERT_EQ(be_roster->Launch(kPeerResourceSignature, &message, &team), B_OK);
	ASSERT_GT(team, 0);
	EXPECT_EQ(be_roster->TeamFor(kPeerResourceSignature), team);
	BMessenger launched(kPeerResourceSignature);
	// The return of Launch does not say that the message has been handled yet, so the peer is
	// asked repeatedly until it has seen it.
	ASSERT_TRUE(testing_support::WaitFor([&] { return saw(seen_by(launched), 'lnch'); }));

	// Running: the message goes to it, nothing new starts.
	BMessage again('lnc2');
	// Starts at -1, so equality with team below proves that Launch fills in the id even when it
	// returns B_ALREADY_RUNNING.
	team_id same = -1;
	EXPECT_EQ(be_roster->Launch(kPeerResourceSignature, &again, &same), B_ALREADY_RUNNING);
	EXPECT_EQ(same, team);
	EXPECT_TRUE(testing_support::WaitFor([&] { return saw(seen_by(launched), 'lnc2'); }));

	const char* arguments[] = {"from-launch"};
	EXPECT_EQ(be_roster->Launch(kPeerResourceSignature, 1, arguments, &same), B_ALREADY_RUNNING);
	EXPECT_TRUE(testing_support::WaitFor([&] { return saw(seen_by(launched), B_ARGV_RECEIVED); }));

	// Started again from a shell without arguments: told of the relaunch.
	testing_support::ChildProcess relaunch({TRANSPORT_PEER_PATH});
	EXPECT_EQ(relaunch.Wait(10s), 0);
	EXPECT_TRUE(testing_support::WaitFor([&] { return saw(seen_by(launched), B_SILENT_RELAUNCH); }));
	EXPECT_EQ(be_roster->TeamFor(kPeerResourceSignature), team);

	// The signature is shared between runs, so the peer must be gone at the end: one left over
	// would fail the check for a stopped application next time.
	ASSERT_EQ(launched.SendMessage(B_QUIT_REQUESTED), B_OK);
	EXPECT_TRUE(testing_support::WaitFor([&] { return !be_roster->IsRunning(kPeerResourceSignature); }, 10s));

	// An executable that is gone.
	ASSERT_EQ(registry_set("application/x-vnd.overhear-test.gone", "/nonexistent/program"), B_OK);
	// The registry has an entry this time, yet the missing executable gives the same error as an
	// unknown signature.
	EXPECT_EQ(be_roster->Launch("application/x-vnd.overhear-test.gone", &message),
		B_LAUNCH_FAILED_APP_NOT_FOUND);
}
