// Faults around the real OverhearServer and OverhearClient processes: a
// logger that dies while the server waits for it, many clients at once,
// peers that misbehave on the server's socket, damaged clipboard files and
// machine directories that must not be trusted.

#include "ReportRequest.h"
#include "ReportSchema.h"

#include "ChildProcess.h"
#include "RosterProcess.h"
#include "OverhearClipboard.h"
#include "ProcessRun.h"
#include "RawPeer.h"
#include "TestSupport.h"

#include <app/AppDefs.h>
#include <app/Clipboard.h>
#include <app/Messenger.h>
#include <app/Roster.h>
#include <kernel/OS.h>
#include <private/app/Frame.h>
#include <private/app/MachineDirectory.h>
#include <private/app/MessagePrivate.h>
#include <private/app/MessengerPrivate.h>
#include <private/app/Team.h>
#include <private/app/Transport.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using fault_testing::header_bytes;
using fault_testing::hello_bytes;
using fault_testing::RawPeer;
using fault_testing::request_frame;
using testing_support::ChildProcess;
using testing_support::kServerSignature;
using testing_support::ProcessResult;
using testing_support::RosterProcess;
using testing_support::run_process;
using testing_support::wait_for_condition;
using testing_support::Watchdog;

bool is_valid_report(const std::string& document, std::string* why)
{
	return testing_support::validate_report(REPORT_SCHEMA_PATH, document, why);
}

using testing_support::published_messenger_is_valid;

struct Server : RosterProcess {
	Server()
		: RosterProcess({OVERHEAR_SERVER_PATH}, kServerSignature)
	{
		EXPECT_TRUE(Up());
	}
};

struct Answer {
	std::string document;
	bigtime_t took = 0;
	uint32 what = 0;
};

Answer ask_for_report()
{
	BMessage request = testing_support::report_request();
	BMessage reply('NONE');
	bigtime_t start = system_time();
	BMessenger(kServerSignature).SendMessage(&request, &reply, 1000000, 5000000);
	Answer answer;
	answer.took = system_time() - start;
	answer.what = reply.what;
	answer.document = reply.GetString("result", "");
	return answer;
}

// A report without the song history: the module is left out, or (when its
// wait ran out) has no songs.
bool has_no_songs(const std::string& document)
{
	return document.find("<song>") == std::string::npos
		&& document.find("<SystemModule>") != std::string::npos;
}

// The logger dies while the server waits for its answer, or died before the
// request and left its messenger in the clipboard.
TEST(LoggerKilled, ServerAnswersWithoutTheSongHistoryWithinItsBound)
{
	struct Case {
		const char* what;
		bool killDuringRequest;
	};
	const Case cases[] = {
		{"killed while the server waits for the log", true},
		{"killed before the request", false},
	};
	Watchdog watchdog(60s, "LoggerKilled");
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		testing_support::clear_overhear_clipboard();
		testing_support::TempDir dir;
		const std::string held = dir / "held";
		ChildProcess logger({TEST_LOGGER_PATH, "hang", held});
		ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s));
		Server server;

		Answer answer;
		if (test.killDuringRequest) {
			auto pending = std::async(std::launch::async, ask_for_report);
			EXPECT_TRUE(wait_for_condition([&] { return std::filesystem::exists(held); }, 5s))
				<< "the request never reached the logger";
			ASSERT_EQ(kill(logger.Pid(), SIGKILL), 0);
			answer = pending.get();
		} else {
			ASSERT_EQ(kill(logger.Pid(), SIGKILL), 0);
			ASSERT_EQ(logger.Wait(5s), -1);
			answer = ask_for_report();
		}
		EXPECT_EQ(answer.what, static_cast<uint32>(B_REPLY));
		EXPECT_LT(answer.took, 3000000);
		std::string why;
		EXPECT_TRUE(is_valid_report(answer.document, &why)) << why << "\n" << answer.document;
		EXPECT_TRUE(has_no_songs(answer.document)) << answer.document;

		// What stays in the clipboard names a process that is gone: the next
		// run notices at once instead of waiting out the bound.
		logger.Wait(5s);
		Answer next = ask_for_report();
		EXPECT_EQ(next.what, static_cast<uint32>(B_REPLY));
		EXPECT_LT(next.took, 1000000) << "the stale messenger was waited on";
		EXPECT_TRUE(has_no_songs(next.document)) << next.document;
	}
}

TEST(ManyClients, EachPrintsAWholeDocumentOrNothing)
{
	Watchdog watchdog(90s, "ManyClients");
	testing_support::clear_overhear_clipboard();
	ChildProcess logger({TEST_LOGGER_PATH, "answer"});
	ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s));
	Server server;

	constexpr int kClients = 50;
	std::vector<std::future<ProcessResult>> runs;
	for (int i = 0; i < kClients; i++) {
		runs.push_back(std::async(std::launch::async,
			[] { return run_process({OVERHEAR_CLIENT_PATH}, 60s); }));
	}
	int whole = 0;
	for (int i = 0; i < kClients; i++) {
		ProcessResult result = runs[i].get();
		SCOPED_TRACE("client " + std::to_string(i));
		EXPECT_FALSE(result.timedOut);
		EXPECT_EQ(result.exitCode, 0) << result.err;
		if (result.out.empty()) {
			if (!result.err.empty())
				std::printf("[   INFO   ] client %d printed nothing: %s", i, result.err.c_str());
			continue;
		}
		std::string why;
		EXPECT_TRUE(is_valid_report(result.out, &why)) << why << "\n" << result.out;
		whole++;
	}
	EXPECT_GT(whole, 0) << "no client got a document";
	EXPECT_TRUE(server.Process().IsRunning());
	Answer next = ask_for_report();
	EXPECT_EQ(next.what, static_cast<uint32>(B_REPLY));
	std::string why;
	EXPECT_TRUE(is_valid_report(next.document, &why)) << why;
	std::printf("[   INFO   ] %d of %d clients printed a whole document\n", whole, kClients);
}

std::string oversized()
{
	std::string header = header_bytes(BPrivate::frame_kind::message, 16);
	uint32 huge = BPrivate::kMaxFramePayload + 1;
	std::memcpy(header.data() + 8, &huge, sizeof(huge));
	return header;
}

void expect_the_client_still_gets_a_report()
{
	ProcessResult client = run_process({OVERHEAR_CLIENT_PATH}, 20s);
	EXPECT_EQ(client.exitCode, 0) << client.err;
	std::string why;
	EXPECT_TRUE(is_valid_report(client.out, &why)) << why << "\n" << client.out;
}

// All at once, so the server's own time limits (5 s for a hello, 10 s for
// the rest of a frame) run side by side.
TEST(BadPeers, TheirConnectionIsClosedAndTheServerStillAnswers)
{
	struct Case {
		const char* what;
		std::string bytes;
	};
	const Case cases[] = {
		{"nothing at all", ""},
		{"garbage", std::string(BPrivate::kFrameHeaderSize, '\x5a')},
		{"garbage shorter than a header", "GET / HTTP/1.0\r\n\r\n"},
		{"a frame over the size limit after a hello", hello_bytes() + oversized()},
		{"a message before any hello", header_bytes(BPrivate::frame_kind::message, 4) + "abcd"},
		{"half a header after a hello, then silence",
			hello_bytes() + header_bytes(BPrivate::frame_kind::message, 1000).substr(0, 20)},
		{"half a payload after a hello, then silence",
			hello_bytes() + header_bytes(BPrivate::frame_kind::message, 1000) + "only a little"},
	};
	Watchdog watchdog(60s, "BadPeers");
	testing_support::clear_overhear_clipboard();
	ChildProcess logger({TEST_LOGGER_PATH, "answer"});
	ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s));
	Server server;

	std::vector<std::unique_ptr<RawPeer>> peers;
	for (const Case& test : cases) {
		peers.push_back(std::make_unique<RawPeer>(server.Process().Pid()));
		peers.back()->Send(test.bytes);
	}
	expect_the_client_still_gets_a_report();

	std::vector<std::future<bool>> closed;
	for (auto& peer : peers) {
		closed.push_back(
			std::async(std::launch::async, [raw = peer.get()] { return raw->ClosedWithin(15s); }));
	}
	for (size_t i = 0; i < closed.size(); i++)
		EXPECT_TRUE(closed[i].get()) << cases[i].what;
	EXPECT_TRUE(server.Process().IsRunning());
	expect_the_client_still_gets_a_report();
}

// A peer asks for the report, many times over, on a team connection of its
// own and never reads: the replies fill its socket. The server's looper
// gives up on it at the write deadline and lets it go; a client gets its
// report meanwhile.
TEST(BadPeers, APeerThatNeverReadsItsReportHoldsUpNoClient)
{
	Watchdog watchdog(60s, "APeerThatNeverReadsItsReportHoldsUpNoClient");
	testing_support::clear_overhear_clipboard();
	ChildProcess logger({TEST_LOGGER_PATH, "answer"});
	ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s));
	Server server;
	BPrivate::messenger_address target =
		BPrivate::MessengerPrivate::Address(BMessenger(kServerSignature));

	// The first connection of this process to the server: the one the
	// server answers it on.
	RawPeer silent(server.Process().Pid());
	std::string requests = hello_bytes();
	for (uint32 sequence = 1; sequence <= 500; sequence++)
		requests += request_frame(testing_support::report_request(), target, sequence);
	silent.Send(requests);
	// The server's reader takes them all at once: the client's request
	// waits behind them in the server's queue.
	ASSERT_TRUE(silent.AnsweredWithin(10s));
	expect_the_client_still_gets_a_report();
	EXPECT_TRUE(silent.ClosedWithin(20s));
	EXPECT_TRUE(server.Process().IsRunning());
}

// Every team connection holds a server thread: one process that opens many
// and only says hello is refused past the cap, and a client still gets its
// report meanwhile.
TEST(BadPeers, ManyHelloOnlyConnectionsAreRefusedPastTheCap)
{
	Watchdog watchdog(60s, "ManyHelloOnlyConnectionsAreRefusedPastTheCap");
	testing_support::clear_overhear_clipboard();
	ChildProcess logger({TEST_LOGGER_PATH, "answer"});
	ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s));
	Server server;

	std::vector<std::unique_ptr<RawPeer>> peers;
	size_t greeted = 0;
	size_t refused = 0;
	for (int i = 0; i < 200; i++) {
		peers.push_back(std::make_unique<RawPeer>(server.Process().Pid()));
		// A refused one may be closed before its hello is out.
		peers.back()->TrySend(hello_bytes());
		BPrivate::frame_header answer;
		ASSERT_TRUE(peers.back()->ReceiveHeader(&answer, 5s)) << "connection " << i;
		if (answer.kind == BPrivate::frame_kind::hello)
			greeted++;
		else if (answer.kind == BPrivate::frame_kind::refuse && answer.status == B_BUSY)
			refused++;
	}
	EXPECT_EQ(greeted, BPrivate::kConnectionsPerTeam);
	EXPECT_EQ(refused, 200 - BPrivate::kConnectionsPerTeam);
	expect_the_client_still_gets_a_report();
	EXPECT_TRUE(server.Process().IsRunning());
}

// A song history past one frame (64 MiB): the logger's reply reaches the
// server whole, and the document built from it reaches the client whole.
// The server waits 1 s for the history, which a busy machine may miss, so
// the client asks again until it gets it.
TEST(LargeHistory, ASongLogPastOneFrameReachesTheClientWhole)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "a sanitizer build does not copy 69 MiB within the server's 1 s wait";
#endif
	Watchdog watchdog(120s, "ASongLogPastOneFrameReachesTheClientWhole");
	// Three titles of 23 MiB: 69 MiB.
	const int kRecords = 3;
	testing_support::clear_overhear_clipboard();
	ChildProcess logger(
		{TEST_LOGGER_PATH, "large", std::to_string(kRecords), std::to_string(23 * 1024 * 1024)});
	ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s));
	Server server;
	ProcessResult client;
	auto whole = [&] {
		client = run_process({OVERHEAR_CLIENT_PATH}, 30s);
		size_t songs = 0;
		for (size_t at = client.out.find("<song>"); at != std::string::npos;
			 at = client.out.find("<song>", at + 1))
			songs++;
		return songs == kRecords;
	};
	ASSERT_TRUE(wait_for_condition(whole, 90s)) << client.out.size() << " bytes";
	EXPECT_GT(client.out.size(), size_t(BPrivate::kMaxFramePayload));
	EXPECT_NE(client.out.find("title-0-x"), std::string::npos);
	EXPECT_NE(client.out.find("title-" + std::to_string(kRecords - 1) + "-x"), std::string::npos);
	std::string why;
	EXPECT_TRUE(is_valid_report(client.out, &why)) << why;
}

// Damaged committed data of the "overhear" clipboard reads as an empty
// clipboard: the server answers without the song history, and with it again
// once the data is whole.
TEST(DamagedClipboard, ServerAnswersWithoutTheSongHistory)
{
	Watchdog watchdog(60s, "DamagedClipboard");
	testing_support::clear_overhear_clipboard();
	ChildProcess logger({TEST_LOGGER_PATH, "answer"});
	ASSERT_TRUE(wait_for_condition(published_messenger_is_valid, 10s));
	std::string clipboards;
	ASSERT_EQ(BPrivate::machine_subdirectory(BPrivate::kClipboardDirectory, &clipboards), B_OK);
	std::string file = clipboards + "/overhear.clip";
	std::string good;
	{
		std::ifstream in(file, std::ios::binary);
		good.assign(std::istreambuf_iterator<char>(in), {});
	}
	ASSERT_GT(good.size(), 16u) << file;
	auto flipped = [&](size_t at) {
		std::string bytes = good;
		bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
		return bytes;
	};

	struct Case {
		const char* what;
		std::string bytes;
		bool songs;
	};
	const Case cases[] = {
		{"empty file", "", false},
		{"truncated", good.substr(0, good.size() / 2), false},
		{"one byte short", good.substr(0, good.size() - 1), false},
		{"garbage", std::string(4096, '\xa5'), false},
		{"a byte flipped in the header", flipped(1), false},
		{"whole again", good, true},
	};
	Server server;
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		{
			std::ofstream out(file, std::ios::binary | std::ios::trunc);
			out << test.bytes;
		}
		Answer answer = ask_for_report();
		EXPECT_EQ(answer.what, static_cast<uint32>(B_REPLY));
		EXPECT_LT(answer.took, 3000000);
		EXPECT_EQ(!has_no_songs(answer.document), test.songs) << answer.document;
		ProcessResult client = run_process({OVERHEAR_CLIENT_PATH}, 20s);
		EXPECT_EQ(client.exitCode, 0);
		std::string why;
		EXPECT_TRUE(is_valid_report(client.out, &why)) << why;
	}
	EXPECT_TRUE(server.Process().IsRunning());
}

// A machine directory that cannot be trusted: the client prints nothing and
// exits 0 (its contract), the server refuses to start and says why.
TEST(UntrustedMachineDirectory, ClientPrintsNothingAndServerRefusesToStart)
{
	Watchdog watchdog(60s, "UntrustedMachineDirectory");
	testing_support::TempDir scratch;
	std::string real = scratch / "real";
	ASSERT_EQ(mkdir(real.c_str(), 0700), 0);

	struct Case {
		const char* what;
		std::string path;
		bool needsRoot;
	};
	std::vector<Case> cases;
	std::string link = scratch / "link";
	ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
	cases.push_back({"replaced by a symbolic link", link, false});
	std::string open = scratch / "open";
	ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
	ASSERT_EQ(chmod(open.c_str(), 0777), 0);
	cases.push_back({"writable by everyone", open, false});
	std::string foreign = scratch / "foreign";
	ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
	if (geteuid() == 0) {
		ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
	}
	cases.push_back({"owned by another user", foreign, true});

	const char* saved = getenv("OVERHEAR_MACHINE_DIR");
	std::string previous = saved != nullptr ? saved : "";
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		if (test.needsRoot && geteuid() != 0) {
			std::printf("[ SKIPPED  ] %s: needs root\n", test.what);
			continue;
		}
		setenv("OVERHEAR_MACHINE_DIR", test.path.c_str(), 1);
		ProcessResult client = run_process({OVERHEAR_CLIENT_PATH}, 20s);
		ProcessResult server = run_process({OVERHEAR_SERVER_PATH}, 20s);
		setenv("OVERHEAR_MACHINE_DIR", previous.c_str(), 1);

		EXPECT_EQ(client.exitCode, 0) << client.err;
		EXPECT_EQ(client.out, "");
		EXPECT_FALSE(server.timedOut) << "the server started in an untrusted directory";
		EXPECT_NE(server.exitCode, 0);
		EXPECT_NE(server.err.find(test.path), std::string::npos)
			<< "no clear message: " << server.err;
		std::printf("[   INFO   ] server, %s: %s", test.what, server.err.c_str());
		EXPECT_EQ(server.out, "");
	}
	// Nothing was made inside the untrusted places.
	EXPECT_TRUE(std::filesystem::is_empty(real));
	EXPECT_TRUE(std::filesystem::is_empty(open));
	if (geteuid() == 0) {
		EXPECT_TRUE(std::filesystem::is_empty(foreign));
	}
}

} // namespace
