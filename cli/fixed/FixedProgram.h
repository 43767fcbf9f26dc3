// The command line of the programs whose run takes no arguments at all:
// OverhearServer, OverhearClient and the Songtrail add-on run as a program.
// Run bare they do what they always do; given arguments, they answer --help
// and --version and refuse the rest, instead of quietly starting.
// Thread rule: call from main, before any other thread exists (getopt_long's
// state is global).
#pragma once

#include <optional>

namespace tools {

struct FixedProgram {
	const char* name;
	// What --help prints after the usage line.
	const char* description;
};

// Nothing when argc is 1: the program then runs as usual. Otherwise the exit
// status to end with: 0 after --help or --version, 2 (with a usage line on
// standard error) for anything else. --version names the project's version,
// and the one in the program's application resources when it carries them.
std::optional<int> answer_arguments(const FixedProgram& program, int argc, char** argv);

} // namespace tools
