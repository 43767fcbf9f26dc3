// The machine directory: where it is, that it is made private, and that a
// directory others could tamper with is refused.

#include <private/app/MachineDirectory.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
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
		// The environment belongs to the whole process, so both variables are saved here and put
		// back in TearDown; otherwise the next test would inherit this one's paths.
		fSavedMachine = getenv(kMachineDirectoryVariable);
		// XDG_RUNTIME_DIR may be unset, and a std::string cannot be assigned from a null pointer.
		// The saved string then stays empty, which TearDown takes as the sign to unset the
		// variable again.
		if (const char* runtime = getenv("XDG_RUNTIME_DIR"))
			fSavedRuntime = runtime;
	}

	void TearDown() override
	{
		setenv(kMachineDirectoryVariable, fSavedMachine.c_str(), 1);
		if (fSavedRuntime.empty())
			unsetenv("XDG_RUNTIME_DIR");
		else
			setenv("XDG_RUNTIME_DIR", fSavedRuntime.c_str(), 1);
	}

	static mode_t ModeOf(const std::string& path)
	{
		// lstat reports a symbolic link itself, not its target. The mask drops the file type but
		// keeps the setuid, setgid and sticky bits, so a stray one also fails the comparison with
		// 0700.
		struct stat info;
		EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
		return info.st_mode & 07777;
	}

	TempDir fTemp;
	std::string fSavedMachine;
	std::string fSavedRuntime;
};

} // namespace

TEST_F(MachineDirectoryTest, MissingDirectoryIsMadePrivate)
{
	// The parents "a" and "a/b" are not made here, so machine_directory has to create the whole
	// chain.
	std::string wanted = fTemp / "a/b/machine";
	setenv(kMachineDirectoryVariable, wanted.c_str(), 1);
	std::string path;
	ASSERT_EQ(machine_directory(&path), B_OK) << machine_directory_error();
	EXPECT_EQ(path, wanted);
	EXPECT_EQ(ModeOf(wanted), 0700u);
	EXPECT_STREQ(machine_directory_error(), "");

	std::string teams;
	ASSERT_EQ(machine_subdirectory(kTeamsDirectory, &teams), B_OK);
	EXPECT_EQ(teams, wanted + "/teams");
	EXPECT_EQ(ModeOf(teams), 0700u);
}

TEST_F(MachineDirectoryTest, RuntimeDirectoryIsTheDefault)
{
	// With the override gone, the path has to come from XDG_RUNTIME_DIR, with "overhear" added
	// below it.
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
	// The target is a directory with mode 0700, so the link itself is the only ground for refusal.
	ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
	std::string open = fTemp / "open";
	ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
	// mkdir's mode is cut by the umask: under 077, asking for 0755 would yield 0700 and the case
	// would test nothing. chmod sets the bits exactly.
	ASSERT_EQ(chmod(open.c_str(), 0755), 0);
	std::string file = fTemp / "file";
	// The string named open hides the function, hence the "::". Only the file's existence matters,
	// so it is closed at once.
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
		EXPECT_NE(std::string(machine_directory_error()).find(test.reason), std::string::npos)
			<< machine_directory_error();
		// A refused machine directory must not yield subdirectories either.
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
	// Mode 0700 is acceptable in itself, which leaves the owner as the only reason to refuse.
	ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
	setenv(kMachineDirectoryVariable, foreign.c_str(), 1);
	std::string path;
	EXPECT_EQ(machine_directory(&path), B_PERMISSION_DENIED);
	EXPECT_NE(std::string(machine_directory_error()).find("belongs to user 65534"), std::string::npos)
		<< machine_directory_error();
}
