#pragma once

// The plumbing every command-line program of ours shares: its name, its help and version
// texts, the error lines it writes on standard error and the exit codes that go
// with them, and the reading of options with getopt_long.
// Thread rule: one thread of a process at a time; getopt_long's state is global.

#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// The exit statuses each tool's help text promises.
enum ExitCode : int {
	kExitOk = 0,
	kExitFailed = 1,
	kExitUsage = 2,
};

// getopt_long's value for --version, which has no short form.
constexpr int kVersionOption = 0x100;

class Program {
public:
	// What a usage error adds after its line: a pointer to --help, or the
	// whole usage text. The tools keep the wording they always had.
	enum class UsageHint {
		kTryHelp, // "Try 'NAME --help'."
		kTryHelpForMore, // "Try 'NAME --help' for more information."
		kFullUsage, // the usage text itself
	};

	Program(const char* name, std::string usage, UsageHint hint);

	void PrintUsage(FILE* to) const;
	// The usage on standard output; returns kExitOk.
	int ShowHelp() const;
	// "NAME (Overhear) VERSION" on standard output; returns kExitOk.
	int ShowVersion() const;

	// "NAME: message" on standard error.
	void Error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
	// The error line followed by the hint; returns kExitUsage.
	int UsageError(const char* format, ...) const __attribute__((format(printf, 2, 3)));

	// Reads options and operands in any mix: operands in the order given, and
	// all that follows "--". --help (-h), --version, a rejected option and
	// one without its argument are answered here; each of the tool's own
	// options goes to onOption, with its argument (if it takes one) in optarg. Returns the exit status to end with, or nothing to go on.
	std::optional<int> ReadOptions(int argc, char** argv, const char* shortOptions,
		std::initializer_list<option> longOptions, const std::function<void(int)>& onOption,
		std::vector<const char*>* operands) const;

	// Standard output flushed: a tool whose output could not be written has
	// failed even when every operation succeeded.
	int FinishOutput(int result) const;

private:
	void PrintError(const char* format, va_list args) const;

	const char* fName;
	std::string fUsage;
	UsageHint fHint;
};

// getopt_long's next result, with the command-line element it came from (an
// option, its cluster of short options, or an operand), so that a rejected
// option is named as it was written. shortOptions must begin with '+' or '-':
// getopt_long then never reorders argv, and the element is the one optind
// pointed at before the call.
int next_option(int argc, char** argv, const char* shortOptions, const option* longOptions,
	const char** element);

} // namespace cli
