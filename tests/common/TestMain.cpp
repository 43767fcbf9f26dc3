// Every test binary runs in a private directory of its own: the machine
// directory (sockets, roster, clipboards) and the XDG configuration and data
// directories all point below it, so parallel runs never see each other.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace testing_support {

namespace {
std::filesystem::path sRunDirectory;
}

const std::filesystem::path& RunDirectory()
{
	return sRunDirectory;
}

} // namespace testing_support

int main(int argc, char** argv)
{
	std::string pattern = (std::filesystem::temp_directory_path() / "overhear-test-XXXXXX").string();
	if (mkdtemp(pattern.data()) == nullptr) {
		perror("mkdtemp");
		return 2;
	}
	testing_support::sRunDirectory = pattern;
	const auto& run = testing_support::sRunDirectory;
	std::filesystem::create_directories(run / "machine");
	std::filesystem::permissions(run / "machine", std::filesystem::perms::owner_all);
	setenv("OVERHEAR_MACHINE_DIR", (run / "machine").c_str(), 1);
	setenv("XDG_CONFIG_HOME", (run / "config").c_str(), 1);
	setenv("XDG_DATA_HOME", (run / "data").c_str(), 1);

	testing::InitGoogleTest(&argc, argv);
	int result = RUN_ALL_TESTS();

	if (getenv("OVERHEAR_KEEP_TEST_DIR") == nullptr) {
		std::error_code ignored;
		std::filesystem::remove_all(run, ignored);
	}
	return result;
}
