// OverhearServer and its modules against real programs in processes of
// their own: a logger looper that answers like the add-on (or never), and
// applications under the watched signatures with real windows (or that never
// answer). Every child shares this binary's private machine directory.

#include "ReportRequest.h"
#include "ReportSchema.h"
#include "ResourcesCheck.h"
#include "SoundPlayMod.h"
#include "SystemMod.h"

#include "ChildProcess.h"
#include "RosterProcess.h"
#include "OverhearClipboard.h"
#include "TestSupport.h"

#include <LogItem.h>
#include <app/AppDefs.h>
#include <app/Clipboard.h>
#include <app/Messenger.h>
#include <app/Roster.h>
#include <kernel/OS.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::kPlayerSignature;
using testing_support::kServerSignature;
using testing_support::RosterProcess;
using testing_support::wait_for_condition;

const char* kBeAIM = "application/x-vnd.FifthAce-BeAIM";

using testing_support::published_messenger_is_valid;

bool IsRunning(const char* signature)
{
	return be_roster->IsRunning(signature);
}

// Asks the application for its number of windows by a scripting request, waiting at most a second
// each for delivery and reply. Without a result in the reply it gives -1, so a caller can poll
// with it while the application starts.
int32 window_count(const char* signature)
{
	BMessage request(B_COUNT_PROPERTIES);
	request.AddSpecifier("Window");
	BMessage reply('NONE');
	BMessenger(signature).SendMessage(&request, &reply, 1000000, 1000000);
	return reply.GetInt32("result", -1);
}

// Sends the request to the server and returns its reply. 'NONE' is a marker that a test can
// compare with to see whether a reply was filled in. The five seconds allowed for the reply exceed
// the three that the tests accept, so a slow answer is measured rather than cut off.
BMessage ask_server(BMessage request)
{
	BMessage reply('NONE');
	BMessenger(kServerSignature).SendMessage(&request, &reply, 1000000, 5000000);
	return reply;
}

using testing_support::report_request;
using testing_support::report_result;

// Builds the body expected from the test logger's "answer" mode, with the same record values as
// there. The foreign archive that the logger puts between the records is left out, since the
// module must skip it. Change the records in both places together.
std::string songs_from_the_test_logger()
{
	return std::string("<SoundPlayModule>")
		+ attrib_log_item("Ann & Bo", "First <Album>", "Newest", "07", 1000000300).XMLize().String()
		+ log_item("Middle.mp3", 1000000200).XMLize().String()
		+ log_item("Oldest.ogg", 1000000100).XMLize().String() + "</SoundPlayModule>";
}

struct CountingCourier : BPrivate::MessengerCourier {
	int* asked;
	explicit CountingCourier(int* counter)
		: asked(counter)
	{
	}
	status_t Ask(const BMessenger& target, BMessage* request, BMessage* reply, bigtime_t deadline,
		bigtime_t deliveryLimit) override
	{
		(*asked)++;
		return MessengerCourier::Ask(target, request, reply, deadline, deliveryLimit);
	}
};

TEST(SongHistoryAcrossProcesses, NewestFirstAndWholeOnEveryRun)
{
	testing_support::Watchdog watchdog(30s);
	testing_support::clear_overhear_clipboard();
	ChildProcess logger({TEST_LOGGER_PATH, "answer"});
	ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s));

	SoundPlayMod module;
	// The second run finds the module already holding a body: a run that appended to it would show
	// up here.
	for (int run = 0; run < 2; run++) {
		ASSERT_EQ(module.Execute(nullptr), B_OK);
		EXPECT_EQ(module.BodyXML(), songs_from_the_test_logger()) << "run " << run;
	}
}

TEST(SongHistoryAcrossProcesses, MessengerOfAnEndedProcessSendsNothing)
{
	testing_support::Watchdog watchdog(30s);
	testing_support::clear_overhear_clipboard();
	ChildProcess logger({TEST_LOGGER_PATH, "stale"});
	// The logger publishes and exits with 0, so its messenger outlives it in the clipboard. The
	// check below makes sure of that, or the failure of Execute() could come from an empty
	// clipboard instead.
	ASSERT_EQ(logger.Wait(10s), 0);
	BClipboard clipboard("overhear", false);
	ASSERT_TRUE(clipboard.Lock());
	ASSERT_TRUE(clipboard.Data()->HasMessenger("messenger"));
	clipboard.Unlock();

	int asked = 0;
	SoundPlayMod module(std::make_unique<CountingCourier>(&asked));
	EXPECT_EQ(module.Execute(nullptr), B_ERROR);
	EXPECT_EQ(module.BodyXML(), "");
	// A failed Execute() could also mean a request that went wrong; the count shows that none was
	// tried.
	EXPECT_EQ(asked, 0);
}

TEST(SongHistoryAcrossProcesses, RequestDroppedUnansweredEndsTheWaitAtOnce)
{
	testing_support::Watchdog watchdog(30s);
	testing_support::clear_overhear_clipboard();
	ChildProcess logger({TEST_LOGGER_PATH, "drop"});
	ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s));

	SoundPlayMod module;
	bigtime_t start = system_time();
	// A dropped request still counts as success with an empty list, unlike the stale messenger
	// above, which gives B_ERROR.
	ASSERT_EQ(module.Execute(nullptr), B_OK);
	// B_NO_REPLY came back from the other process: no waiting for the limit.
	EXPECT_LT(system_time() - start, 500000);
	EXPECT_EQ(module.BodyXML(), "<SoundPlayModule></SoundPlayModule>");
}

TEST(SystemStatusAcrossProcesses, ProbesFindExactTitlesInRealWindows)
{
	testing_support::Watchdog watchdog(30s);
	// Only one of the four titles is exact: "Live Encoder" matches, while "live encoder", "buddy
	// list" and "Buddy List " with its trailing space do not. So the encoder reads Running and AIM
	// reads Offline.
	ChildProcess player(
		{TEST_APP_PATH, kPlayerSignature, "windows", "live encoder", "Live Encoder"});
	ChildProcess messenger({TEST_APP_PATH, kBeAIM, "windows", "Buddy List ", "buddy list"});
	// Waits for both windows of each application, since a probe sent during start-up could miss a
	// title.
	ASSERT_TRUE(wait_for_condition([] { return window_count(kPlayerSignature) == 2; }, 10s));
	ASSERT_TRUE(wait_for_condition([] { return window_count(kBeAIM) == 2; }, 10s));

	SystemMod module;
	ASSERT_EQ(module.Execute(nullptr), B_OK);
	std::string body = module.BodyXML().String();
	EXPECT_NE(body.find(
				  "<SoundPlay><Status>Running</Status><LiveEncoder>Running</LiveEncoder>"
				  "</SoundPlay><Pe><Status>Not running</Status></Pe><BeAIM><Status>Running</Status>"
				  "<AIM>Offline</AIM></BeAIM><BeShare><Status>Not running</Status></BeShare>"),
		std::string::npos)
		<< body;

	player.Stop();
	// The roster must have noticed the exit before the module asks again. With the player gone,
	// its LiveEncoder element disappears altogether rather than reading Not running.
	ASSERT_TRUE(wait_for_condition([] { return !IsRunning(kPlayerSignature); }, 10s));
	ASSERT_EQ(module.Execute(nullptr), B_OK);
	body = module.BodyXML().String();
	EXPECT_NE(body.find("<SoundPlay><Status>Not running</Status></SoundPlay>"), std::string::npos)
		<< body;
}

struct Server : RosterProcess {
	Server()
		: RosterProcess({OVERHEAR_SERVER_PATH}, kServerSignature)
	{
		// ASSERT_TRUE does not compile in a constructor, so a server that fails to start is
		// recorded here and the test runs on.
		EXPECT_TRUE(Up());
	}
};

TEST(ServerProcess, AnswersAValidReport)
{
	testing_support::Watchdog watchdog(30s);
	testing_support::clear_overhear_clipboard();
	ChildProcess logger({TEST_LOGGER_PATH, "answer"});
	ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s));
	Server server;

	// The module's date must lie between these two readings; real_time_clock() counts whole
	// seconds, hence the inclusive comparisons.
	uint32 before = real_time_clock();
	BMessage reply = ask_server(report_request());
	uint32 after = real_time_clock();
	ASSERT_EQ(reply.what, static_cast<uint32>(B_REPLY));
	EXPECT_EQ(reply.GetInt32("error", -1), B_OK);
	std::string document = report_result(reply);

	std::string why;
	EXPECT_TRUE(testing_support::validate_report(REPORT_SCHEMA_PATH, document, &why)) << why << "\n"
																					  << document;

	const std::string head = "<overhear><modules><module><name>SoundPlayModule</name><date>";
	// rfind() from position 0 can match only at the start, so this checks the prefix. The date
	// follows it directly, and stoul() stops at the first character that is not a digit.
	ASSERT_EQ(document.rfind(head, 0), 0u) << document;
	uint32 date = std::stoul(document.substr(head.size()));
	EXPECT_GE(date, before);
	EXPECT_LE(date, after);
	size_t bodies = document.find("</modules>");
	ASSERT_NE(bodies, std::string::npos);
	EXPECT_NE(document.find("<module><name>SystemModule</name>"), std::string::npos);
	// "</modules>" is 10 characters long, so the bodies must begin right behind it, the song
	// history first and the system status next with nothing between.
	EXPECT_EQ(document.find(songs_from_the_test_logger() + "<SystemModule><Applications>"),
		bodies + 10)
		<< document;
	// 26 is the length of the expected ending: 15 characters for "</SystemModule>" and 11 for
	// "</overhear>".
	EXPECT_EQ(document.substr(document.size() - 26), "</SystemModule></overhear>");
}

// Resident size of a process in KiB, or -1 when it cannot be read.
long resident_kib(pid_t pid)
{
	std::string status = testing_support::read_file("/proc/" + std::to_string(pid) + "/status");
	size_t at = status.find("VmRSS:");
	// Skips the 6 characters of "VmRSS:"; stol() passes the blanks before the number and stops at
	// the unit.
	return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// After a large report the server keeps the pages it touched while it is
// busy, but once it has been idle a while it comes back down to its idle
// size and the song history's body (kept until the next report).
TEST(ServerProcess, IdleServerHandsMemoryBackAfterALargeReport)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "a sanitizer's allocator keeps freed memory its own way";
#endif
	testing_support::Watchdog watchdog(60s);
	testing_support::clear_overhear_clipboard();
	const int kRecords = 2000;
	const size_t kTitleSize = 8192;
	ChildProcess logger(
		{TEST_LOGGER_PATH, "large", std::to_string(kRecords), std::to_string(kTitleSize)});
	ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s));
	Server server;
	pid_t pid = server.Process().Pid();
	long idle = resident_kib(pid);
	ASSERT_GT(idle, 0);

	std::string document = report_result(ask_server(report_request()));
	// 2000 titles of 8192 bytes make 16384000 bytes, so only a larger document can hold them all
	// uncut.
	ASSERT_GT(document.size(), kRecords * kTitleSize);
	long body = static_cast<long>(document.size() / 1024);
	long busy = resident_kib(pid);
	// Allows the idle size plus one and a half documents. For a document of 16000 KiB that is
	// 24000 KiB above idle: room for the one kept body, but not for a second copy.
	long near = idle + body + body / 2;
	EXPECT_TRUE(wait_for_condition([&] { return resident_kib(pid) < near; }, 30s))
		<< "idle " << idle << " KiB, after the report " << busy << " KiB, now " << resident_kib(pid)
		<< " KiB, document " << body << " KiB";
}

// The server keeps the clipboard's data between reports; a restarted
// add-on publishes a new messenger, and the next report must ask that one.
TEST(ServerProcess, ReportsTheLogOfARestartedAddOn)
{
	testing_support::Watchdog watchdog(30s);
	testing_support::clear_overhear_clipboard();
	// One server lives through both rounds while the logger is replaced, so anything it remembers
	// from the first is put to the test in the second.
	Server server;
	for (int start = 0; start < 2; start++) {
		ChildProcess logger({TEST_LOGGER_PATH, "answer"});
		ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s)) << "start " << start;
		BMessage reply = ask_server(report_request());
		ASSERT_EQ(reply.what, static_cast<uint32>(B_REPLY)) << "start " << start;
		EXPECT_NE(report_result(reply).find(songs_from_the_test_logger()), std::string::npos)
			<< "start " << start << "\n"
			<< report_result(reply);
		logger.Stop();
		// Without this wait the next round's wait could be satisfied by the old messenger, before
		// the new logger has published.
		ASSERT_TRUE(wait_for_condition([] { return !published_messenger_is_valid(); }, 10s));
	}
}

TEST(ServerProcess, ErrorAnswerAndSilenceAcrossProcesses)
{
	testing_support::Watchdog watchdog(30s);
	Server server;

	BMessage reply = ask_server(BMessage(B_GET_PROPERTY));
	EXPECT_EQ(reply.what, 0u);
	EXPECT_EQ(reply.GetInt32("error", 0), static_cast<int32>(0x80002008));
	EXPECT_STREQ(reply.GetString("message", ""), "No specifier, no data.  Get a clue!");

	bigtime_t start = system_time();
	reply = ask_server(report_request("data-xml"));
	EXPECT_LT(system_time() - start, 3000000) << "the requester was left waiting";
	// Some reply must have replaced 'NONE', yet not a successful one; how it fails is left open.
	EXPECT_NE(reply.what, static_cast<uint32>('NONE'));
	EXPECT_NE(reply.what, static_cast<uint32>(B_REPLY));
	EXPECT_FALSE(reply.HasString("result"));
}

TEST(ServerProcess, SingleLaunch)
{
	testing_support::Watchdog watchdog(30s);
	Server server;
	ChildProcess second({OVERHEAR_SERVER_PATH});
	EXPECT_NE(second.Wait(10s), -1) << "a second server kept running";
	// The first server must survive the second launch and, as the next line checks, still answer.
	EXPECT_TRUE(server.Process().IsRunning());
	EXPECT_EQ(ask_server(report_request()).what, static_cast<uint32>(B_REPLY));
}

TEST(ServerProcess, AnswersWithinThreeSecondsWhenEveryoneHangs)
{
	testing_support::Watchdog watchdog(40s);
	testing_support::clear_overhear_clipboard();
	ChildProcess logger({TEST_LOGGER_PATH, "hang"});
	ChildProcess player({TEST_APP_PATH, kPlayerSignature, "hang"});
	ChildProcess messenger({TEST_APP_PATH, kBeAIM, "hang"});
	ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s));
	ASSERT_TRUE(
		wait_for_condition([] { return IsRunning(kPlayerSignature) && IsRunning(kBeAIM); }, 10s));
	Server server;

	// The second report is asked for while the hung programs still keep the requests of the first,
	// and must meet the same limit.
	for (int run = 0; run < 2; run++) {
		bigtime_t start = system_time();
		BMessage reply = ask_server(report_request());
		bigtime_t took = system_time() - start;
		EXPECT_LT(took, 3000000) << "run " << run;
		ASSERT_EQ(reply.what, static_cast<uint32>(B_REPLY));
		std::string document = report_result(reply);
		EXPECT_NE(document.find("</modules><SoundPlayModule></SoundPlayModule><SystemModule>"),
			std::string::npos)
			<< document;
		// The player is known to run, but its windows cannot be asked about, so the LiveEncoder
		// element is left out instead of guessed; the same holds for AIM below.
		EXPECT_NE(document.find("<SoundPlay><Status>Running</Status></SoundPlay>"),
			std::string::npos)
			<< document;
		EXPECT_NE(document.find("<BeAIM><Status>Running</Status></BeAIM>"), std::string::npos)
			<< document;
	}
}

TEST(ReportSchema, RejectsWhatIsNotAReport)
{
	const char* valid = "<overhear><modules></modules></overhear>";
	// The first text is not well-formed, as its root is never closed; the rest parse and must be
	// turned down by the schema itself.
	const char* invalid[] = {
		"<overhear><modules></modules>",
		"<overhear></overhear>",
		"<overhear><modules><module><name>Other</name><date>1</date></module></modules></overhear>",
		"<overhear><modules><module><name>SystemModule</name><date>x</date></module></modules>"
		"</overhear>",
		"<overhear><modules></modules><SoundPlayModule><song><date>1</date></song>"
		"</SoundPlayModule></overhear>",
		"<overhear><modules></modules><SystemModule></SystemModule></overhear>",
	};
	std::string why;
	EXPECT_TRUE(testing_support::validate_report(REPORT_SCHEMA_PATH, valid, &why)) << why;
	for (const char* document : invalid)
		EXPECT_FALSE(testing_support::validate_report(REPORT_SCHEMA_PATH, document, &why))
			<< document;
}

} // namespace

namespace {

TEST(ServerProcess, CarriesItsResources)
{
	testing_support::expect_app_resources(OVERHEAR_SERVER_PATH,
		"application/x-vnd.QVX.overhear.server", "overhear.server", nullptr);
}

} // namespace
