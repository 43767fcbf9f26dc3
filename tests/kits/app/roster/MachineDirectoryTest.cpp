// The machine directory: where it is, that it is made private, and that a
// directory others could tamper with is refused.

#include <private/app/MachineDirectory.h>
#include <private/app/RosterPrivate.h>
#include <private/app/Team.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace BPrivate;
using testing_support::TempDir;

namespace {

// Points the machine directory elsewhere for one test.
class MachineDirectoryTest : public testing::Test {
protected:
	void SetUp() override
	{
		// The variable must already be set when the tests run; only XDG_RUNTIME_DIR may be
		// missing, so only that one is tested for null.
		fSavedMachine = getenv(kMachineDirectoryVariable);
		if (const char* runtime = getenv("XDG_RUNTIME_DIR"))
			fSavedRuntime = runtime;
	}

	// Runs after a failed ASSERT too, so no test leaves its directory to the next. An empty saved
	// runtime directory stands for "was not set" and is unset again.
	void TearDown() override
	{
		setenv(kMachineDirectoryVariable, fSavedMachine.c_str(), 1);
		if (fSavedRuntime.empty())
			unsetenv("XDG_RUNTIME_DIR");
		else
			setenv("XDG_RUNTIME_DIR", fSavedRuntime.c_str(), 1);
	}

	// Permission bits without the file type: a directory with st_mode 040700 gives 0700. lstat
	// makes a symbolic link answer for itself, not for its target.
	static mode_t ModeOf(const std::string& path)
	{
		struct stat info;
		EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
		return info.st_mode & 07777;
	}

	// Every test gets its own fixture object and so its own temporary directory.
	TempDir fTemp;
	std::string fSavedMachine;
	std::string fSavedRuntime;
};

} // namespace

TEST_F(MachineDirectoryTest, MissingDirectoryIsMadePrivate)
{
	// Neither "a" nor "a/b" exists yet, so the missing parents have to be made as well.
	std::string wanted = fTemp / "a/b/machine";
	setenv(kMachineDirectoryVariable, wanted.c_str(), 1);
	std::string path;
	ASSERT_EQ(machine_directory(&path), B_OK) << machine_directory_error();
	EXPECT_EQ(path, wanted);
	EXPECT_EQ(ModeOf(wanted), 0700u);
	// After a success the error text is empty, not that of some earlier refusal.
	EXPECT_STREQ(machine_directory_error(), "");

	std::string teams;
	ASSERT_EQ(machine_subdirectory(kTeamsDirectory, &teams), B_OK);
	EXPECT_EQ(teams, wanted + "/teams");
	EXPECT_EQ(ModeOf(teams), 0700u);
}

TEST_F(MachineDirectoryTest, RuntimeDirectoryIsTheDefault)
{
	// The runtime directory counts only while the variable is unset, and "overhear" is appended to
	// it rather than using it directly.
	unsetenv(kMachineDirectoryVariable);
	setenv("XDG_RUNTIME_DIR", fTemp.Path().c_str(), 1);
	std::string path;
	ASSERT_EQ(machine_directory(&path), B_OK) << machine_directory_error();
	EXPECT_EQ(path, fTemp / "overhear");
	EXPECT_EQ(ModeOf(path), 0700u);
}

TEST_F(MachineDirectoryTest, UnsafeDirectoriesAreRefused)
{
	std::string good = fTemp / "good";
	ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
	std::string link = fTemp / "link";
	// The target is a private directory that would pass by itself, so the refusal can only come
	// from the link.
	ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
	std::string open = fTemp / "open";
	ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
	// The mode given to mkdir is reduced by the umask: under 077, asking for 0755 would give 0700.
	// chmod sets it exactly.
	ASSERT_EQ(chmod(open.c_str(), 0755), 0);
	std::string file = fTemp / "file";
	// The local string named open hides the function, hence the leading colons.
	close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));

	struct Case {
		std::string path;
		status_t status;
		const char* reason;
	};
	const Case cases[] = {
		{link, B_PERMISSION_DENIED, "symbolic link"},
		{open, B_PERMISSION_DENIED, "open to other users"},
		{file, B_NOT_A_DIRECTORY, "not a directory"},
		{"relative/path", B_BAD_VALUE, "absolute"},
	};
	for (const Case& test : cases) {
		setenv(kMachineDirectoryVariable, test.path.c_str(), 1);
		std::string path;
		EXPECT_EQ(machine_directory(&path), test.status) << test.path;
		// The text is checked as well, because the link and the open directory share one status
		// and only the reason tells them apart.
		EXPECT_NE(std::string(machine_directory_error()).find(test.reason), std::string::npos)
			<< machine_directory_error();
		// A subdirectory must not be handed out below a refused machine directory.
		EXPECT_NE(machine_subdirectory(kRosterDirectory, &path), B_OK) << test.path;
	}
	// The open directory was refused, not repaired behind the user's back.
	EXPECT_EQ(ModeOf(open), 0755u);
}

TEST_F(MachineDirectoryTest, DirectoryOfAnotherUserIsRefused)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to give a directory to another user";
	std::string foreign = fTemp / "foreign";
	ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
	// The mode stays 0700, so the owner is the only thing wrong with this directory.
	ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
	setenv(kMachineDirectoryVariable, foreign.c_str(), 1);
	std::string path;
	EXPECT_EQ(machine_directory(&path), B_PERMISSION_DENIED);
	EXPECT_NE(std::string(machine_directory_error()).find("belongs to user 65534"),
		std::string::npos)
		<< machine_directory_error();
}

TEST_F(MachineDirectoryTest, RefusalIsNotRemembered)
{
	std::string open = fTemp / "open";
	ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
	// Access for the group alone is enough to be refused.
	ASSERT_EQ(chmod(open.c_str(), 0750), 0);
	setenv(kMachineDirectoryVariable, open.c_str(), 1);
	std::string path;
	// Refused at the first check and at every later one.
	for (int attempt = 0; attempt < 2; attempt++) {
		EXPECT_EQ(machine_subdirectory(kRosterDirectory, &path), B_PERMISSION_DENIED) << attempt;
		EXPECT_NE(std::string(machine_directory_error()).find("open to other users"),
			std::string::npos)
			<< machine_directory_error();
	}
	// The path stays the same and only the mode changes, so a remembered refusal would show in the
	// next call.
	ASSERT_EQ(chmod(open.c_str(), 0700), 0);
	EXPECT_EQ(machine_subdirectory(kRosterDirectory, &path), B_OK) << machine_directory_error();
	EXPECT_EQ(path, open + "/roster");
}

TEST_F(MachineDirectoryTest, RemovedDirectoryIsMadeAgainOnNextUse)
{
	std::string machine = fTemp / "machine";
	setenv(kMachineDirectoryVariable, machine.c_str(), 1);
	std::string roster;
	// Makes and checks the directory, and the roster is read once, so that anything remembered
	// from here is out of date after the removal.
	ASSERT_EQ(machine_subdirectory(kRosterDirectory, &roster), B_OK) << machine_directory_error();
	std::vector<roster_entry> entries;
	ASSERT_EQ(roster_entries(&entries), B_OK);

	std::filesystem::remove_all(machine);
	roster_entry found;
	// The look-up reports a missing entry, not a missing directory: both levels were made again,
	// and private, on the way.
	EXPECT_EQ(roster_find("application/x-vnd.overhear-test.absent", -1, &found), B_NAME_NOT_FOUND);
	EXPECT_EQ(ModeOf(machine), 0700u);
	EXPECT_EQ(ModeOf(roster), 0700u);

	// Registering into a removed directory makes it again too.
	std::filesystem::remove_all(machine);
	roster_entry own;
	own.signature = "application/x-vnd.overhear-test.made-again";
	own.team = current_team();
	own.incarnation = current_incarnation();
	ASSERT_EQ(roster_register(own, true, nullptr), B_OK);
	ASSERT_EQ(roster_find(own.signature.c_str(), -1, &found), B_OK);
	EXPECT_EQ(found.team, own.team);
	// Takes no entry, as it removes this process's own; the look-up after it must miss again.
	roster_unregister();
	EXPECT_EQ(roster_find(own.signature.c_str(), -1, &found), B_NAME_NOT_FOUND);
}

TEST_F(MachineDirectoryTest, DirectoryMadeAgainByOthersIsCheckedAgain)
{
	std::string machine = fTemp / "machine";
	setenv(kMachineDirectoryVariable, machine.c_str(), 1);
	std::string roster;
	// A first check that passes: the replacement below has the same path, so relying on this
	// result would accept it.
	ASSERT_EQ(machine_subdirectory(kRosterDirectory, &roster), B_OK) << machine_directory_error();

	// Somebody removes it and puts an open one in its place.
	std::filesystem::remove_all(machine);
	ASSERT_EQ(mkdir(machine.c_str(), 0700), 0);
	ASSERT_EQ(chmod(machine.c_str(), 0777), 0);
	roster_entry found;
	EXPECT_EQ(roster_find("application/x-vnd.overhear-test.absent", -1, &found),
		B_PERMISSION_DENIED);
	EXPECT_NE(std::string(machine_directory_error()).find("open to other users"), std::string::npos)
		<< machine_directory_error();
	// A refused directory is left as found: its mode is unchanged and no roster directory was made
	// in it.
	EXPECT_EQ(ModeOf(machine), 0777u);
	EXPECT_NE(access(roster.c_str(), F_OK), 0);
}
