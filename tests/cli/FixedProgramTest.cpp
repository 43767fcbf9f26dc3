// OverhearServer, OverhearClient and the Songtrail add-on run as programs
// with arguments: --help and --version are answered, anything else is
// refused with status 2, and none of them starts its usual work (a server
// that started would outlive the time limit).

#include "ProcessRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ProcessResult;
using testing_support::RunProgram;

TEST(FixedProgram, AnswersHelpAndVersionAndRefusesTheRest)
{
	struct Program {
		std::string name;
		const char* path;
	};
	const Program programs[] = {
		{"OverhearServer", OVERHEAR_SERVER_PATH},
		{"OverhearClient", OVERHEAR_CLIENT_PATH},
		{"Songtrail", SONGTRAIL_ADDON_PATH},
	};
	enum Answer { kHelp, kVersion, kRefused };
	struct Case {
		std::vector<std::string> arguments;
		Answer answer;
		const char* named; // the argument a refusal names
	};
	const Case cases[] = {
		{{"--help"}, kHelp, nullptr},
		{{"-h"}, kHelp, nullptr},
		{{"--version"}, kVersion, nullptr},
		{{"--vers"}, kVersion, nullptr},
		{{"--bogus"}, kRefused, "--bogus"},
		{{"-x"}, kRefused, "-x"},
		{{"-hx"}, kRefused, "-hx"},
		{{"data-XML"}, kRefused, "data-XML"},
		{{""}, kRefused, ""},
		{{"--"}, kRefused, "--"},
		{{"--version", "--help"}, kRefused, "--help"},
		{{"--help", "extra"}, kRefused, "extra"},
	};
	for (const Program& program : programs) {
		const std::string usage = "Usage: " + program.name + " [--help | --version]\n";
		for (const Case& c : cases) {
			std::string shown;
			for (const std::string& argument : c.arguments)
				shown += " '" + argument + "'";
			SCOPED_TRACE(program.name + shown);
			ProcessResult result = RunProgram(program.path, c.arguments, 15s);
			ASSERT_FALSE(result.timedOut);
			switch (c.answer) {
				case kHelp:
					EXPECT_EQ(result.exitCode, 0);
					EXPECT_EQ(result.out.substr(0, usage.size()), usage);
					EXPECT_GT(result.out.size(), usage.size()) << "a description follows";
					EXPECT_EQ(result.err, "");
					break;
				case kVersion:
					EXPECT_EQ(result.exitCode, 0);
					EXPECT_EQ(result.out.rfind(program.name + " ", 0), 0u) << result.out;
					EXPECT_NE(result.out.find(OVERHEAR_VERSION), std::string::npos) << result.out;
					EXPECT_EQ(result.err, "");
					break;
				case kRefused:
					EXPECT_EQ(result.exitCode, 2);
					EXPECT_EQ(result.out, "");
					EXPECT_EQ(result.err,
						program.name + ": takes no arguments: " + c.named + "\n" + usage);
					break;
			}
		}
	}
}

} // namespace
