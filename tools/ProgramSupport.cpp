// Program plumbing shared by the tools; see ProgramSupport.h.

#include "ProgramSupport.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <utility>

namespace tools {

// Gives command line tools shared handling of help, version, errors and exit codes, built around a
// program name, usage text and hint fixed at construction. Errors go to stderr with the name in
// front, help and version text to stdout. A caller hands its result to FinishOutput() last, so
// that a failed flush turns even a success into a failure.
Program::Program(const char* name, std::string usage, UsageHint hint)
	:
	fName(name),
	fUsage(std::move(usage)),
	fHint(hint)
{
}

void Program::PrintUsage(FILE* to) const
{
	fputs(fUsage.c_str(), to);
}

int Program::ShowHelp() const
{
	PrintUsage(stdout);
	return kExitOk;
}

int Program::ShowVersion() const
{
	printf("%s (Overhear) %s\n", fName, OVERHEAR_VERSION);
	return kExitOk;
}

void Program::Error(const char* format, ...) const
{
	va_list args;
	va_start(args, format);
	fprintf(stderr, "%s: ", fName);
	vfprintf(stderr, format, args);
	fputc('\n', stderr);
	va_end(args);
}

int Program::UsageError(const char* format, ...) const
{
	va_list args;
	va_start(args, format);
	fprintf(stderr, "%s: ", fName);
	vfprintf(stderr, format, args);
	fputc('\n', stderr);
	va_end(args);
	switch (fHint) {
		case UsageHint::kTryHelp:
			fprintf(stderr, "Try '%s --help'.\n", fName);
			break;
		case UsageHint::kTryHelpForMore:
			fprintf(stderr, "Try '%s --help' for more information.\n", fName);
			break;
		case UsageHint::kFullUsage:
			PrintUsage(stderr);
			break;
	}
	return kExitUsage;
}

int Program::FinishOutput(int result) const
{
	if (fflush(stdout) != 0) {
		Error("cannot write output: %s", strerror(errno));
		return kExitFailed;
	}
	return result;
}

// Saves argv[optind] before getopt_long() moves optind on, so that the caller's error message can
// quote the element as typed; it is null once the arguments have run out.
int NextOption(int argc, char** argv, const char* shortOptions, const option* longOptions,
	const char** element)
{
	// The tools word their own errors.
	opterr = 0;
	*element = optind < argc ? argv[optind] : nullptr;
	return getopt_long(argc, argv, shortOptions, longOptions, nullptr);
}

} // namespace tools
