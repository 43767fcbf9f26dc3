// Node attributes on extended attributes: typed values, the standard attr
// tools, limits and file systems without user attributes.

#include <storage/File.h>
#include <storage/Node.h>
#include <storage/NodeInfo.h>
#include <support/String.h>
#include <support/TypeConstants.h>

#include <gtest/gtest.h>

#include "ProcessRun.h"
#include "TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testing_support::run_process;

namespace {

// Gives each test a fresh directory holding one small file, with fNode open on it. Tests write
// through the node and look at the result with getfattr, or change attributes with setfattr and
// read them through a node, so both directions are covered. A value's type is kept apart from its
// bytes, in a companion attribute under the reserved "oh.type" names.
class AttributeTest : public testing::Test {
protected:
	void SetUp() override
	{
		fPath = fDir / "song.ogg";
		// The temporary stream is closed at the end of this statement, so the file is complete
		// before the node opens it.
		std::ofstream(fPath) << "audio";
		ASSERT_EQ(fNode.SetTo(fPath.c_str()), B_OK);
	}

	// Reads the value in a separate process, past the node. Linux wants the "user." prefix, which
	// node names leave out; --only-values prints the bare bytes, so binary values can be compared
	// too.
	std::string Getfattr(const std::string& name)
	{
		auto result = run_process({"getfattr", "--only-values", "-n", "user." + name, fPath});
		EXPECT_EQ(result.exitCode, 0) << result.err;
		return result.out;
	}

	// Changes the value alone and leaves a type companion as it was. setfattr decodes a value
	// starting with 0x as hexadecimal bytes and takes other plain text literally.
	void Setfattr(const std::string& name, const std::string& value)
	{
		auto result = run_process({"setfattr", "-n", "user." + name, "-v", value, fPath});
		ASSERT_EQ(result.exitCode, 0) << result.err;
	}

	// Rewinds first, so the result does not depend on an earlier walk, and leaves the node's walk
	// at its end. The loop must stop with B_ENTRY_NOT_FOUND; another status means the walk broke
	// off. The set makes comparisons independent of the order in which the file system lists
	// names.
	std::set<std::string> Names()
	{
		std::set<std::string> names;
		EXPECT_EQ(fNode.RewindAttrs(), B_OK);
		char name[B_ATTR_NAME_LENGTH];
		status_t status;
		while ((status = fNode.GetNextAttrName(name)) == B_OK)
			names.insert(name);
		EXPECT_EQ(status, B_ENTRY_NOT_FOUND);
		return names;
	}

	// Declared first and so destroyed last, after the node on the file inside it.
	testing_support::TempDir fDir;
	std::string fPath;
	BNode fNode;
};

TEST_F(AttributeTest, TypedValuesReadBackWithTheirTypeAndBytes)
{
	const int32 track = 7;
	// Too large for 32 bits, so a value cut to four bytes would show.
	const int64 big = -1234567890123;
	const double gain = -3.5;
	// Zero bytes at the start and in the middle show that the length counts, not a terminator.
	const char raw[] = {0, 1, 2, 0, (char)0xff};
	struct Case {
		const char* name;
		type_code type;
		std::string bytes;
	};
	// Numbers are stored as their bytes in memory. The strings built from them get an explicit
	// length, since zero bytes would otherwise end them early.
	const Case cases[] = {
		{"Audio:Title", B_STRING_TYPE, "Blue in Green"},
		{"Audio:Track", B_INT32_TYPE, std::string(reinterpret_cast<const char*>(&track), 4)},
		{"Audio:Big", B_INT64_TYPE, std::string(reinterpret_cast<const char*>(&big), 8)},
		{"Audio:Gain", B_DOUBLE_TYPE, std::string(reinterpret_cast<const char*>(&gain), 8)},
		{"BEOS:TYPE", B_MIME_STRING_TYPE, "audio/x-vorbis"},
		{"raw", B_RAW_TYPE, std::string(raw, sizeof(raw))},
		{"empty", B_INT32_TYPE, ""},
	};
	for (const Case& c : cases) {
		// WriteAttr() returns the number of bytes written, so for the empty value 0 means success.
		ASSERT_EQ(fNode.WriteAttr(c.name, c.type, 0, c.bytes.data(), c.bytes.size()),
			ssize_t(c.bytes.size()))
			<< c.name;
	}
	// Read through a second, independent node: nothing is cached.
	BNode other(fPath.c_str());
	for (const Case& c : cases) {
		attr_info info;
		ASSERT_EQ(other.GetAttrInfo(c.name, &info), B_OK) << c.name;
		EXPECT_EQ(info.type, c.type) << c.name;
		EXPECT_EQ(info.size, off_t(c.bytes.size())) << c.name;
		// Four bytes more than needed: the read has to return the size of the value, not of the
		// buffer. The filler is cut off before the comparison.
		std::string back(c.bytes.size() + 4, '?');
		ASSERT_EQ(other.ReadAttr(c.name, c.type, 0, back.data(), back.size()),
			ssize_t(c.bytes.size()))
			<< c.name;
		back.resize(c.bytes.size());
		EXPECT_EQ(back, c.bytes) << c.name;
		// Every value's bytes are the extended attribute's bytes.
		EXPECT_EQ(Getfattr(c.name), c.bytes) << c.name;
	}
	// Exactly the seven names written: the type companions are not listed as attributes.
	EXPECT_EQ(Names(),
		(std::set<std::string>{"Audio:Title", "Audio:Track", "Audio:Big", "Audio:Gain", "BEOS:TYPE",
			"raw", "empty"}));

	// A typed attribute rewritten as a string loses its type.
	ASSERT_EQ(fNode.WriteAttr("Audio:Track", B_STRING_TYPE, 0, "07", 2), 2);
	attr_info info;
	ASSERT_EQ(fNode.GetAttrInfo("Audio:Track", &info), B_OK);
	EXPECT_EQ(info.type, B_STRING_TYPE);
	// The two new bytes replace the old four; nothing of the longer value is left behind them.
	EXPECT_EQ(info.size, 2);
}

TEST_F(AttributeTest, StandardToolsSeeStringsAsText)
{
	// Non-ASCII letters and markup characters have to arrive as the same bytes, without escaping.
	BString title("Só Danço Samba & <more>");
	ASSERT_EQ(fNode.WriteAttrString("Audio:Title", &title), B_OK);
	EXPECT_EQ(Getfattr("Audio:Title"), title.String());
	// Without a pattern getfattr -d lists the attributes in the user namespace, which is what a
	// person would see.
	auto dump = run_process({"getfattr", "-d", fPath});
	EXPECT_NE(dump.out.find("user.Audio:Title="), std::string::npos) << dump.out;
	// The type companions of typed values stay out of the way of string values.
	EXPECT_EQ(dump.out.find("oh.type"), std::string::npos) << dump.out;

	Setfattr("Audio:Artist", "Foo Fighters");
	// Bytes set by a tool without a type read as a string, even binary ones.
	Setfattr("Audio:Track", "0x07000000");
	attr_info info;
	ASSERT_EQ(fNode.GetAttrInfo("Audio:Artist", &info), B_OK);
	EXPECT_EQ(info.type, B_STRING_TYPE);
	// The length of "Foo Fighters" without a terminating zero.
	EXPECT_EQ(info.size, 12);
	BString artist;
	ASSERT_EQ(fNode.ReadAttrString("Audio:Artist", &artist), B_OK);
	EXPECT_STREQ(artist.String(), "Foo Fighters");
	ASSERT_EQ(fNode.GetAttrInfo("Audio:Track", &info), B_OK);
	EXPECT_EQ(info.type, B_STRING_TYPE);
	// The eight hexadecimal digits became four bytes. That is the size of an int32, yet without a
	// companion the type is still string.
	EXPECT_EQ(info.size, 4);
}

TEST_F(AttributeTest, ValueChangedBehindOurBackLosesItsType)
{
	const int32 value = 12;
	ASSERT_EQ(fNode.WriteAttr("Audio:Track", B_INT32_TYPE, 0, &value, 4), 4);
	ASSERT_EQ(Names().count("Audio:Track"), 1u);
	struct Case {
		const char* what;
		const char* newValue;
	};
	// Other bytes of the same size, and of another size.
	const Case cases[] = {{"same size", "0x0d000000"}, {"other size", "13"}};
	// Each round writes the typed value again, so the companion matches before the tool changes
	// the bytes. 0x0d000000 is four bytes like the original, so comparing sizes alone would not
	// notice that the type is out of date.
	for (const Case& c : cases) {
		ASSERT_EQ(fNode.WriteAttr("Audio:Track", B_INT32_TYPE, 0, &value, 4), 4);
		Setfattr("Audio:Track", c.newValue);
		attr_info info;
		ASSERT_EQ(fNode.GetAttrInfo("Audio:Track", &info), B_OK);
		EXPECT_EQ(info.type, B_STRING_TYPE) << c.what;
	}
	// A companion of a name whose value is gone is not an attribute.
	ASSERT_EQ(fNode.WriteAttr("Audio:Track", B_INT32_TYPE, 0, &value, 4), 4);
	// Removes the value directly and leaves its companion alone, unlike RemoveAttr() on the node.
	ASSERT_EQ(removexattr(fPath.c_str(), "user.Audio:Track"), 0);
	EXPECT_EQ(Names().count("Audio:Track"), 0u);
	attr_info info;
	EXPECT_EQ(fNode.GetAttrInfo("Audio:Track", &info), B_ENTRY_NOT_FOUND);
}

TEST_F(AttributeTest, NamesFoundMissingFollowWhatTheNodeWrites)
{
	// The first read lists the names; what the node writes after that is
	// found, what it removes is gone, a type written over a string shows.
	attr_info info;
	// These misses come before the writes on purpose: a node that remembers which names exist has
	// to update that knowledge when it writes.
	ASSERT_EQ(fNode.GetAttrInfo("Audio:Artist", &info), B_ENTRY_NOT_FOUND);
	ASSERT_EQ(fNode.GetAttrInfo("Audio:Track", &info), B_ENTRY_NOT_FOUND);
	BString artist("Low");
	ASSERT_EQ(fNode.WriteAttrString("Audio:Artist", &artist), B_OK);
	const int32 track = 4;
	ASSERT_EQ(fNode.WriteAttr("Audio:Track", B_INT32_TYPE, 0, &track, 4), 4);
	BString read;
	ASSERT_EQ(fNode.ReadAttrString("Audio:Artist", &read), B_OK);
	EXPECT_STREQ(read.String(), "Low");
	ASSERT_EQ(fNode.GetAttrInfo("Audio:Track", &info), B_OK);
	EXPECT_EQ(info.type, B_INT32_TYPE);

	// Written back as a string, the companion is gone: a string again.
	BString text("4");
	ASSERT_EQ(fNode.WriteAttrString("Audio:Track", &text), B_OK);
	ASSERT_EQ(fNode.GetAttrInfo("Audio:Track", &info), B_OK);
	EXPECT_EQ(info.type, B_STRING_TYPE);
	// Going from string back to int32 needs the companion again, although the name itself was
	// there throughout.
	ASSERT_EQ(fNode.WriteAttr("Audio:Track", B_INT32_TYPE, 0, &track, 4), 4);
	ASSERT_EQ(fNode.GetAttrInfo("Audio:Track", &info), B_OK);
	EXPECT_EQ(info.type, B_INT32_TYPE);

	// Removal through the node has to show in the same node at once, just as a write does.
	ASSERT_EQ(fNode.RemoveAttr("Audio:Artist"), B_OK);
	EXPECT_EQ(fNode.GetAttrInfo("Audio:Artist", &info), B_ENTRY_NOT_FOUND);

	// Another process's attribute is seen by the node opened after it, and
	// one it removes is gone at once.
	Setfattr("Audio:Album", "Secret Name");
	Setfattr("Audio:Artist", "Low");
	// Goes past the node, which wrote this name itself a moment ago and still must not report it.
	EXPECT_EQ(removexattr(fPath.c_str(), "user.Audio:Track"), 0);
	EXPECT_EQ(fNode.GetAttrInfo("Audio:Track", &info), B_ENTRY_NOT_FOUND);
	BNode reopened(fPath.c_str());
	ASSERT_EQ(reopened.GetAttrInfo("Audio:Album", &info), B_OK);
	// The length of "Secret Name".
	EXPECT_EQ(info.size, 11);
	EXPECT_EQ(reopened.GetAttrInfo("Audio:Artist", &info), B_OK);
	// Setting the node to the same path again starts afresh, so it also finds the name the tool
	// added.
	ASSERT_EQ(fNode.SetTo(fPath.c_str()), B_OK);
	EXPECT_EQ(fNode.GetAttrInfo("Audio:Album", &info), B_OK);
}

TEST_F(AttributeTest, ShortTypedValueAndSmallBuffers)
{
	// An int32 attribute holding only two bytes: the size tells, a 4-byte read
	// returns what there is.
	const char two[] = {0x05, 0x00};
	ASSERT_EQ(fNode.WriteAttr("Audio:Track", B_INT32_TYPE, 0, two, 2), 2);
	attr_info info;
	ASSERT_EQ(fNode.GetAttrInfo("Audio:Track", &info), B_OK);
	// The declared type is kept even though two bytes are not a whole int32; readers have to check
	// the size.
	EXPECT_EQ(info.type, B_INT32_TYPE);
	EXPECT_EQ(info.size, 2);
	int32 value = -1;
	// Returns 2 rather than an error, so a caller that ignores the count would use a value filled
	// only in part.
	EXPECT_EQ(fNode.ReadAttr("Audio:Track", B_INT32_TYPE, 0, &value, 4), 2);

	// A buffer shorter than the value gets its first bytes; offsets work.
	ASSERT_EQ(fNode.WriteAttr("Audio:Album", B_STRING_TYPE, 0, "Kind of Blue", 12), 12);
	char buffer[4];
	// A buffer that is too small is not an error: the count tells how much was copied, and no
	// terminator is added.
	ASSERT_EQ(fNode.ReadAttr("Audio:Album", B_STRING_TYPE, 0, buffer, 4), 4);
	EXPECT_EQ(std::string(buffer, 4), "Kind");
	// "Blue" starts at offset 8, after the eight bytes of "Kind of ".
	ASSERT_EQ(fNode.ReadAttr("Audio:Album", B_STRING_TYPE, 8, buffer, 4), 4);
	EXPECT_EQ(std::string(buffer, 4), "Blue");
	// Offset 12 is the end of the value and 100 lies far past it; both read nothing, as at the end
	// of a file. Only a negative offset is an error.
	EXPECT_EQ(fNode.ReadAttr("Audio:Album", B_STRING_TYPE, 12, buffer, 4), 0);
	EXPECT_EQ(fNode.ReadAttr("Audio:Album", B_STRING_TYPE, 100, buffer, 4), 0);
	EXPECT_EQ(fNode.ReadAttr("Audio:Album", B_STRING_TYPE, -1, buffer, 4), B_BAD_VALUE);

	// Writing at an offset keeps what is before it and ends the value there.
	ASSERT_EQ(fNode.WriteAttr("Audio:Album", B_STRING_TYPE, 5, "Green", 5), 5);
	// The first five bytes, "Kind ", stay, and "of Blue" is dropped rather than partly
	// overwritten, so ten bytes remain.
	EXPECT_EQ(Getfattr("Audio:Album"), "Kind Green");
	// The attribute does not exist yet, so the three bytes before the offset are filled with
	// zeros.
	ASSERT_EQ(fNode.WriteAttr("padded", B_RAW_TYPE, 3, "x", 1), 1);
	EXPECT_EQ(Getfattr("padded"), std::string("\0\0\0x", 4));
}

TEST_F(AttributeTest, ErrorsComeBackAsStatusCodes)
{
	attr_info info;
	char buffer[8];
	EXPECT_EQ(fNode.GetAttrInfo("missing", &info), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(fNode.ReadAttr("missing", B_STRING_TYPE, 0, buffer, 8), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(fNode.RemoveAttr("missing"), B_ENTRY_NOT_FOUND);
	BString text;
	EXPECT_EQ(fNode.ReadAttrString("missing", &text), B_ENTRY_NOT_FOUND);

	// Unusable arguments are told apart from a missing attribute: a null or empty name, or no
	// place for the result, is B_BAD_VALUE.
	EXPECT_EQ(fNode.GetAttrInfo(nullptr, &info), B_BAD_VALUE);
	EXPECT_EQ(fNode.GetAttrInfo("", &info), B_BAD_VALUE);
	EXPECT_EQ(fNode.GetAttrInfo("x", nullptr), B_BAD_VALUE);
	EXPECT_EQ(fNode.WriteAttr("x", B_STRING_TYPE, 0, nullptr, 3), B_BAD_VALUE);
	// Names under "oh.type." belong to the companions; a caller writing there could forge or break
	// the type of another attribute.
	EXPECT_EQ(fNode.WriteAttr("oh.type.x", B_STRING_TYPE, 0, "a", 1), B_NOT_ALLOWED);
	// One byte over the limit fails, and exactly the limit works. The second write is typed on
	// purpose: its companion's name carries a prefix, so the limit has to leave room for that.
	const std::string tooLong(BNode::kMaxAttrNameLength + 1, 'n');
	EXPECT_EQ(fNode.WriteAttr(tooLong.c_str(), B_STRING_TYPE, 0, "a", 1), B_NAME_TOO_LONG);
	const std::string longest(BNode::kMaxAttrNameLength, 'n');
	const int32 value = 1;
	ASSERT_EQ(fNode.WriteAttr(longest.c_str(), B_INT32_TYPE, 0, &value, 4), 4);
	ASSERT_EQ(fNode.GetAttrInfo(longest.c_str(), &info), B_OK);
	EXPECT_EQ(info.type, B_INT32_TYPE);

	// A node that was never set answers B_NO_INIT, while one set to a missing path keeps the
	// reason for the failure in InitCheck().
	BNode unset;
	EXPECT_EQ(unset.GetAttrInfo("x", &info), B_NO_INIT);
	EXPECT_EQ(unset.WriteAttr("x", B_STRING_TYPE, 0, "a", 1), B_NO_INIT);
	EXPECT_EQ(unset.GetNextAttrName(buffer), B_NO_INIT);
	EXPECT_EQ(BNode((fDir / "missing").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);

	ASSERT_EQ(fNode.WriteAttr("gone", B_INT32_TYPE, 0, &value, 4), 4);
	ASSERT_EQ(fNode.RemoveAttr("gone"), B_OK);
	EXPECT_EQ(fNode.GetAttrInfo("gone", &info), B_ENTRY_NOT_FOUND);
	// The pattern "-" lists names from outside the user namespace too. A companion left behind by
	// RemoveAttr() would contain "gone" and be found.
	auto dump = run_process({"getfattr", "-d", "-m", "-", fPath});
	EXPECT_EQ(dump.out.find("gone"), std::string::npos) << dump.out;
}

TEST_F(AttributeTest, FileSystemWithoutUserAttributes)
{
	// The file opens normally, but procfs stores no user attributes. Typed and string writes must
	// fail alike.
	BNode proc("/proc/self/status");
	ASSERT_EQ(proc.InitCheck(), B_OK);
	const int32 value = 1;
	EXPECT_EQ(proc.WriteAttr("x", B_INT32_TYPE, 0, &value, 4), B_UNSUPPORTED);
	EXPECT_EQ(proc.WriteAttr("x", B_STRING_TYPE, 0, "a", 1), B_UNSUPPORTED);
	attr_info info;
	status_t status = proc.GetAttrInfo("x", &info);
	// Reading may report either that attributes are unsupported or that this one is missing;
	// callers have to accept both.
	EXPECT_TRUE(status == B_UNSUPPORTED || status == B_ENTRY_NOT_FOUND) << status;
	char name[B_ATTR_NAME_LENGTH];
	status = proc.GetNextAttrName(name);
	EXPECT_TRUE(status == B_UNSUPPORTED || status == B_ENTRY_NOT_FOUND) << status;
}

TEST_F(AttributeTest, WalkingNamesIsASnapshotAndRewinds)
{
	const int32 value = 3;
	ASSERT_EQ(fNode.WriteAttr("a", B_INT32_TYPE, 0, &value, 4), 4);
	ASSERT_EQ(fNode.WriteAttr("b", B_STRING_TYPE, 0, "x", 1), 4 - 3);
	char name[B_ATTR_NAME_LENGTH];
	// The first call fixes the list of names, so "c", written in the middle of the walk, does not
	// turn up in it.
	ASSERT_EQ(fNode.GetNextAttrName(name), B_OK);
	ASSERT_EQ(fNode.WriteAttr("c", B_STRING_TYPE, 0, "x", 1), 1);
	// Starts at 1 for the name already fetched; the loop adds the other one.
	int seen = 1;
	while (fNode.GetNextAttrName(name) == B_OK)
		seen++;
	EXPECT_EQ(seen, 2);
	// A finished walk stays finished until it is rewound. Names() does that and therefore sees "c"
	// as well.
	EXPECT_EQ(fNode.GetNextAttrName(name), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(Names(), (std::set<std::string>{"a", "b", "c"}));
	EXPECT_EQ(fNode.GetNextAttrName(nullptr), B_BAD_VALUE);
}

// Largest values: 64 KiB is the host's limit for one extended attribute;
// how much fits is up to the file system.
void check_largest_values(BNode& node, const char* where)
{
	const std::string big(BNode::kMaxAttrSize, 'z');
	// A small neighbour, read again at the end to show that the large and the refused writes left
	// it alone.
	ASSERT_EQ(node.WriteAttr("old", B_STRING_TYPE, 0, "keep", 4), 4) << where;
	ssize_t written = node.WriteAttr("big", B_STRING_TYPE, 0, big.data(), big.size());
	// Either outcome is accepted, since the file system decides how much fits, but the value has
	// to be there whole or not at all.
	if (written == ssize_t(big.size())) {
		std::string back(big.size(), '\0');
		EXPECT_EQ(node.ReadAttr("big", B_STRING_TYPE, 0, back.data(), back.size()),
			ssize_t(big.size()))
			<< where;
		EXPECT_EQ(back, big) << where;
		// A typed value of full size also needs its companion, so the companion must not count
		// against the size of the value.
		const std::string typed(BNode::kMaxAttrSize, '\x01');
		ASSERT_EQ(node.WriteAttr("bigraw", B_RAW_TYPE, 0, typed.data(), typed.size()),
			ssize_t(typed.size()))
			<< where;
		attr_info info;
		ASSERT_EQ(node.GetAttrInfo("bigraw", &info), B_OK);
		EXPECT_EQ(info.type, B_RAW_TYPE) << where;
		EXPECT_EQ(info.size, off_t(typed.size())) << where;
	} else {
		// The file system holds less: a clean error, nothing half-written.
		EXPECT_EQ(written, B_DEVICE_FULL) << where;
		attr_info info;
		EXPECT_EQ(node.GetAttrInfo("big", &info), B_ENTRY_NOT_FOUND) << where;
	}
	// A typed value that does not fit leaves the old value and type alone.
	const int32 value = 5;
	ASSERT_EQ(node.WriteAttr("num", B_INT32_TYPE, 0, &value, 4), 4);
	// One byte over the limit. The extra byte is the string's terminating zero, so reading it is
	// valid.
	ssize_t over = node.WriteAttr("num", B_RAW_TYPE, 0, big.data(), big.size() + 1);
	EXPECT_EQ(over, B_DEVICE_FULL) << where;
	// Neither number is too large alone, but the value would end at 66000, past the 65536 bytes of
	// 64 KiB.
	EXPECT_EQ(node.WriteAttr("num", B_RAW_TYPE, 60000, big.data(), 6000), B_DEVICE_FULL);
	attr_info info;
	ASSERT_EQ(node.GetAttrInfo("num", &info), B_OK);
	EXPECT_EQ(info.type, B_INT32_TYPE) << where;
	EXPECT_EQ(info.size, 4) << where;
	BString old;
	ASSERT_EQ(node.ReadAttrString("old", &old), B_OK);
	EXPECT_STREQ(old.String(), "keep") << where;
}

TEST_F(AttributeTest, LargestValueOnTheTestFileSystem)
{
	check_largest_values(fNode, fPath.c_str());
}

TEST(LargeAttributeTest, SixtyFourKibibytesOnTmpfs)
{
	// tmpfs takes user attributes of the full 64 KiB on current kernels.
	testing_support::TempDir shared("/dev/shm");
	// An empty path means that no directory could be made there.
	if (shared.Path().empty())
		GTEST_SKIP() << "no /dev/shm here";
	const std::string path = shared / "attr";
	std::ofstream(path).close();
	// Tries the system call directly, so a kernel without support skips the test while a fault in
	// BNode still fails it.
	if (setxattr(path.c_str(), "user.probe", "x", 1, 0) != 0)
		GTEST_SKIP() << "/dev/shm has no user attributes on this kernel";
	BNode node(path.c_str());
	ASSERT_EQ(node.InitCheck(), B_OK);
	const std::string big(BNode::kMaxAttrSize, 'z');
	// The shared check accepts a refusal of the full size; here it has to succeed.
	ASSERT_EQ(node.WriteAttr("big", B_STRING_TYPE, 0, big.data(), big.size()), ssize_t(big.size()));
	check_largest_values(node, path.c_str());
}

TEST_F(AttributeTest, DirectoriesAndFilesCarryAttributes)
{
	// A directory is opened as a plain node and takes attributes in the same way as a file.
	BNode dir(fDir.Path().c_str());
	ASSERT_EQ(dir.InitCheck(), B_OK);
	ASSERT_EQ(dir.WriteAttr("note", B_STRING_TYPE, 0, "d", 1), 1);
	attr_info info;
	EXPECT_EQ(dir.GetAttrInfo("note", &info), B_OK);

	// A file opened for writing only still reads its attributes.
	BFile writer(fPath.c_str(), B_WRITE_ONLY);
	ASSERT_EQ(writer.WriteAttr("Audio:Title", B_STRING_TYPE, 0, "t", 1), 1);
	BFile reader(fPath.c_str(), B_READ_ONLY);
	EXPECT_EQ(reader.GetAttrInfo("Audio:Title", &info), B_OK);
	// Equality means the same file behind both nodes, however each was opened, not the same object
	// or descriptor.
	EXPECT_TRUE(BNode(fPath.c_str()) == reader);
	EXPECT_FALSE(dir == reader);
}

TEST_F(AttributeTest, NodeInfoTypeIsTextForTheTools)
{
	// Works through fNode rather than a copy, so what it sets can be read back from that node
	// below.
	BNodeInfo info(&fNode);
	ASSERT_EQ(info.InitCheck(), B_OK);
	char type[B_MIME_TYPE_LENGTH];
	EXPECT_EQ(info.GetType(type), B_ENTRY_NOT_FOUND);
	ASSERT_EQ(info.SetType("application/x-vnd.Be-elfexecutable"), B_OK);
	ASSERT_EQ(info.GetType(type), B_OK);
	EXPECT_STREQ(type, "application/x-vnd.Be-elfexecutable");
	EXPECT_EQ(Getfattr("BEOS:TYPE"), "application/x-vnd.Be-elfexecutable");
	// The type is itself stored as a typed attribute, yet the tool above still reads it as plain
	// text.
	attr_info attr;
	ASSERT_EQ(fNode.GetAttrInfo("BEOS:TYPE", &attr), B_OK);
	EXPECT_EQ(attr.type, B_MIME_STRING_TYPE);
	// A text of B_MIME_TYPE_LENGTH characters leaves no room for the terminating zero in a buffer
	// of that size.
	EXPECT_EQ(info.SetType(std::string(B_MIME_TYPE_LENGTH, 'a').c_str()), B_BAD_VALUE);
	// Setting null removes the attribute, so the next read finds nothing instead of an empty type.
	ASSERT_EQ(info.SetType(nullptr), B_OK);
	EXPECT_EQ(info.GetType(type), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(BNodeInfo(nullptr).InitCheck(), B_BAD_VALUE);
}

} // namespace
