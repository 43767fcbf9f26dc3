// The "logitem" query sent from another process: the looper runs in a peer
// process (a player with the test host), this process asks it through a
// messenger and gets the archived records.

#include <gtest/gtest.h>

#include <app/Application.h>
#include <app/Messenger.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "LogItem.h"
#include "ProcessRun.h"
#include "TestSupport.h"

using testing_support::ProcessResult;
using testing_support::run_process;
using testing_support::TempDir;
using testing_support::wait_for_condition;
using testing_support::Watchdog;

namespace {

// Returns false both while the file is missing and while its bytes do not unflatten yet, so a
// caller that polls simply tries again when it catches the peer in the middle of writing.
bool read_published(const std::string& path, BMessage* published)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	std::string flat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	return published->Unflatten(flat.data(), flat.size()) == B_OK;
}

TEST(CrossProcessQuery, AnotherProcessGetsTheArchivedRecords)
{
	Watchdog watchdog(std::chrono::seconds(60));
	BApplication app("application/x-vnd.overhear-test.songtrail-query");
	ASSERT_EQ(app.InitCheck(), B_OK);
	TempDir dir;
	std::string publishPath = dir / "peer.msg";

	ProcessResult result;
	// run_process hands back its result when the peer has ended, so it needs a thread of its own
	// while this one talks to the peer. The thread writes `result`, which may be read after the
	// join and not before.
	std::thread peer([&] { result = run_process({SONGTRAIL_PEER_PATH, publishPath}); });

	BMessage published;
	bool found = wait_for_condition([&] { return read_published(publishPath, &published); },
		std::chrono::seconds(20));
	BMessenger looper;
	BMessenger peerApp;
	// When nothing was published both messengers stay invalid: the query and the quit request are
	// skipped, and the failure is reported after the join, together with the peer's error output.
	if (found) {
		EXPECT_EQ(published.FindMessenger("looper", &looper), B_OK);
		EXPECT_EQ(published.FindMessenger("app", &peerApp), B_OK);
	}

	if (found && looper.IsValid()) {
		EXPECT_FALSE(looper.IsTargetLocal());
		BMessage request(B_GET_PROPERTY);
		request.AddSpecifier("logitem");
		BMessage reply('NONE');
		// Both timeouts are in microseconds: 2 s to deliver the request and 5 s to wait for the
		// answer.
		ASSERT_EQ(looper.SendMessage(&request, &reply, 2000000, 5000000), B_OK);
		EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
		EXPECT_EQ(reply.GetInt32("error", -1), B_OK);

		const char* titles[] = {"third", "second", "first"};
		for (int32 i = 0; i < 3; i++) {
			SCOPED_TRACE(i);
			BMessage archive;
			ASSERT_EQ(reply.FindMessage("result", i, &archive), B_OK);
			// The class is looked up by the name in the archive and the caller owns the new
			// object. The cast below gives null for an object that is no log_item.
			std::unique_ptr<BArchivable> object(instantiate_object(&archive));
			auto* record = dynamic_cast<log_item*>(object.get());
			ASSERT_NE(record, nullptr);
			EXPECT_EQ(record->title, titles[i]);
			EXPECT_EQ(dynamic_cast<attrib_log_item*>(record) != nullptr, i == 1);
		}
		EXPECT_FALSE(reply.HasMessage("result", 3));
	}

	// The request to quit has to come before the join, which waits for the peer's end.
	if (peerApp.IsValid())
		peerApp.SendMessage(B_QUIT_REQUESTED);
	peer.join();
	EXPECT_TRUE(found) << "the peer published nothing; its errors: " << result.err;
	EXPECT_FALSE(result.timedOut);
	EXPECT_EQ(result.exitCode, 0) << result.err;
}

} // namespace
