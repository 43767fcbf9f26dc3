// Application resources: the table the macro lays out, finding it in ELF
// files, rejecting damaged bytes, and the ohres tool.

#include <app/Roster.h>
#include <private/app/Resources.h>
#include <private/app/RosterPrivate.h>

#include "ProcessRun.h"
#include "TestSupport.h"
#include "TransportPeerProtocol.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace BPrivate;
using testing_support::run_process;
using testing_support::TempDir;

namespace {

// A file that can't be opened gives an empty vector, not an error, so a caller has to check the
// size before relying on the bytes.
std::vector<uint8> read_file(const char* path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The flags differ from those the peer executable declares (single launch and background), so a
// test that read the wrong table would show it.
constexpr app_resource_values kValues{
	.signature = "application/x-vnd.test",
	.type = "application/x-vnd.Be-elfexecutable",
	.flags = B_EXCLUSIVE_LAUNCH | B_ARGV_ONLY,
	.appVersion = {1, 2, 3, B_FINAL_VERSION, 4, "short", "long"},
};
// The table's size is a template argument, so kValues has to be constexpr: total_size() is
// evaluated first and build() then fills an array of that length at compile time.
constexpr auto kTable = resources_layout::build<resources_layout::total_size(kValues)>(kValues);

} // namespace

TEST(ResourcesTest, ExecutableCarriesItsDeclaredResources)
{
	std::vector<resource_item> items;
	ASSERT_EQ(read_resources(TRANSPORT_PEER_PATH, &items), B_OK);
	ASSERT_EQ(items.size(), 4u);
	// Compared by index, so the order of the items counts as well. String sizes include the
	// terminating zero, and the version resource holds two version_info records, the application's
	// and then the system's.
	const struct {
		type_code type;
		int32 id;
		const char* name;
		size_t size;
	} expected[] = {
		{'MIMS', 1, "BEOS:APP_SIG", strlen(kPeerResourceSignature) + 1},
		{'MIMS', 2, "BEOS:TYPE", strlen("application/x-vnd.Be-elfexecutable") + 1},
		{'APPV', 1, "BEOS:APP_VERSION", 2 * sizeof(version_info)},
		{'APPF', 1, "BEOS:APP_FLAGS", 4},
	};
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(items[i].type, expected[i].type) << i;
		EXPECT_EQ(items[i].id, expected[i].id) << i;
		EXPECT_EQ(items[i].name, expected[i].name) << i;
		EXPECT_EQ(items[i].data.size(), expected[i].size) << i;
	}

	app_resources decoded;
	ASSERT_EQ(decode_app_resources(items, &decoded), B_OK);
	EXPECT_EQ(decoded.signature, kPeerResourceSignature);
	EXPECT_EQ(decoded.type, "application/x-vnd.Be-elfexecutable");
	EXPECT_TRUE(decoded.hasFlags);
	EXPECT_EQ(decoded.flags, uint32(B_SINGLE_LAUNCH | B_BACKGROUND_APP));
	const version_info& app = decoded.versions[B_APP_VERSION_KIND];
	EXPECT_EQ(app.major, 2u);
	EXPECT_EQ(app.middle, 1u);
	EXPECT_EQ(app.minor, 3u);
	EXPECT_EQ(app.variety, uint32(B_BETA_VERSION));
	EXPECT_EQ(app.internal, 7u);
	EXPECT_STREQ(app.short_info, "peer");
	EXPECT_STREQ(app.long_info, "Test peer of the transport tests.");
	// The system half of the version resource is present but holds nothing: one sum covers its
	// five numbers.
	const version_info& system = decoded.versions[B_SYSTEM_VERSION_KIND];
	EXPECT_EQ(system.major + system.middle + system.minor + system.variety + system.internal, 0u);
	EXPECT_STREQ(system.short_info, "");
}

TEST(ResourcesTest, FilesWithoutResourcesOrNotElf)
{
	std::vector<resource_item> items;
	// The test program is itself an ELF file without resources. It gives the same status as a path
	// that does not exist, so a caller can't tell the two apart by the status.
	EXPECT_EQ(read_resources("/proc/self/exe", &items), B_ENTRY_NOT_FOUND);
	TempDir temp;
	// The temporary stream is destroyed at the end of the statement, which flushes and closes the
	// file before it is read below.
	std::ofstream(temp / "text") << "plain text, not an executable at all";
	EXPECT_EQ(read_resources((temp / "text").c_str(), &items), B_NOT_AN_EXECUTABLE);
	EXPECT_EQ(read_resources((temp / "missing").c_str(), &items), B_ENTRY_NOT_FOUND);
	// Too short to be mapped and read as one, or no regular file at all.
	std::ofstream(temp / "empty");
	// Split in two because a hex escape takes every hex digit after it: written as one literal,
	// the E would become part of the escape. The file holds the four magic bytes and no header
	// behind them.
	std::ofstream(temp / "short") << "\x7f"
									 "ELF";
	EXPECT_EQ(read_resources((temp / "empty").c_str(), &items), B_NOT_AN_EXECUTABLE);
	EXPECT_EQ(read_resources((temp / "short").c_str(), &items), B_NOT_AN_EXECUTABLE);
	EXPECT_EQ(read_resources("/dev/null", &items), B_NOT_AN_EXECUTABLE);
	EXPECT_EQ(read_resources(temp.Path().c_str(), &items), B_IS_A_DIRECTORY);
	app_resources own;
	// Relies on no table having been noted in this process. Even on failure the flags hold their
	// default, multiple launch.
	EXPECT_NE(read_own_app_resources(&own), B_OK);
	EXPECT_EQ(own.flags, uint32(B_MULTIPLE_LAUNCH));
}

// Run in a fresh process: the tables a process has noted stay noted.
TEST(ResourcesTest, OwnResourcesComeFromTheMainProgramsTableInMemory)
{
	// This style runs the test binary anew for the child instead of only forking. The exit code
	// names the step that failed, 1 to 3, and 0 is reached only after all of them.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			// A table outside the main program, as an add-on's would be.
			constexpr app_resource_values otherValues{.signature = "application/x-vnd.other"};
			constexpr auto other =
				resources_layout::build<resources_layout::total_size(otherValues)>(otherValues);
			std::vector<uint8> elsewhere(other.begin(), other.end());
			note_app_resources(elsewhere.data(), elsewhere.size());
			app_resources own;
			if (read_own_app_resources(&own) != B_ENTRY_NOT_FOUND)
				_exit(1);
			note_app_resources(kTable.data(), kTable.size());
			if (read_own_app_resources(&own) != B_OK || own.signature != "application/x-vnd.test"
				|| own.flags != uint32(B_EXCLUSIVE_LAUNCH | B_ARGV_ONLY))
				_exit(2);
			// Declared twice, as a section holding two tables would be.
			note_app_resources(kTable.data(), kTable.size());
			if (read_own_app_resources(&own) != B_BAD_DATA)
				_exit(3);
			_exit(0);
		},
		::testing::ExitedWithCode(0), "");
}

TEST(ResourcesTest, DamagedTablesAreRejected)
{
	std::vector<resource_item> items;
	ASSERT_EQ(parse_resource_table(kTable.data(), kTable.size(), &items), B_OK);
	app_resources decoded;
	ASSERT_EQ(decode_app_resources(items, &decoded), B_OK);
	EXPECT_EQ(decoded.flags, uint32(B_EXCLUSIVE_LAUNCH | B_ARGV_ONLY));
	EXPECT_STREQ(decoded.versions[0].long_info, "long");

	// Every proper prefix has to fail, the empty one included.
	for (size_t size = 0; size < kTable.size(); size++)
		EXPECT_EQ(parse_resource_table(kTable.data(), size, &items), B_BAD_DATA) << size;

	// Offsets and lengths pointing outside, names without their end, a
	// table declared twice.
	const size_t firstEntry = resources_layout::kHeaderSize;
	const size_t damages[] = {firstEntry + 8, firstEntry + 12, firstEntry + 16, firstEntry + 20, 8};
	for (size_t at : damages) {
		std::vector<uint8> bytes(kTable.begin(), kTable.end());
		// Byte 3 is the highest of a little-endian 32-bit number, so a field holding 5 becomes
		// 0x7f000005, far beyond the table. Each round starts from a new copy, so just one field
		// is damaged at a time.
		bytes[at + 3] = 0x7f;
		EXPECT_EQ(parse_resource_table(bytes.data(), bytes.size(), &items), B_BAD_DATA) << at;
	}
	std::vector<uint8> twice(kTable.begin(), kTable.end());
	twice.insert(twice.end(), kTable.begin(), kTable.end());
	EXPECT_EQ(parse_resource_table(twice.data(), twice.size(), &items), B_BAD_DATA);
	std::vector<uint8> padded(kTable.begin(), kTable.end());
	// Zero bytes after the table are accepted, unlike the second table above: extra length alone
	// is no damage.
	padded.resize(padded.size() + 16, 0);
	EXPECT_EQ(parse_resource_table(padded.data(), padded.size(), &items), B_OK);
}

TEST(ResourcesTest, TruncatedElfFilesNeverReadOutside)
{
	std::vector<uint8> file = read_file(TRANSPORT_PEER_PATH);
	// Also catches a file that could not be read. With more than 4096 bytes the loop below makes
	// at least 43 cuts, and its odd step varies their alignment.
	ASSERT_GT(file.size(), 4096u);
	const uint8* section;
	size_t size;
	ASSERT_EQ(find_resource_section(file.data(), file.size(), &section, &size), B_OK);
	// Every cut: the section is found only if the file still holds it whole.
	for (size_t cut = 0; cut < file.size(); cut += 97) {
		// A copy of exactly the cut length, not a shorter size passed with the whole file, so that
		// a read past the end leaves the allocation and a memory checker can notice it.
		std::vector<uint8> part(file.begin(), file.begin() + cut);
		status_t status = find_resource_section(part.data(), part.size(), &section, &size);
		if (status == B_OK) {
			// The section points into the buffer it was found in, so both ends are checked while
			// this round's copy is still alive.
			EXPECT_LE(section + size, part.data() + part.size());
			EXPECT_GE(section, part.data());
		} else {
			EXPECT_TRUE(status == B_BAD_DATA || status == B_NOT_AN_EXECUTABLE
				|| status == B_ENTRY_NOT_FOUND)
				<< cut;
		}
	}
}

TEST(ResourcesTest, ToolListsRegistersAndFails)
{
	auto listed = run_process({OHRES_PATH, TRANSPORT_PEER_PATH});
	EXPECT_EQ(listed.exitCode, 0) << listed.err;
	for (const char* expected : {kPeerResourceSignature, "'APPF'   1 BEOS:APP_FLAGS",
			 "0x00000004 (single launch, background)", "app: 2.1.3 beta/7 \"peer\"",
			 "application/x-vnd.Be-elfexecutable"})
		EXPECT_NE(listed.out.find(expected), std::string::npos) << expected << "\n" << listed.out;

	TempDir temp;
	std::ofstream(temp / "text") << "not ELF";
	auto notElf = run_process({OHRES_PATH, temp / "text"});
	// The tool exits with 1 when the file is unsuitable and with 2, further down, when the command
	// line is wrong.
	EXPECT_EQ(notElf.exitCode, 1);
	EXPECT_NE(notElf.err.find("not an ELF file"), std::string::npos) << notElf.err;
	// The tool serves as its own example of an ELF file without resources.
	auto none = run_process({OHRES_PATH, OHRES_PATH});
	EXPECT_EQ(none.exitCode, 1);
	EXPECT_NE(none.err.find("carries no application resources"), std::string::npos) << none.err;

	// A successful check prints nothing, so scripts can go by the exit code alone.
	EXPECT_EQ(run_process({OHRES_PATH, "--check", TRANSPORT_PEER_PATH}).out, "");
	EXPECT_EQ(run_process({OHRES_PATH, "--check", TRANSPORT_PEER_PATH}).exitCode, 0);
	EXPECT_EQ(run_process({OHRES_PATH, "--check", OHRES_PATH}).exitCode, 1);
	EXPECT_EQ(run_process({OHRES_PATH}).exitCode, 2);
	EXPECT_EQ(run_process({OHRES_PATH, "--bogus", TRANSPORT_PEER_PATH}).exitCode, 2);
	auto help = run_process({OHRES_PATH, "--help"});
	EXPECT_EQ(help.exitCode, 0);
	EXPECT_NE(help.out.find("usage: ohres"), std::string::npos);

	auto registered = run_process({OHRES_PATH, "--register", TRANSPORT_PEER_PATH});
	EXPECT_EQ(registered.exitCode, 0) << registered.err;
	std::string executable;
	// Asked for in other letter cases than a signature is usually written in, so the look-up has
	// to ignore case.
	ASSERT_EQ(registry_get("APPLICATION/x-vnd.overhear-test.PEER", &executable), B_OK);
	char resolved[4096];
	// The registry holds the resolved path, so the expected one goes through realpath too.
	// Comparing with the path as given would fail wherever it contains a symbolic link.
	ASSERT_NE(realpath(TRANSPORT_PEER_PATH, resolved), nullptr);
	EXPECT_EQ(executable, resolved);
}
