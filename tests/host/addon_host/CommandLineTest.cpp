// The player's command line: options the way people type them (long ones
// with "=VALUE" or a separate value, bundled short ones, in any mix with
// files), and the checks made before anything reaches the running player.

#include "CommandLine.h"

#include "Protocol.h"

#include <support/Errors.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using player::Invocation;
using player::parse_command_line;

// One command line and everything a start must yield from it. The two flags are plain bools side
// by side, live encoder first, so a row with them swapped still compiles.
struct StartCase {
	std::vector<std::string> arguments;
	// Expected after relative paths are joined to the "/cwd" passed to the parser. The join is
	// textual: "./status" becomes "/cwd/./status".
	std::vector<std::string> addOns;
	std::vector<std::string> addOnDirectories;
	std::vector<std::string> files;
	bool liveEncoder;
	bool foreground;
};

// In "-fla /a one.wav" the bundle sets both flags, its last letter takes "/a" as its value, and
// "one.wav" is left as a file. A value may also be attached, as in "-d/dir", a long option
// shortened, as in "--fore", and after "--" even "-f" is a file name.
TEST(CommandLineTest, ReadsStartOptionsInEveryForm)
{
	const std::vector<StartCase> cases = {
		{{"--addon=/a/Songtrail", "song.wav"}, {"/a/Songtrail"}, {}, {"/cwd/song.wav"}, false,
			false},
		{{"--addon", "rel/Songtrail"}, {"/cwd/rel/Songtrail"}, {}, {}, false, false},
		{{"-a", "/a", "-d/dir", "--addon-dir=/other"}, {"/a"}, {"/dir", "/other"}, {}, false,
			false},
		{{"-fl"}, {}, {}, {}, true, true},
		{{"-fla", "/a", "one.wav"}, {"/a"}, {}, {"/cwd/one.wav"}, true, true},
		{{"one.wav", "--foreground", "/two.flac", "--live-encoder"}, {}, {},
			{"/cwd/one.wav", "/two.flac"}, true, true},
		{{"--fore"}, {}, {}, {}, false, true},
		{{"--", "--addon", "-f"}, {}, {}, {"/cwd/--addon", "/cwd/-f"}, false, false},
		{{"-f", "./status"}, {}, {}, {"/cwd/./status"}, false, true},
	};
	for (const StartCase& c : cases) {
		std::string label = testing::PrintToString(c.arguments);
		// A fresh one for each row, so paths and flags from an earlier row cannot satisfy a later
		// one.
		Invocation invocation;
		std::string why;
		ASSERT_EQ(parse_command_line(c.arguments, "/cwd", &invocation, &why), B_OK)
			<< label << ": " << why;
		EXPECT_EQ(invocation.mode, Invocation::kStart) << label;
		EXPECT_EQ(invocation.start.addOns, c.addOns) << label;
		EXPECT_EQ(invocation.start.addOnDirectories, c.addOnDirectories) << label;
		EXPECT_EQ(invocation.start.files, c.files) << label;
		EXPECT_EQ(invocation.start.liveEncoder, c.liveEncoder) << label;
		EXPECT_EQ(invocation.start.foreground, c.foreground) << label;
	}
}

// "--bogus" alone is an error, yet "-fh --bogus" succeeds, so parsing has to end at the "h". A
// file given before "--version" does not turn the result into a start.
TEST(CommandLineTest, HelpAndVersionWinOverWhatFollows)
{
	const std::vector<std::pair<std::vector<std::string>, Invocation::Mode>> cases = {
		{{"--help"}, Invocation::kHelp},
		{{"-fh", "--bogus"}, Invocation::kHelp},
		{{"--version"}, Invocation::kVersion},
		{{"song.wav", "--version"}, Invocation::kVersion},
	};
	for (const auto& [arguments, mode] : cases) {
		Invocation invocation;
		std::string why;
		ASSERT_EQ(parse_command_line(arguments, "/cwd", &invocation, &why), B_OK) << why;
		EXPECT_EQ(invocation.mode, mode) << testing::PrintToString(arguments);
	}
}

TEST(CommandLineTest, RefusesWhatItCannotUseWithAReason)
{
	// Each row pairs arguments with words the reason must contain. For counts, 2147483648 is one
	// past the largest int32, and the twenty-digit number exceeds 64 bits too, so a conversion
	// that wraps would show. "+5" and " 5" are forms that strtol would accept.
	const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
		{{"--bogus"}, "unknown option --bogus"},
		{{"--bogus=1"}, "unknown option --bogus"},
		{{"-fx"}, "unknown option -x"},
		{{"--addon"}, "the option --addon needs a value"},
		{{"-f", "-a"}, "the option -a needs a value"},
		{{"--foreground=yes"}, "unknown option --foreground"},
		{{"next", "now"}, "\"next\" takes no arguments"},
		{{"configure", "x", "novalue"}, "\"novalue\" is not NAME=VALUE"},
		{{"configure", "x", "maxsongs=abc"}, "maxsongs takes a whole number from 0 to 2147483647"},
		{{"configure", "x", "maxsongs="}, "maxsongs takes a whole number"},
		{{"configure", "x", "maxsongs=-1"}, "maxsongs takes a whole number"},
		{{"configure", "x", "maxsongs=+5"}, "maxsongs takes a whole number"},
		{{"configure", "x", "maxsongs=1.5"}, "maxsongs takes a whole number"},
		{{"configure", "x", "maxsongs=2147483648"}, "not \"2147483648\""},
		{{"configure", "x", "maxsongs=99999999999999999999"}, "maxsongs takes a whole number"},
		{{"configure", "x", "destination=/d", "maxsongs= 5"}, "maxsongs takes a whole number"},
	};
	for (const auto& [arguments, words] : cases) {
		std::string label = testing::PrintToString(arguments);
		Invocation invocation;
		std::string why;
		// Not an ASSERT, so one wrongly accepted row does not hide the rows after it.
		EXPECT_EQ(parse_command_line(arguments, "/cwd", &invocation, &why), B_BAD_VALUE) << label;
		EXPECT_NE(why.find(words), std::string::npos) << label << ": " << why;
	}
}

// The count is checked but handed on as typed: "007" must arrive as "maxsongs=007", not as 7.
TEST(CommandLineTest, PassesEveryCountFromZeroToTheLargestInt32)
{
	for (const char* value : {"0", "45", "007", "2147483647"}) {
		Invocation invocation;
		std::string why;
		ASSERT_EQ(parse_command_line({"configure", "qvx-Songtrail",
										 std::string("maxsongs=") + value, "destination=abc",
										 "--cancel"},
					  "/cwd", &invocation, &why),
			B_OK)
			<< value << ": " << why;
		EXPECT_EQ(invocation.mode, Invocation::kCommand);
		EXPECT_EQ(invocation.command.what, player::kCommandConfigure);
		// The first setting is expected here although "destination=abc" follows it.
		EXPECT_EQ(std::string(invocation.command.GetString("value", "")),
			std::string("maxsongs=") + value);
		// The default is false, so a missing "cancel" fails too.
		EXPECT_TRUE(invocation.command.GetBool("cancel", false));
	}
}

} // namespace
