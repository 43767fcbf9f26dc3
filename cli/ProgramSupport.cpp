// Program plumbing shared by the player and the tools; see ProgramSupport.h.

#include "ProgramSupport.h"

#include "PrintableText.h"

#include <OverhearVersion.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace cli {

Program::Program(const char* name, std::string usage, UsageHint hint)
	: fName(name),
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

void Program::PrintError(const char* format, va_list args) const
{
	// Error lines quote outside text (titles, file names, a service's
	// words): nothing in them may steer the terminal.
	va_list measure;
	va_copy(measure, args);
	int length = vsnprintf(nullptr, 0, format, measure);
	va_end(measure);
	std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
	if (length > 0)
		vsnprintf(message.data(), message.size() + 1, format, args);
	fprintf(stderr, "%s: %s\n", fName, printable_text(message).c_str());
}

void Program::Error(const char* format, ...) const
{
	va_list args;
	va_start(args, format);
	PrintError(format, args);
	va_end(args);
}

int Program::UsageError(const char* format, ...) const
{
	va_list args;
	va_start(args, format);
	PrintError(format, args);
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

std::optional<int> Program::ReadOptions(int argc, char** argv, const char* shortOptions,
	std::initializer_list<option> longOptions, const std::function<void(int)>& onOption,
	std::vector<const char*>* operands) const
{
	// A leading '-' hands operands back in place, so argv keeps its order;
	// the ':' tells a missing argument from an unknown option.
	const std::string allShort = std::string("-:h") + shortOptions;
	std::vector<option> allLong(longOptions);
	allLong.push_back({"help", no_argument, nullptr, 'h'});
	allLong.push_back({"version", no_argument, nullptr, kVersionOption});
	allLong.push_back({nullptr, 0, nullptr, 0});
	const char* element;
	int found;
	while ((found = next_option(argc, argv, allShort.c_str(), allLong.data(), &element)) != -1) {
		switch (found) {
			case 1:
				operands->push_back(optarg);
				break;
			case 'h':
				return ShowHelp();
			case kVersionOption:
				return ShowVersion();
			case '?':
				return UsageError("unknown option %s", element);
			case ':':
				return UsageError("option %s needs an argument", element);
			default:
				onOption(found);
				break;
		}
	}
	for (int i = optind; i < argc; i++)
		operands->push_back(argv[i]);
	return std::nullopt;
}

int Program::FinishOutput(int result) const
{
	if (fflush(stdout) != 0) {
		Error("cannot write output: %s", strerror(errno));
		return kExitFailed;
	}
	return result;
}

int next_option(int argc, char** argv, const char* shortOptions, const option* longOptions,
	const char** element)
{
	// The tools word their own errors.
	opterr = 0;
	// optind 0 asks getopt_long to start afresh, at argv[1].
	int next = optind == 0 ? 1 : optind;
	*element = next < argc ? argv[next] : nullptr;
	return getopt_long(argc, argv, shortOptions, longOptions, nullptr);
}

} // namespace cli
