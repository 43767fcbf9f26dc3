// Named clipboards shared between processes: what one commits another sees,
// writers are serialised by the lock, damaged files read as empty.

#include "TransportTestSupport.h"

#include <app/Clipboard.h>
#include <private/app/MachineDirectory.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::Watchdog;

namespace {

// Path of the file behind a named clipboard: "counter" gives the clipboard directory plus
// "/counter.clip". EXPECT only records a failure, so the caller carries on even if the directory
// was refused.
std::string clipboard_file(const char* name)
{
	std::string directory;
	EXPECT_EQ(BPrivate::machine_subdirectory(BPrivate::kClipboardDirectory, &directory), B_OK);
	return directory + "/" + name + ".clip";
}

// Commits one text and returns the raw bytes the commit left on disk. The file is read only after
// Commit; one that cannot be opened gives an empty string, which callers test for.
std::string committed_bytes(const char* name, const char* text)
{
	BClipboard clipboard(name);
	EXPECT_TRUE(clipboard.Lock());
	clipboard.Clear();
	clipboard.Data()->AddString("text", text);
	EXPECT_EQ(clipboard.Commit(), B_OK);
	clipboard.Unlock();
	std::ifstream in(clipboard_file(name), std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(ClipboardTest, WhatOneProcessCommitsAnotherReads)
{
	Watchdog watchdog(20s, "WhatOneProcessCommitsAnotherReads");
	BClipboard clipboard("shared");
	EXPECT_STREQ(clipboard.Name(), "shared");
	// Taken as a baseline, so the check below holds whatever number of commits came before.
	uint32 before = clipboard.SystemCount();
	// Loaded once before the other process commits: what was loaded is
	// never what a later load gives after a commit.
	ASSERT_TRUE(clipboard.Lock());
	// Must come before the child starts: writers are serialised by the lock, so the child could
	// not commit while this process held it.
	clipboard.Unlock();

	ChildProcess writer({TRANSPORT_PEER_PATH, "clip-write", "shared", "from the child"});
	ASSERT_EQ(writer.Wait(10s), 0);
	EXPECT_EQ(clipboard.SystemCount(), before + 1);

	// Locking again loads the child's data, and with it the local count catches up with the system
	// count.
	ASSERT_TRUE(clipboard.Lock());
	ASSERT_NE(clipboard.Data(), nullptr);
	EXPECT_STREQ(clipboard.Data()->GetString("text", ""), "from the child");
	EXPECT_EQ(clipboard.LocalCount(), clipboard.SystemCount());
	clipboard.Unlock();
	// The data can be reached only under the lock; after the last Unlock the pointer is null.
	EXPECT_EQ(clipboard.Data(), nullptr);
}

TEST(ClipboardTest, WritersInSeveralProcessesAreSerialised)
{
	Watchdog watchdog(60s, "WritersInSeveralProcessesAreSerialised");
	constexpr int kChildren = 3;
	constexpr int kEach = 30;
	std::vector<std::unique_ptr<ChildProcess>> children;
	for (int i = 0; i < kChildren; i++) {
		children.push_back(
			std::make_unique<ChildProcess>(std::vector<std::string>{TRANSPORT_PEER_PATH,
				"clip-increment", "counter", std::to_string(kEach)}));
	}
	// This process takes part too, from another thread.
	std::thread local([] {
		// Read, add and commit all happen under one lock. Released in between, two writers could
		// both read 5 and both write 6, and one step would be lost.
		for (int i = 0; i < kEach; i++) {
			BClipboard clipboard("counter");
			ASSERT_TRUE(clipboard.Lock());
			int32 value = clipboard.Data()->GetInt32("counter", 0);
			// Without this the new value would be appended behind the old one, and GetInt32 would
			// go on returning the first.
			clipboard.Clear();
			clipboard.Data()->AddInt32("counter", value + 1);
			EXPECT_EQ(clipboard.Commit(), B_OK);
			clipboard.Unlock();
		}
	});
	// EXPECT rather than ASSERT, because an early return would destroy the thread while it is
	// still joinable and end the whole program.
	for (auto& child : children)
		EXPECT_EQ(child->Wait(50s), 0);
	local.join();

	BClipboard clipboard("counter");
	ASSERT_TRUE(clipboard.Lock());
	// A lost update would leave the counter short.
	EXPECT_EQ(clipboard.Data()->GetInt32("counter", 0), (kChildren + 1) * kEach);
	// Three children and the local thread make 30 commits each, so 120, each raising the count by
	// one. This holds only if nothing was committed to "counter" before the test.
	EXPECT_EQ(clipboard.LocalCount(), uint32((kChildren + 1) * kEach));
	clipboard.Unlock();
}

TEST(ClipboardTest, WorkingCopyStaysPrivateUntilCommit)
{
	BClipboard writer("private");
	BClipboard reader("private");
	// Without the lock there is no working copy to change, so all three calls are refused.
	EXPECT_EQ(writer.Clear(), B_NOT_ALLOWED);
	EXPECT_EQ(writer.Commit(), B_NOT_ALLOWED);
	EXPECT_EQ(writer.Revert(), B_NOT_ALLOWED);

	ASSERT_TRUE(writer.Lock());
	// Locks nest: two calls to Lock need two calls to Unlock before the clipboard is free.
	ASSERT_TRUE(writer.Lock());
	EXPECT_TRUE(writer.IsLocked());
	writer.Data()->AddString("text", "committed");
	ASSERT_EQ(writer.Commit(), B_OK);
	writer.Data()->AddString("later", "not committed");
	// Only the inner lock ends here, so the working copy survives with its uncommitted "later"
	// until Revert takes it back to the last commit.
	writer.Unlock();
	EXPECT_TRUE(writer.IsLocked());
	EXPECT_NE(writer.Data(), nullptr);
	ASSERT_EQ(writer.Revert(), B_OK);
	EXPECT_FALSE(writer.Data()->HasString("later"));
	writer.Data()->AddString("later", "dropped at unlock");
	writer.Unlock();
	EXPECT_FALSE(writer.IsLocked());

	ASSERT_TRUE(reader.Lock());
	EXPECT_STREQ(reader.Data()->GetString("text", ""), "committed");
	EXPECT_FALSE(reader.Data()->HasString("later"));
	EXPECT_EQ(reader.Commit(true), B_OK);
	reader.Unlock();

	BClipboard fallback(nullptr);
	EXPECT_STREQ(fallback.Name(), "system");
}

TEST(ClipboardTest, DamagedFilesReadAsEmpty)
{
	std::string valid = committed_bytes("damaged", "a text long enough to cut somewhere");
	// Ensures that the cuts at 10 and 16 bytes below really remove something.
	ASSERT_GT(valid.size(), 40u);
	// Nothing at all, no valid start, a cut near the start, a single missing last byte, a kept
	// start followed by 64 bytes of 0xff, and eight surplus bytes. Both too little and too much
	// must be noticed.
	const std::string contents[] = {
		"",
		"garbage, not a clipboard at all",
		valid.substr(0, 10),
		valid.substr(0, valid.size() - 1),
		valid.substr(0, 16) + std::string(64, '\xff'),
		valid + "trailing",
	};
	for (const std::string& content : contents) {
		// The temporary stream closes at the end of this statement, so the damage is on disk
		// before Lock loads it.
		std::ofstream(clipboard_file("damaged"), std::ios::binary | std::ios::trunc) << content;
		BClipboard clipboard("damaged");
		ASSERT_TRUE(clipboard.Lock());
		ASSERT_NE(clipboard.Data(), nullptr);
		EXPECT_TRUE(clipboard.Data()->IsEmpty()) << content.size();
		// And it can be written again.
		clipboard.Data()->AddString("text", "repaired");
		EXPECT_EQ(clipboard.Commit(), B_OK);
		clipboard.Unlock();
	}
	BClipboard clipboard("damaged");
	ASSERT_TRUE(clipboard.Lock());
	EXPECT_STREQ(clipboard.Data()->GetString("text", ""), "repaired");
	clipboard.Unlock();
}

// A clipboard file that is a symbolic link is not followed, neither for its
// count nor for its data: another user could point it anywhere.
TEST(ClipboardTest, LinkedFileReadsAsEmpty)
{
	committed_bytes("link-target", "followed");
	BClipboard target("link-target");
	// A count above zero makes the test meaningful: a followed link would show this count instead
	// of 0.
	ASSERT_GT(target.SystemCount(), 0u);
	// A link left by an earlier run would make create_symlink throw; removing a missing file is no
	// error.
	std::filesystem::remove(clipboard_file("linked"));
	std::filesystem::create_symlink(clipboard_file("link-target"), clipboard_file("linked"));
	BClipboard linked("linked");
	EXPECT_EQ(linked.SystemCount(), 0u);
	ASSERT_TRUE(linked.Lock());
	ASSERT_NE(linked.Data(), nullptr);
	EXPECT_TRUE(linked.Data()->IsEmpty());
	linked.Unlock();
	std::filesystem::remove(clipboard_file("linked"));
}

TEST(ClipboardTest, RemovedDirectoryIsMadeAgain)
{
	// The check of the directory is remembered, so this process must notice
	// the removal itself.
	std::string before = committed_bytes("gone", "first");
	ASSERT_FALSE(before.empty());
	std::string file = clipboard_file("gone");
	std::string directory = file.substr(0, file.rfind('/'));
	std::filesystem::remove_all(directory);
	ASSERT_FALSE(std::filesystem::exists(directory));

	// Commit has to make the directory itself: the helper asks for the path only afterwards, and
	// would then find no file to read.
	std::string after = committed_bytes("gone", "second");
	EXPECT_FALSE(after.empty());
	BClipboard reader("gone");
	ASSERT_TRUE(reader.Lock());
	EXPECT_STREQ(reader.Data()->GetString("text", ""), "second");
	reader.Unlock();
}
