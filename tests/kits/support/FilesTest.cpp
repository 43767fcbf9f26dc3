// Atomic replacement on real file systems: a full one, a read-only one, a
// writer killed inside a write; the clean-up of what killed writers left;
// private directories.

#include <private/support/Files.h>
#include <support/Errors.h>

#include "ChildProcess.h"
#include "SmallDisk.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::SmallDisk;
using testing_support::TempDir;
using testing_support::wait_for_condition;

// A missing file reads as an empty string, so callers see it as wrong contents and not as an
// error.
std::string read_file(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

std::set<std::string> names_in(const fs::path& directory)
{
	std::set<std::string> names;
	for (const auto& entry : fs::directory_iterator(directory))
		names.insert(entry.path().filename().string());
	return names;
}

status_t replace_file(const std::string& path, const std::string& contents,
	std::string* why = nullptr)
{
	return BPrivate::replace_file_atomically(path, contents.data(), contents.size(), 0600, why);
}

TEST(FilesTest, AFailedReplacementLeavesTheOldFileWholeAndSaysWhy)
{
	// The fault is a pointer to a member function, so one loop can break the disk in either way.
	struct Case {
		const char* what;
		void (SmallDisk::*fault)();
		status_t status;
		int error;
	} cases[] = {
		{"a full disk", &SmallDisk::Fill, B_DEVICE_FULL, ENOSPC},
		{"a read-only file system", &SmallDisk::MakeReadOnly, B_READ_ONLY_DEVICE, EROFS},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir directory;
		// Declared after the directory and so destroyed before it, which ends the disk's use of
		// the path before the directory is removed.
		SmallDisk disk(directory.Path().string());
		if (!disk.Mounted())
			GTEST_SKIP() << "mounting a tmpfs is not permitted here";
		const std::string path = directory / "kept";
		ASSERT_EQ(replace_file(path, "the old contents\n"), B_OK);
		// The names are taken before the fault. Filling the disk adds a file of its own, "filler",
		// which is then expected too, so another new name can only be a left-over temporary.
		std::set<std::string> before = names_in(directory.Path());
		(disk.*c.fault)();
		if (c.fault == &SmallDisk::Fill)
			before.insert("filler");

		std::string why;
		EXPECT_EQ(replace_file(path, std::string(256 * 1024, 'n'), &why), c.status);
		EXPECT_EQ(why, strerror(c.error));
		EXPECT_EQ(read_file(path), "the old contents\n");
		EXPECT_EQ(names_in(directory.Path()), before) << "a temporary file was left";
	}
}

TEST(FilesTest, AWriterKilledInsideAReplacementLeavesTheOldFileOrTheNewWhole)
{
	testing_support::Watchdog watchdog(60s);
	TempDir directory;
	const std::string path = directory / "kept";
	// The two contents differ in every byte, so a mixture or a shortened file equals neither.
	const std::string first(512 * 1024, 'a');
	const std::string second(512 * 1024, 'b');
	// The file exists before the writer starts, so a reader that finds it missing or empty has
	// caught a broken replacement.
	ASSERT_EQ(replace_file(path, first), B_OK);
	ChildProcess writer([&] {
		// Round 0 writes the second contents, so seeing them proves that the child has replaced
		// the file at least once.
		for (int round = 0;; round++)
			replace_file(path, round % 2 == 0 ? second : first);
		return 0;
	});
	ASSERT_TRUE(writer.Started());
	// A reader meanwhile sees one of the two whole, every time; the writer is
	// killed once it has been seen to write a few times.
	int seenSecond = 0;
	int parts = 0;
	ASSERT_TRUE(wait_for_condition(
		[&] {
			std::string now = read_file(path);
			parts += now != first && now != second;
			seenSecond += now == second;
			return seenSecond >= 3;
		},
		20s));
	kill(writer.Pid(), SIGKILL);
	// Waiting also reaps the child. Until then its process id would still exist, and the clean-up
	// below goes by whether the writer is gone.
	EXPECT_EQ(writer.Wait(10s), -1);
	EXPECT_EQ(parts, 0) << "a reader saw a part of a file";

	std::string kept = read_file(path);
	EXPECT_TRUE(kept == first || kept == second) << kept.size() << " bytes";
	BPrivate::remove_stale_temporary_files(directory.Path().string());
	EXPECT_EQ(names_in(directory.Path()), std::set<std::string>{"kept"});
}

TEST(FilesTest, OnlyTheTemporariesOfWritersThatAreGoneAreRemoved)
{
	TempDir directory;
	// A child that has ended and been waited for supplies the id of a writer that is gone, and the
	// sleeping one below supplies a live id.
	ChildProcess ended([] { return 0; });
	ASSERT_EQ(ended.Wait(10s), 0);
	ChildProcess running({"sleep", "60"});
	ASSERT_TRUE(running.Started());
	const std::string gone = std::to_string(ended.Pid());
	const std::string live = std::to_string(running.Pid());
	struct Case {
		std::string name;
		bool removed;
	} cases[] = {
		{".page.html.4242.tmp-" + gone, true},
		// The naming of earlier versions of the player.
		{"addon.settings.tmp-" + gone, true},
		{".page.html.4242.tmp-" + live, false},
		{"page.html.tmp-12ab", false},
		{".tmp-" + gone, false},
	};
	for (const Case& c : cases)
		std::ofstream(directory / c.name) << "left";

	// Of the five files, only the two with a name before ".tmp-" and the id of the ended process
	// go. "12ab" is not a process id, and ".tmp-" with nothing before it does not count as a
	// temporary.
	EXPECT_EQ(BPrivate::remove_stale_temporary_files(directory.Path().string()), 2);
	for (const Case& c : cases)
		EXPECT_EQ(fs::exists(directory / c.name), !c.removed) << c.name;
	// The process has to stay alive until the removal has been checked, or its file would count as
	// left behind.
	running.Stop();
}

TEST(FilesTest, PrivateDirectoriesAreMadeOrRefused)
{
	TempDir directory;
	const std::string file = directory / "file";
	std::ofstream(file) << "not a directory";
	struct Case {
		std::string path;
		status_t status;
		std::string why;
	} cases[] = {
		{directory / "a/b/c", B_OK, ""},
		{directory / "a/b", B_OK, ""},
		{file, B_NOT_A_DIRECTORY, "cannot make the directory " + file + ": Not a directory"},
		{file + "/below", B_NOT_A_DIRECTORY,
			"cannot make the directory " + file + "/below: Not a directory"},
	};
	// With a stricter mask such as 077, directories made with mode 0777 would also end up as 0700.
	// Under 022 they would be 0755, so the check below shows that the mode was asked for.
	mode_t mask = umask(022);
	for (const Case& c : cases) {
		std::string why;
		EXPECT_EQ(BPrivate::make_private_directories(c.path, &why), c.status) << c.path;
		EXPECT_EQ(why, c.why) << c.path;
	}
	// The mask belongs to the whole process, so it is put back. The loop above uses EXPECT, which
	// does not return early and skip this line.
	umask(mask);
	// Each level is checked, because the parents made on the way to a/b/c must be private too.
	for (const char* made : {"a", "a/b", "a/b/c"}) {
		struct stat st = {};
		ASSERT_EQ(stat((directory / made).c_str(), &st), 0) << made;
		EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
	}
}

} // namespace
