// Every test binary runs in a private directory of its own: the machine
// directory (sockets, roster, clipboards) and the XDG configuration and data
// directories all point below it, so parallel runs never see each other. The
// sound server is one that never answers, so a player a test starts never
// plays through the developer's own; a test of the sound starts its own.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace testing_support {

namespace {

// Names the run directory to a death test's child, which runs this binary
// again in its parent's directory.
constexpr const char* kRunDirectoryVariable = "OVERHEAR_TEST_RUN_DIR";

std::filesystem::path sRunDirectory;
bool sOwnsRunDirectory = false;

bool is_death_test_child(int argc, char** argv)
{
	for (int i = 1; i < argc; i++) {
		if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test"))
			return true;
	}
	return false;
}

// Makes the run directory and points the environment below it.
bool make_run_directory()
{
	std::string pattern =
		(std::filesystem::temp_directory_path() / "overhear-test-XXXXXX").string();
	if (mkdtemp(pattern.data()) == nullptr) {
		perror("mkdtemp");
		return false;
	}
	sRunDirectory = pattern;
	sOwnsRunDirectory = true;
	std::filesystem::create_directories(sRunDirectory / "machine");
	std::filesystem::permissions(sRunDirectory / "machine", std::filesystem::perms::owner_all);
	setenv(kRunDirectoryVariable, sRunDirectory.c_str(), 1);
	setenv("OVERHEAR_MACHINE_DIR", (sRunDirectory / "machine").c_str(), 1);
	setenv("XDG_CONFIG_HOME", (sRunDirectory / "config").c_str(), 1);
	setenv("XDG_DATA_HOME", (sRunDirectory / "data").c_str(), 1);
	setenv("PULSE_SERVER", ("unix:" + (sRunDirectory / "no-sound-server").string()).c_str(), 1);
	return true;
}

} // namespace

const std::filesystem::path& run_directory()
{
	return sRunDirectory;
}

void remove_run_directory()
{
	if (!sOwnsRunDirectory || getenv("OVERHEAR_KEEP_TEST_DIR") != nullptr)
		return;
	std::error_code ignored;
	std::filesystem::remove_all(sRunDirectory, ignored);
}

} // namespace testing_support

int main(int argc, char** argv)
{
	using namespace testing_support;
	const char* inherited = getenv(kRunDirectoryVariable);
	if (is_death_test_child(argc, argv) && inherited != nullptr)
		sRunDirectory = inherited;
	else if (!make_run_directory())
		return 2;

	testing::InitGoogleTest(&argc, argv);
	int result = RUN_ALL_TESTS();
	remove_run_directory();
	return result;
}
