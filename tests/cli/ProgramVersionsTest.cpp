// The version each program prints for --version against the one its
// application resources carry, read from the file as ohres reads it.

#include "ProcessRun.h"

#include <private/app/Resources.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::ProcessResult;
using testing_support::run_program;

std::string version_text(const version_info& version)
{
	return std::to_string(version.major) + "." + std::to_string(version.middle) + "."
		+ std::to_string(version.minor);
}

// Programs of this project alone: their resources name the project's version.
TEST(ProgramVersions, OurOwnProgramsCarryTheVersionTheyPrint)
{
	struct Program {
		const char* name;
		const char* path;
	};
	const Program programs[] = {
		{"SoundPlay", SOUNDPLAY_PATH},
		{"overhear-follow", OVERHEAR_FOLLOW_PATH},
		{"overhear-page", OVERHEAR_PAGE_PATH},
		{"overhear-listens", OVERHEAR_LISTENS_PATH},
	};
	for (const Program& program : programs) {
		SCOPED_TRACE(program.name);
		std::vector<BPrivate::resource_item> items;
		ASSERT_EQ(BPrivate::read_resources(program.path, &items), B_OK);
		BPrivate::app_resources resources;
		ASSERT_EQ(BPrivate::decode_app_resources(items, &resources), B_OK);
		ASSERT_TRUE(resources.hasVersion);
		const version_info& own = resources.versions[B_APP_VERSION_KIND];
		EXPECT_EQ(version_text(own), OVERHEAR_VERSION);
		EXPECT_EQ(own.variety, static_cast<uint32>(B_FINAL_VERSION));
		EXPECT_EQ(std::string(own.short_info), std::string(program.name) + " " OVERHEAR_VERSION);

		ProcessResult printed = run_program(program.path, {"--version"});
		EXPECT_EQ(printed.exitCode, 0) << printed.err;
		EXPECT_EQ(printed.out, std::string(program.name) + " (Overhear) " + version_text(own) + "\n");
	}
}

} // namespace
