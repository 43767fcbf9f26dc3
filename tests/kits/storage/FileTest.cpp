// BFile open modes and I/O on real files.

#include <storage/Entry.h>
#include <storage/File.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TEST(FileTest, OpenModes)
{
	testing_support::TempDir dir;
	const std::string existing = dir / "existing";
	const std::string fresh = dir / "fresh";
	struct Case {
		const char* what;
		// A reference to one of the two strings above, which must outlive the table.
		const std::string& path;
		uint32 mode;
		status_t status;
		bool readable;
		bool writable;
		// Null means that the path must not exist after the attempt.
		const char* contentsAfter; // of the file, after opening
	};
	const Case cases[] = {
		{"read only", existing, B_READ_ONLY, B_OK, true, false, "old"},
		{"write only", existing, B_WRITE_ONLY, B_OK, false, true, "old"},
		{"read write", existing, B_READ_WRITE, B_OK, true, true, "old"},
		{"erase", existing, B_WRITE_ONLY | B_ERASE_FILE, B_OK, false, true, ""},
		{"erase without write access", existing, B_READ_ONLY | B_ERASE_FILE, B_BAD_VALUE, false,
			false, "old"},
		{"create over existing", existing, B_READ_WRITE | B_CREATE_FILE, B_OK, true, true, "old"},
		{"fail if exists", existing, B_READ_WRITE | B_CREATE_FILE | B_FAIL_IF_EXISTS, B_FILE_EXISTS,
			false, false, "old"},
		{"missing", fresh, B_READ_ONLY, B_ENTRY_NOT_FOUND, false, false, nullptr},
		{"create", fresh, B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS, B_OK, false, true, ""},
		{"bad access mode", existing, 3, B_BAD_VALUE, false, false, "old"},
	};
	for (const Case& c : cases) {
		// Every row starts from the same state, whatever the row before erased or created. The
		// temporary stream is closed at the end of the statement, so "old" is on disk before BFile
		// opens the file. Removing a missing "fresh" is no error.
		std::ofstream(existing) << "old";
		fs::remove(fresh);
		BFile file(c.path.c_str(), c.mode);
		EXPECT_EQ(file.InitCheck(), c.status) << c.what;
		EXPECT_EQ(file.IsReadable(), c.readable) << c.what;
		EXPECT_EQ(file.IsWritable(), c.writable) << c.what;
		if (c.contentsAfter != nullptr)
			EXPECT_EQ(testing_support::read_file(c.path), c.contentsAfter) << c.what;
		else
			EXPECT_FALSE(fs::exists(c.path)) << c.what;
	}
	EXPECT_EQ(BFile(dir.Path().c_str(), B_READ_ONLY).InitCheck(), B_IS_A_DIRECTORY);
	// A bare nullptr would fit several pointer constructors, so the cast picks the one taking a
	// path.
	EXPECT_EQ(BFile(static_cast<const char*>(nullptr), B_READ_ONLY).InitCheck(), B_BAD_VALUE);
}

// A FIFO nobody writes to would hold an ordinary open for reading forever;
// a device reads without end. Neither is a file.
TEST(FileTest, NodesThatAreNoRegularFilesAreRefusedAtOnce)
{
	testing_support::Watchdog watchdog(std::chrono::seconds(20), "opening a FIFO");
	testing_support::TempDir dir;
	const std::string fifo = dir / "fifo";
	// The owner may read and write the FIFO, so a refusal comes from its type and not from its
	// permissions.
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const std::string linkToZero = dir / "zero";
	// The check must look through the link: the link leads to a device, and that decides.
	fs::create_symlink("/dev/zero", linkToZero);
	for (const std::string& path : {fifo, linkToZero}) {
		for (uint32 mode : {B_READ_ONLY, B_READ_WRITE}) {
			BFile file(path.c_str(), mode);
			EXPECT_EQ(file.InitCheck(), B_BAD_TYPE) << path << " mode " << mode;
			EXPECT_FALSE(file.IsReadable()) << path;
		}
	}
}

TEST(FileTest, ReadWriteSeekAndSize)
{
	testing_support::TempDir dir;
	BFile file((dir / "data").c_str(), B_READ_WRITE | B_CREATE_FILE);
	ASSERT_EQ(file.InitCheck(), B_OK);
	EXPECT_EQ(file.Write("hello world", 11), 11);
	// The position advances by what was written, so Read() would find nothing before the seek back
	// to 0.
	EXPECT_EQ(file.Position(), 11);
	EXPECT_EQ(file.Seek(0, SEEK_SET), 0);
	char buffer[16] = {};
	EXPECT_EQ(file.Read(buffer, 5), 5);
	EXPECT_STREQ(buffer, "hello");
	// WriteAt() and ReadAt() use their own offset and leave the position where Read() put it, at
	// 5.
	EXPECT_EQ(file.WriteAt(6, "WORLD", 5), 5);
	EXPECT_EQ(file.Position(), 5);
	// Sixteen bytes are asked for, but from offset 6 of an 11-byte file only 5 remain. A short
	// count is a normal result, not an error.
	EXPECT_EQ(file.ReadAt(6, buffer, sizeof(buffer)), 5);
	EXPECT_EQ(std::string(buffer, 5), "WORLD");
	// Two before the end of 11 bytes is position 9.
	EXPECT_EQ(file.Seek(-2, SEEK_END), 9);
	EXPECT_EQ(file.Seek(0, 99), B_BAD_VALUE);
	EXPECT_EQ(file.ReadAt(-1, buffer, 1), B_BAD_VALUE);

	off_t size = 0;
	ASSERT_EQ(file.GetSize(&size), B_OK);
	EXPECT_EQ(size, 11);
	// Shrinking cuts "hello WORLD" down to its first five bytes.
	ASSERT_EQ(file.SetSize(5), B_OK);
	ASSERT_EQ(file.GetSize(&size), B_OK);
	EXPECT_EQ(size, 5);
	EXPECT_EQ(testing_support::read_file(dir / "data"), "hello");

	BFile reader((dir / "data").c_str(), B_READ_ONLY);
	EXPECT_LT(reader.Write("x", 1), 0);
	EXPECT_EQ(reader.SetSize(0), B_NOT_ALLOWED);

	// An object that was never opened answers B_NO_INIT from its calls instead of touching any
	// descriptor.
	BFile unset;
	EXPECT_EQ(unset.Read(buffer, 1), B_NO_INIT);
	EXPECT_EQ(unset.GetSize(&size), B_NO_INIT);
}

TEST(FileTest, AppendModeAndOpeningByRefAndEntry)
{
	testing_support::TempDir dir;
	std::ofstream(dir / "log") << "a";
	{
		BFile file((dir / "log").c_str(), B_WRITE_ONLY | B_OPEN_AT_END);
		ASSERT_EQ(file.InitCheck(), B_OK);
		// Seeking to the start must not matter: in append mode the write still lands at the end,
		// giving "ab" and not "b".
		file.Seek(0, SEEK_SET);
		EXPECT_EQ(file.Write("b", 1), 1);
	}
	EXPECT_EQ(testing_support::read_file(dir / "log"), "ab");

	entry_ref ref;
	ASSERT_EQ(get_ref_for_path((dir / "log").c_str(), &ref), B_OK);
	BFile byRef(&ref, B_READ_ONLY);
	ASSERT_EQ(byRef.InitCheck(), B_OK);
	char buffer[2];
	EXPECT_EQ(byRef.Read(buffer, 2), 2);

	BEntry entry((dir / "log").c_str());
	BFile byEntry(&entry, B_READ_ONLY);
	EXPECT_EQ(byEntry.InitCheck(), B_OK);
	// Two separate opens of one file compare equal, whether made from a ref or from an entry.
	EXPECT_TRUE(byEntry == byRef);

	// Making a ref to a missing leaf succeeds; the error comes only when the file is opened. A ref
	// that was never filled in is a bad value instead.
	entry_ref missing;
	ASSERT_EQ(get_ref_for_path((dir / "nothing").c_str(), &missing), B_OK);
	EXPECT_EQ(BFile(&missing, B_READ_ONLY).InitCheck(), B_ENTRY_NOT_FOUND);
	entry_ref empty;
	EXPECT_EQ(BFile(&empty, B_READ_ONLY).InitCheck(), B_BAD_VALUE);

	// The copy has to stay usable after the original is unset. ReadAt() names its own offset, so
	// the check does not depend on byRef having already read both bytes.
	BFile copy(byRef);
	ASSERT_EQ(copy.InitCheck(), B_OK);
	EXPECT_TRUE(copy.IsReadable());
	byRef.Unset();
	EXPECT_EQ(byRef.InitCheck(), B_NO_INIT);
	EXPECT_EQ(copy.ReadAt(0, buffer, 1), 1);
}

} // namespace
