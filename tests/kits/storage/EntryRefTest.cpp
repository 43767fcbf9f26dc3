// entry_ref as a value and its flattened form.

#include <storage/Entry.h>
#include <private/storage/StoragePrivate.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstring>
#include <fstream>

using BPrivate::flatten_entry_ref;
using BPrivate::unflatten_entry_ref;

namespace {

// Checks entry_ref as a value and the byte form that flatten_entry_ref writes and
// unflatten_entry_ref reads. The value tests cover the empty state, ownership of the name and
// equality, which can rest on a directory path attached through EntryRefPrivate when the device is
// unknown. The flattening tests go from a round trip on a real file to the exact bytes and then to
// damaged input, which must give B_BAD_DATA.
TEST(EntryRefTest, EmptyRefIsAValue)
{
	entry_ref empty;
	EXPECT_EQ(empty.device, static_cast<dev_t>(-1));
	EXPECT_EQ(empty.directory, static_cast<ino_t>(-1));
	EXPECT_EQ(empty.name, nullptr);

	entry_ref copy(empty);
	EXPECT_EQ(copy, empty);
	entry_ref back;
	// Both temporary strings live until the end of the full expression, so the pointer stays valid
	// during the call.
	ASSERT_EQ(unflatten_entry_ref(flatten_entry_ref(empty).data(), flatten_entry_ref(empty).size(),
				  &back),
		B_OK);
	EXPECT_EQ(back, empty);
	EXPECT_EQ(back.name, nullptr);
}

TEST(EntryRefTest, CopiesOwnTheirName)
{
	entry_ref ref(3, 42, "song.ogg");
	entry_ref copy(ref);
	// Different pointers with equal text show that the copy has its own allocation.
	ASSERT_NE(copy.name, ref.name);
	EXPECT_STREQ(copy.name, "song.ogg");

	entry_ref assigned;
	assigned = ref;
	// Renaming the source shows that neither the copy nor the assigned ref shares its name.
	ref.set_name("other");
	EXPECT_STREQ(assigned.name, "song.ogg");
	EXPECT_STREQ(copy.name, "song.ogg");

	entry_ref moved(std::move(assigned));
	EXPECT_STREQ(moved.name, "song.ogg");
	EXPECT_EQ(assigned.name, nullptr);

	entry_ref& alias = moved;
	moved = alias; // self-assignment keeps the value
	EXPECT_STREQ(moved.name, "song.ogg");
	ASSERT_EQ(moved.set_name(nullptr), B_OK);
	EXPECT_EQ(moved.name, nullptr);
}

TEST(EntryRefTest, EqualityByNumbersOrByDirectoryPath)
{
	testing_support::TempDir dir;
	entry_ref a, b;
	// Neither "x" nor "y" is ever created: making a ref for a path does not need the entry itself
	// to exist.
	ASSERT_EQ(get_ref_for_path((dir / "x").c_str(), &a), B_OK);
	ASSERT_EQ(get_ref_for_path((dir / "x").c_str(), &b), B_OK);
	EXPECT_EQ(a, b);
	ASSERT_EQ(get_ref_for_path((dir / "y").c_str(), &b), B_OK);
	EXPECT_NE(a, b);

	EXPECT_EQ(entry_ref(1, 2, "n"), entry_ref(1, 2, "n"));
	EXPECT_NE(entry_ref(1, 2, "n"), entry_ref(1, 3, "n"));
	EXPECT_NE(entry_ref(1, 2, "n"), entry_ref(2, 2, "n"));
	EXPECT_NE(entry_ref(1, 2, "n"), entry_ref(1, 2, nullptr));

	// A ref whose device is unknown compares by its directory path.
	entry_ref unknown(static_cast<dev_t>(-1), static_cast<ino_t>(-1), "x");
	BPrivate::EntryRefPrivate::SetDirectoryPath(unknown,
		BPrivate::EntryRefPrivate::DirectoryPath(a));
	EXPECT_EQ(unknown, a);
	BPrivate::EntryRefPrivate::SetDirectoryPath(unknown, "/elsewhere");
	EXPECT_NE(unknown, a);
}

TEST(EntryRefTest, FlattenedRefRoundTripsAndResolvesInANewObject)
{
	testing_support::TempDir dir;
	std::ofstream(dir / "tune.flac") << "x";
	entry_ref ref;
	ASSERT_EQ(get_ref_for_path((dir / "tune.flac").c_str(), &ref), B_OK);

	std::string flat = flatten_entry_ref(ref);
	ASSERT_EQ(flat.size(),
		BPrivate::kFlatEntryRefHeaderSize + BPrivate::EntryRefPrivate::DirectoryPath(ref).size()
			+ strlen("tune.flac"));
	EXPECT_EQ(flat[0], 1); // version

	entry_ref back;
	ASSERT_EQ(unflatten_entry_ref(flat.data(), flat.size(), &back), B_OK);
	EXPECT_EQ(back, ref);
	EXPECT_EQ(back.device, ref.device);
	EXPECT_EQ(back.directory, ref.directory);
	EXPECT_STREQ(back.name, "tune.flac");
	BEntry entry(&back);
	ASSERT_EQ(entry.InitCheck(), B_OK);
	EXPECT_TRUE(entry.Exists());
}

TEST(EntryRefTest, FlattenedRefLayoutIsLittleEndian)
{
	entry_ref ref(0x0102, 0x0a0b0c, "n");
	BPrivate::EntryRefPrivate::SetDirectoryPath(ref, "/d");
	const std::string flat = flatten_entry_ref(ref);
	// The length is passed because the literal contains zeros. It adds up as 4 bytes of version,
	// flag and reserved space, 8 for the device, 8 for the directory, 4 + 2 for the path and 4 + 1
	// for the name, which is 31.
	const std::string expected("\x01\x01\x00\x00"
							   "\x02\x01\x00\x00\x00\x00\x00\x00"
							   "\x0c\x0b\x0a\x00\x00\x00\x00\x00"
							   "\x02\x00\x00\x00/d"
							   "\x01\x00\x00\x00n",
		31);
	EXPECT_EQ(flat, expected);
}

TEST(EntryRefTest, MalformedBytesAreRejected)
{
	entry_ref ref(7, 8, "name");
	BPrivate::EntryRefPrivate::SetDirectoryPath(ref, "/dir");
	const std::string good = flatten_entry_ref(ref);

	// Every truncation and one byte too many.
	for (size_t size = 0; size < good.size(); size++) {
		entry_ref out;
		EXPECT_EQ(unflatten_entry_ref(good.data(), size, &out), B_BAD_DATA) << "size " << size;
	}
	std::string longer = good + "x";
	// Failing input must leave the caller's ref as it was.
	entry_ref untouched(1, 1, "keep");
	EXPECT_EQ(unflatten_entry_ref(longer.data(), longer.size(), &untouched), B_BAD_DATA);
	EXPECT_STREQ(untouched.name, "keep");

	struct Corruption {
		const char* what;
		size_t offset;
		std::string bytes;
	};
	// The offsets follow from the flattened form of "/dir" and "name": path length at 20, path at
	// 24, name length at 28, name at 32, 36 bytes in all. Offset 33 is thus the "a" of the name. A
	// name length of 3 leaves one byte over, which must be refused too.
	const Corruption cases[] = {
		{"version", 0, std::string("\x02", 1)},
		{"unknown flag", 1, std::string("\x03", 1)},
		{"no-name flag with a name", 1, std::string("\x00", 1)},
		{"reserved", 2, std::string("\x01", 1)},
		{"path length beyond the end", 20, std::string("\xff\xff\xff\x7f", 4)},
		{"relative path", 24, "d"},
		{"NUL in the path", 25, std::string("\0", 1)},
		{"slash in the name", 33, "/"},
		{"NUL in the name", 34, std::string("\0", 1)},
		{"name length too short", 28, std::string("\x03\x00\x00\x00", 4)},
	};
	for (const Corruption& c : cases) {
		std::string bad = good;
		// Each replacement is as long as what it overwrites, so the total size stays right and
		// only the content is at fault.
		bad.replace(c.offset, c.bytes.size(), c.bytes);
		entry_ref out;
		EXPECT_EQ(unflatten_entry_ref(bad.data(), bad.size(), &out), B_BAD_DATA) << c.what;
	}
	entry_ref out;
	EXPECT_EQ(unflatten_entry_ref(nullptr, 10, &out), B_BAD_DATA);
	EXPECT_EQ(unflatten_entry_ref(good.data(), good.size(), nullptr), B_BAD_DATA);
}

} // namespace
