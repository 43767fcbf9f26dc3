// The roster across processes: registration, SIGKILL, single launch, the
// background flag, messengers by signature and Launch.

#include "TransportTestSupport.h"

#include <app/Roster.h>
#include <private/app/MachineDirectory.h>
#include <private/app/RosterPrivate.h>
#include <private/app/Team.h>
#include <support/List.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace BPrivate;
using namespace std::chrono_literals;
using testing_support::Watchdog;
using transport_testing::Peer;
using transport_testing::unique_signature;

namespace {

std::string upper(std::string text)
{
	std::transform(text.begin(), text.end(), text.begin(),
		[](unsigned char c) { return std::toupper(c); });
	return text;
}

// What the peer has received so far.
BMessage seen_by(const BMessenger& peer)
{
	BMessage request(kPeerSeen);
	BMessage reply;
	peer.SendMessage(&request, &reply, 2000000, 2000000);
	return reply;
}

bool saw(const BMessage& seen, uint32 what)
{
	int32 value;
	for (int32 i = 0; seen.FindInt32("what", i, &value) == B_OK; i++) {
		if (static_cast<uint32>(value) == what)
			return true;
	}
	return false;
}

bool listed(const char* signature, team_id team)
{
	BList teams;
	be_roster->GetAppList(signature, &teams);
	for (int32 i = 0; i < teams.CountItems(); i++) {
		if (static_cast<team_id>(reinterpret_cast<intptr_t>(teams.ItemAt(i))) == team)
			return true;
	}
	return false;
}

std::string roster_path(const std::string& name)
{
	std::string directory;
	EXPECT_EQ(machine_subdirectory(kRosterDirectory, &directory), B_OK);
	return directory + "/" + name;
}

// An entry written by hand and held with a flock by this process, as its
// application would hold it: how a second instance of a signature, or an
// entry whose signature's key collides, looks on disk. Its time of
// registration is `age` seconds after now.
class HeldEntry {
public:
	HeldEntry(const std::string& name, const std::string& signature, team_id team, int age)
		: fPath(roster_path(name))
	{
		std::string text = "overhear-roster 1\nsignature " + signature + "\nteam "
			+ std::to_string(team) + "\nincarnation " + std::to_string(incarnation_of(team))
			+ "\nthread " + std::to_string(team)
			+ "\nport 1\ntoken -2\nflags 1\nexecutable /bin/true\n";
		fFd = open(fPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		EXPECT_GE(fFd, 0) << fPath;
		EXPECT_EQ(flock(fFd, LOCK_EX | LOCK_NB), 0);
		EXPECT_EQ(write(fFd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
		SetAge(age);
	}

	~HeldEntry()
	{
		close(fFd);
		unlink(fPath.c_str());
	}

	HeldEntry(const HeldEntry&) = delete;
	HeldEntry& operator=(const HeldEntry&) = delete;

	const std::string& Path() const { return fPath; }

	// Its time of registration, `age` seconds after now.
	void SetAge(int age)
	{
		struct timespec times[2] = {{time(nullptr) + age, 0}, {time(nullptr) + age, 0}};
		EXPECT_EQ(futimens(fFd, times), 0);
	}

private:
	std::string fPath;
	int fFd = -1;
};

} // namespace

TEST(RosterTest, RunningApplicationsAndSigkill)
{
	Watchdog watchdog(30s, "RunningApplicationsAndSigkill");
	std::string signature = unique_signature("roster");
	EXPECT_FALSE(be_roster->IsRunning(signature.c_str()));
	EXPECT_LT(be_roster->TeamFor(signature.c_str()), 0);
	status_t status;
	BMessenger none(signature.c_str(), -1, &status);
	EXPECT_FALSE(none.IsValid());
	EXPECT_NE(status, B_OK);

	Peer peer(signature);
	ASSERT_TRUE(peer.WaitUntilRunning());
	team_id team = peer.Child().Pid();
	EXPECT_TRUE(be_roster->IsRunning(upper(signature).c_str()));
	EXPECT_EQ(be_roster->TeamFor(upper(signature).c_str()), team);
	EXPECT_TRUE(listed(signature.c_str(), team));
	EXPECT_TRUE(listed(nullptr, team));

	BMessenger byTeam(signature.c_str(), team, &status);
	EXPECT_EQ(status, B_OK);
	EXPECT_TRUE(byTeam.IsValid());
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

	// Registered in the launch registry by running, just after the roster.
	std::string executable;
	ASSERT_TRUE(testing_support::wait_for_condition(
		[&] { return registry_get(signature.c_str(), &executable) == B_OK; }));
	char resolved[4096];
	ASSERT_NE(realpath(TRANSPORT_PEER_PATH, resolved), nullptr);
	EXPECT_EQ(executable, resolved);

	std::string entryPath = roster_path(roster_entry_name(signature.c_str(), team));
	EXPECT_EQ(access(entryPath.c_str(), F_OK), 0) << entryPath;
	kill(team, SIGKILL);
	peer.Child().Wait(10s);
	// Gone at once: no stale entry keeps it running, and the lookup removed it.
	EXPECT_FALSE(be_roster->IsRunning(signature.c_str()));
	EXPECT_NE(access(entryPath.c_str(), F_OK), 0) << entryPath;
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
	std::string signature = unique_signature("single");
	Peer first(signature);
	ASSERT_TRUE(first.WaitUntilRunning());

	testing_support::ChildProcess second(
		{TRANSPORT_PEER_PATH, "serve", signature, "extra-argument"});
	EXPECT_EQ(second.Wait(10s), 0);
	EXPECT_EQ(be_roster->TeamFor(signature.c_str()), first.Child().Pid());
	BMessage seen = seen_by(first.Messenger());
	EXPECT_TRUE(saw(seen, B_ARGV_RECEIVED));
	std::vector<std::string> argv;
	const char* argument;
	for (int32 i = 0; seen.FindString("argv", i, &argument) == B_OK; i++)
		argv.emplace_back(argument);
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
	ASSERT_EQ(registry_set(kPeerResourceSignature, resolved), B_OK);
	ASSERT_FALSE(be_roster->IsRunning(kPeerResourceSignature));
	team_id team = -1;
	ASSERT_EQ(be_roster->Launch(kPeerResourceSignature, &message, &team), B_OK);
	ASSERT_GT(team, 0);
	EXPECT_EQ(be_roster->TeamFor(kPeerResourceSignature), team);
	BMessenger launched(kPeerResourceSignature);
	ASSERT_TRUE(
		testing_support::wait_for_condition([&] { return saw(seen_by(launched), 'lnch'); }));

	// Running: the message goes to it, nothing new starts.
	BMessage again('lnc2');
	team_id same = -1;
	EXPECT_EQ(be_roster->Launch(kPeerResourceSignature, &again, &same), B_ALREADY_RUNNING);
	EXPECT_EQ(same, team);
	EXPECT_TRUE(
		testing_support::wait_for_condition([&] { return saw(seen_by(launched), 'lnc2'); }));

	const char* arguments[] = {"from-launch"};
	EXPECT_EQ(be_roster->Launch(kPeerResourceSignature, 1, arguments, &same), B_ALREADY_RUNNING);
	EXPECT_TRUE(testing_support::wait_for_condition(
		[&] { return saw(seen_by(launched), B_ARGV_RECEIVED); }));

	// Started again from a shell without arguments: told of the relaunch.
	testing_support::ChildProcess relaunch({TRANSPORT_PEER_PATH});
	EXPECT_EQ(relaunch.Wait(10s), 0);
	EXPECT_TRUE(testing_support::wait_for_condition(
		[&] { return saw(seen_by(launched), B_SILENT_RELAUNCH); }));
	EXPECT_EQ(be_roster->TeamFor(kPeerResourceSignature), team);

	ASSERT_EQ(launched.SendMessage(B_QUIT_REQUESTED), B_OK);
	EXPECT_TRUE(testing_support::
			wait_for_condition([&] { return !be_roster->IsRunning(kPeerResourceSignature); }, 10s));

	// An executable that is gone.
	ASSERT_EQ(registry_set("application/x-vnd.overhear-test.gone", "/nonexistent/program"), B_OK);
	EXPECT_EQ(be_roster->Launch("application/x-vnd.overhear-test.gone", &message),
		B_LAUNCH_FAILED_APP_NOT_FOUND);

	// One that is there but may not be run.
	testing_support::TempDir temp;
	std::ofstream(temp / "unrunnable") << "#!/bin/sh\n";
	ASSERT_EQ(registry_set("application/x-vnd.overhear-test.unrunnable",
				  (temp / "unrunnable").c_str()),
		B_OK);
	EXPECT_EQ(be_roster->Launch("application/x-vnd.overhear-test.unrunnable", &message),
		B_LAUNCH_FAILED_EXECUTABLE);
}

TEST(RosterTest, LookupsAmongSeveralApplications)
{
	Watchdog watchdog(30s, "LookupsAmongSeveralApplications");
	std::string first = unique_signature("first");
	std::string second = unique_signature("second");
	std::string other = unique_signature("other");
	Peer firstPeer(first);
	Peer secondPeer(second);
	ASSERT_TRUE(firstPeer.WaitUntilRunning());
	ASSERT_TRUE(secondPeer.WaitUntilRunning());
	team_id firstTeam = firstPeer.Child().Pid();
	team_id secondTeam = secondPeer.Child().Pid();
	team_id self = current_team();

	// The second peer also runs as a later instance of the first signature,
	// and this process holds an entry of another signature under the first
	// signature's key, as if their keys collided.
	HeldEntry sameSignature(roster_entry_name(first.c_str(), secondTeam), upper(first), secondTeam,
		5);
	HeldEntry collision(roster_entry_name(first.c_str(), self), other, self, -5);

	EXPECT_EQ(be_roster->TeamFor(first.c_str()), firstTeam);
	EXPECT_EQ(be_roster->TeamFor(upper(first).c_str()), firstTeam);
	EXPECT_EQ(be_roster->TeamFor(second.c_str()), secondTeam);
	roster_entry found;
	ASSERT_EQ(roster_find(first.c_str(), secondTeam, &found), B_OK);
	EXPECT_EQ(found.team, secondTeam);
	EXPECT_EQ(roster_find(first.c_str(), self, &found), B_NAME_NOT_FOUND);
	EXPECT_TRUE(listed(first.c_str(), firstTeam));
	EXPECT_TRUE(listed(first.c_str(), secondTeam));
	EXPECT_FALSE(listed(first.c_str(), self));
	// The colliding entry is live: found by its own signature in the full
	// listing and by its team.
	EXPECT_TRUE(listed(other.c_str(), self));
	app_info info;
	ASSERT_EQ(be_roster->GetRunningAppInfo(self, &info), B_OK);
	EXPECT_STREQ(info.signature, other.c_str());

	// The oldest registration answers, also when only an entry's time tells.
	sameSignature.SetAge(-3600);
	EXPECT_EQ(be_roster->TeamFor(first.c_str()), secondTeam);
	sameSignature.SetAge(5);
	EXPECT_EQ(be_roster->TeamFor(first.c_str()), firstTeam);

	// The oldest instance gone, the next one answers for the signature.
	kill(firstTeam, SIGKILL);
	firstPeer.Child().Wait(10s);
	EXPECT_EQ(be_roster->TeamFor(first.c_str()), secondTeam);

	// A lock that outlives its process (held here) does not keep the entry
	// running: its pid no longer has the incarnation it names.
	kill(secondTeam, SIGKILL);
	secondPeer.Child().Wait(10s);
	EXPECT_FALSE(be_roster->IsRunning(first.c_str()));
	EXPECT_FALSE(be_roster->IsRunning(second.c_str()));
	EXPECT_NE(access(sameSignature.Path().c_str(), F_OK), 0);
	EXPECT_TRUE(listed(other.c_str(), self));
}

TEST(RosterTest, OfSingleLaunchStartsRacingExactlyOneWins)
{
	Watchdog watchdog(180s, "OfSingleLaunchStartsRacingExactlyOneWins");
	// The second signature is too long for its launch claim to carry it
	// whole.
	for (const std::string& signature :
		{unique_signature("race"), unique_signature("race") + std::string(200, '~')}) {
		SCOPED_TRACE(signature);
		// Each round's winner ends by SIGKILL, leaving its claim and entry
		// behind for the next round's starts.
		for (int round = 0; round < 20; round++) {
			SCOPED_TRACE(round);
			testing_support::ChildProcess a({TRANSPORT_PEER_PATH, "serve", signature});
			testing_support::ChildProcess b({TRANSPORT_PEER_PATH, "serve", signature});
			ASSERT_TRUE(testing_support::
					wait_for_condition([&] { return !a.IsRunning() || !b.IsRunning(); }, 10s));
			bool aLost = !a.IsRunning();
			testing_support::ChildProcess& loser = aLost ? a : b;
			testing_support::ChildProcess& winner = aLost ? b : a;
			EXPECT_EQ(loser.Wait(1s), 0);
			ASSERT_TRUE(winner.IsRunning());
			EXPECT_TRUE(testing_support::wait_for_condition(
				[&] { return be_roster->TeamFor(signature.c_str()) == winner.Pid(); }));
			BList teams;
			be_roster->GetAppList(signature.c_str(), &teams);
			EXPECT_EQ(teams.CountItems(), 1);
			kill(winner.Pid(), SIGKILL);
			winner.Wait(10s);
		}
	}
}

TEST(RosterTest, StartsAreNotHeldUpByTheRosterLock)
{
	Watchdog watchdog(40s, "StartsAreNotHeldUpByTheRosterLock");
	// Another process holds roster/.lock, which orders only the removal of
	// stale entries, for as long as the test runs.
	std::string lockPath = roster_path(".lock");
	testing_support::ChildProcess holder([&] {
		int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
		if (fd < 0 || flock(fd, LOCK_EX) != 0)
			return 1;
		pause();
		return 0;
	});
	ASSERT_TRUE(testing_support::wait_for_condition([&] {
		int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
		bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
		if (fd >= 0)
			close(fd);
		return held;
	}));

	Peer first(unique_signature("unlocked"));
	EXPECT_TRUE(first.WaitUntilRunning());
	testing_support::ChildProcess second({TRANSPORT_PEER_PATH, "serve", first.Signature()});
	EXPECT_EQ(second.Wait(10s), 0);
	EXPECT_EQ(be_roster->TeamFor(first.Signature().c_str()), first.Child().Pid());
	holder.Stop();
}
