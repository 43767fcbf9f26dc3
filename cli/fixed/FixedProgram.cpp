// Arguments of the programs that take none; see FixedProgram.h.

#include "FixedProgram.h"

#include <OverhearVersion.h>
#include <ProgramSupport.h>

#include <private/app/Resources.h>

#include <getopt.h>

#include <cstdio>

namespace tools {

namespace {

constexpr int kHelp = 'h';

void print_usage(const FixedProgram& program, FILE* to)
{
	fprintf(to, "Usage: %s [--help | --version]\n", program.name);
}

int refuse(const FixedProgram& program, const char* argument)
{
	fprintf(stderr, "%s: takes no arguments: %s\n", program.name, argument);
	print_usage(program, stderr);
	return kExitUsage;
}

void print_version(const FixedProgram& program)
{
	BPrivate::app_resources resources;
	if (BPrivate::read_own_app_resources(&resources) == B_OK && resources.hasVersion) {
		const version_info& own = resources.versions[B_APP_VERSION_KIND];
		printf("%s %u.%u.%u (Overhear %s)\n", program.name, own.major, own.middle, own.minor,
			OVERHEAR_VERSION);
	} else {
		printf("%s (Overhear) %s\n", program.name, OVERHEAR_VERSION);
	}
}

} // namespace

std::optional<int> answer_arguments(const FixedProgram& program, int argc, char** argv)
{
	if (argc <= 1)
		return std::nullopt;
	// Exactly one argument, and that one --help or --version (getopt_long
	// also takes -h and an unambiguous abbreviation).
	const option options[] = {
		{"help", no_argument, nullptr, kHelp},
		{"version", no_argument, nullptr, kVersionOption},
		{nullptr, 0, nullptr, 0},
	};
	opterr = 0;
	optind = 1;
	int answer = getopt_long(argc, argv, "+h", options, nullptr);
	if (answer != kHelp && answer != kVersionOption)
		return refuse(program, argv[1]);
	// optind moves on only once the whole element is read: "-hx" is refused.
	if (optind != 2 || argc > 2)
		return refuse(program, argv[optind != 2 ? 1 : 2]);
	if (answer == kHelp) {
		print_usage(program, stdout);
		fputs(program.description, stdout);
	} else {
		print_version(program);
	}
	return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

} // namespace tools
