// The ohattr tool, run as a program, and the file type the build sets.

#include <storage/Node.h>
#include <storage/NodeInfo.h>
#include <support/TypeConstants.h>

#include <gtest/gtest.h>

#include "ProcessRun.h"
#include "TaggedSongs.h"
#include "TestSupport.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::ProcessResult;
using testing_support::run_process;

namespace {

// Each test but the last starts the built ohattr program as a child process and judges it by exit
// code, standard output and standard error. ohattr() puts the program's path in front, so callers
// pass only the arguments that follow it. The fixture gives every test its own temporary directory
// and small file, so attributes left by one test cannot reach another. Attributes are also read
// back through BNode or set with setfattr, so tool and kit must agree on names, types and bytes.
// The last test runs no tool: it reads the file type attribute of two built programs.
ProcessResult ohattr(std::vector<std::string> args)
{
	args.insert(args.begin(), OVERHEAR_OHATTR);
	return run_process(args);
}

class OhattrTest : public testing::Test {
protected:
	// These few bytes of text are no real FLAC data, so a listing of this file holds stored
	// attributes and no values from tags.
	void SetUp() override { std::ofstream(fFile) << "audio"; }

	testing_support::TempDir fDir;
	// fDir has to stay declared above this member: members are initialized in declaration order,
	// and the path is built from fDir.
	std::string fFile = fDir / "song.flac";
};

TEST_F(OhattrTest, AddListGetRemove)
{
	ASSERT_EQ(ohattr({"add", "Audio:Title", "So What", fFile}).exitCode, 0);
	ASSERT_EQ(ohattr({"add", "-t", "int32", "Audio:Track", "-7", fFile}).exitCode, 0);
	// 0x100000000 is 4294967296, one more than 32 bits can hold, so a value cut to 32 bits would
	// be listed as 0.
	ASSERT_EQ(ohattr({"add", "--type", "int64", "big", "0x100000000", fFile}).exitCode, 0);
	ASSERT_EQ(ohattr({"add", "-t", "mime", "BEOS:TYPE", "audio/flac", fFile}).exitCode, 0);

	// What the tool wrote is what the kit reads.
	BNode node(fFile.c_str());
	attr_info info;
	ASSERT_EQ(node.GetAttrInfo("Audio:Track", &info), B_OK);
	EXPECT_EQ(info.type, B_INT32_TYPE);
	int32 track = 0;
	// ReadAttr returns the number of bytes read, so 4 means a whole int32 arrived.
	ASSERT_EQ(node.ReadAttr("Audio:Track", B_INT32_TYPE, 0, &track, 4), 4);
	EXPECT_EQ(track, -7);
	ASSERT_EQ(node.GetAttrInfo("Audio:Title", &info), B_OK);
	EXPECT_EQ(info.type, B_STRING_TYPE);
	// "So What" has 7 characters: the size counts no terminating null.
	EXPECT_EQ(info.size, 7);

	auto list = ohattr({"list", fFile});
	ASSERT_EQ(list.exitCode, 0) << list.err;
	// A line is name, type, size in bytes and value, separated by tabs. Each line is searched for
	// on its own, so this test does not depend on their order.
	for (const char* line : {"Audio:Title\tstring\t7\tSo What\n", "Audio:Track\tint32\t4\t-7\n",
			 "big\tint64\t8\t4294967296\n", "BEOS:TYPE\tmime\t10\taudio/flac\n"})
		EXPECT_NE(list.out.find(line), std::string::npos) << line << " in\n" << list.out;

	auto get = ohattr({"get", "Audio:Track", fFile});
	EXPECT_EQ(get.exitCode, 0);
	EXPECT_EQ(get.out, "-7\n");
	get = ohattr({"get", "Audio:Title", fFile});
	EXPECT_EQ(get.out, "So What\n");

	ASSERT_EQ(ohattr({"remove", "Audio:Track", fFile}).exitCode, 0);
	EXPECT_EQ(node.GetAttrInfo("Audio:Track", &info), B_ENTRY_NOT_FOUND);
	// Removing what is already gone is a failure with exit code 1, and the message has to name the
	// file.
	auto again = ohattr({"remove", "Audio:Track", fFile});
	EXPECT_EQ(again.exitCode, 1);
	EXPECT_NE(again.err.find(fFile), std::string::npos) << again.err;
}

TEST_F(OhattrTest, ListShowsValuesSetByOtherTools)
{
	// The bytes 61 0a 62 are "a", a newline and "b". The listing drops the "user." prefix, counts
	// 3 bytes and writes the newline as backslash and n, so one attribute stays on one line.
	ASSERT_EQ(run_process({"setfattr", "-n", "user.comment", "-v", "0x610a62", fFile}).exitCode, 0);
	auto list = ohattr({"list", fFile});
	ASSERT_EQ(list.exitCode, 0);
	EXPECT_EQ(list.out, "comment\tstring\t3\ta\\nb\n");
}

TEST_F(OhattrTest, ListMarksValuesReadFromTheFilesTags)
{
	std::string song = fDir / "tagged.flac";
	std::string why;
	ASSERT_TRUE(testing_support::write_tagged_song(song, testing_support::TaggedFormat::kFlac, 0.2,
		{"Nina Simone", "Pastel Blues", "Sinnerman", 9}, &why))
		<< why;
	// The stored album differs from the "Pastel Blues" in the tags, which shows that a stored
	// attribute hides the tag of the same name.
	ASSERT_EQ(ohattr({"add", "Audio:Album", "Stored Album", song}).exitCode, 0);

	// The whole output is compared, so order counts too: the stored attribute first, then what the
	// tags add, each marked in a fifth column.
	const std::string expected = "Audio:Album\tstring\t12\tStored Album\n"
								 "Audio:Artist\tstring\t11\tNina Simone\t(from tags)\n"
								 "Audio:Title\tstring\t9\tSinnerman\t(from tags)\n"
								 "Audio:Track\tint32\t4\t9\t(from tags)\n";
	auto list = ohattr({"list", song});
	ASSERT_EQ(list.exitCode, 0) << list.err;
	EXPECT_EQ(list.out, expected);
	// A program reads the name alone.
	EXPECT_EQ(ohattr({"get", "Audio:Title", song}).out, "Sinnerman\n");
	EXPECT_EQ(ohattr({"get", "Audio:Track", song}).out, "9\n");

	// Someone else's read-only file, listed by a user who may not write it.
	testing_support::TempDir shared(std::filesystem::temp_directory_path());
	std::string theirs = shared / "theirs.flac";
	std::filesystem::copy_file(song, theirs);
	// The other user must be able to enter the directory; without this the listing could fail on
	// the path instead of testing the read-only file.
	ASSERT_EQ(chmod(shared.Path().c_str(), 0755), 0);
	ASSERT_EQ(chmod(theirs.c_str(), 0444), 0);
	const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
		"--clear-groups", OVERHEAR_OHATTR};
	std::vector<std::string> version = asNobody;
	version.push_back("--version");
	// Changing the user needs root, and that user must also be able to execute the program where
	// it was built. Running --version tries both without touching the song.
	if (getuid() != 0 || run_process(version).exitCode != 0)
		GTEST_SKIP() << "cannot run ohattr as user 65534 here";
	std::vector<std::string> listTheirs = asNobody;
	listTheirs.insert(listTheirs.end(), {"list", theirs});
	list = run_process(listTheirs);
	ASSERT_EQ(list.exitCode, 0) << list.err;
	// The copy has no stored attribute: all four come from its tags.
	EXPECT_EQ(list.out,
		"Audio:Artist\tstring\t11\tNina Simone\t(from tags)\n"
		"Audio:Album\tstring\t12\tPastel Blues\t(from tags)\n"
		"Audio:Title\tstring\t9\tSinnerman\t(from tags)\n"
		"Audio:Track\tint32\t4\t9\t(from tags)\n");
}

TEST_F(OhattrTest, UsageAndFailuresHaveTheirExitCodes)
{
	auto help = ohattr({"--help"});
	EXPECT_EQ(help.exitCode, 0);
	EXPECT_NE(help.out.find("Usage:"), std::string::npos);

	struct Case {
		std::vector<std::string> args;
		int exitCode;
		const char* message; // part of standard error
	};
	const std::string missing = fDir / "missing";
	// Exit code 2 stands for a command line that is wrong in itself, 1 for a valid command that
	// failed on its file or attribute. 4294967296 is 2 to the power of 32 and so outside int32,
	// while "12abc" fails for the characters after the number.
	const Case cases[] = {
		{{}, 2, "missing command"},
		{{"frobnicate"}, 2, "unknown command"},
		{{"add", "name", fFile}, 2, "needs NAME, VALUE"},
		{{"add", "-t", "float", "n", "1", fFile}, 2, "unknown type 'float'"},
		{{"add", "-t", "int32", "n", "12abc", fFile}, 2, "not an int32"},
		{{"add", "-t", "int32", "n", "4294967296", fFile}, 2, "not an int32"},
		{{"add", "-x", "n", "v", fFile}, 2, "unknown option"},
		{{"get", "n"}, 2, "needs NAME"},
		{{"list"}, 2, "needs at least one FILE"},
		{{"add", "n", "v", missing}, 1, "cannot open"},
		{{"get", "absent", fFile}, 1, "cannot read attribute \"absent\""},
		{{"list", missing}, 1, "missing"},
		{{"add", "n", "v", "/proc/self/status"}, 1, "not supported"},
	};
	for (const Case& c : cases) {
		auto result = ohattr(c.args);
		std::string what = c.args.empty() ? "(none)" : c.args[0];
		EXPECT_EQ(result.exitCode, c.exitCode) << what << ": " << result.err;
		EXPECT_NE(result.err.find(c.message), std::string::npos) << what << ": " << result.err;
		EXPECT_TRUE(result.out.empty()) << what;
	}
	// The same file gave exit code 1 in the table above. With this option it counts as success,
	// but the reason still goes to standard error.
	auto skipped = ohattr({"add", "--skip-unsupported", "n", "v", "/proc/self/status"});
	EXPECT_EQ(skipped.exitCode, 0);
	EXPECT_NE(skipped.err.find("no user attributes"), std::string::npos);
}

TEST(FileTypeTest, BuildSetsTheExecutableType)
{
	for (const char* program : {OVERHEAR_TYPED_PROGRAM, OVERHEAR_OHATTR}) {
		BNode node(program);
		ASSERT_EQ(node.InitCheck(), B_OK) << program;
		BNodeInfo info(&node);
		char type[B_MIME_TYPE_LENGTH];
		ASSERT_EQ(info.GetType(type), B_OK) << program;
		EXPECT_STREQ(type, "application/x-vnd.Be-elfexecutable") << program;
		attr_info attr;
		ASSERT_EQ(node.GetAttrInfo("BEOS:TYPE", &attr), B_OK);
		// GetType gives only the text, so the type code of the attribute is checked separately.
		EXPECT_EQ(attr.type, B_MIME_STRING_TYPE);
	}
}

} // namespace
