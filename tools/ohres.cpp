// ohres: lists the application resources of executables, or records an
// executable in the launch registry.

#include <app/Roster.h>
#include <private/app/Resources.h>
#include <private/app/RosterPrivate.h>

#include "ProgramSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using cli::kExitFailed;
using cli::kExitOk;
using cli::kExitUsage;

// Reads the application resources of each named executable, then lists them, checks them or
// records the file in the launch registry. main() collects the options and files, and read_file()
// loads the raw items and decodes them into one structure. Listing needs both forms: print_item()
// walks the raw items for their order, type and id, but takes the known values from the decoded
// structure. A file that fails gets an error line and sets the exit status, and the loop carries
// on with the next.
const cli::Program sProgram("ohres",
	"usage: ohres FILE...\n"
	"       ohres --check FILE...\n"
	"       ohres --register FILE...\n"
	"\n"
	"Lists the application resources (signature, type, version, flags) that\n"
	"each FILE carries in its \".overhear.rsrc\" section. With --register,\n"
	"records each FILE in the launch registry under the signature it carries,\n"
	"so that the roster can start it by signature. With --check, prints\n"
	"nothing and only tells by its exit status whether each FILE carries\n"
	"sound resources with a signature.\n"
	"\n"
	"Exit status: 0 when every FILE was handled, 1 when one could not be read\n"
	"or carries no resources, 2 for bad usage.\n",
	cli::Program::UsageHint::kFullUsage);

// Takes the code's bytes from the highest down, at shifts 24, 16, 8 and 0, and puts '?' for bytes
// that are not printable ASCII.
std::string type_code_text(type_code code)
{
	std::string text = "'";
	for (int shift = 24; shift >= 0; shift -= 8) {
		char c = static_cast<char>((code >> shift) & 0xff);
		text += (c >= 0x20 && c < 0x7f) ? c : '?';
	}
	return text + "'";
}

const char* variety_name(uint32 variety)
{
	static const char* const kNames[] = {"development", "alpha", "beta", "gamma", "golden master",
		"final"};
	// The limit must match the length of kNames: 5 gives "final", while 6 and above would index
	// past the end. The value comes from the file, so it can be out of range.
	return variety < 6 ? kNames[variety] : "unknown";
}

std::string flags_text(uint32 flags)
{
	std::string text;
	// The launch mode is one value under the mask, so it is compared as a whole; the flags below
	// are separate bits and can add to any mode.
	switch (flags & B_LAUNCH_MASK) {
		case B_SINGLE_LAUNCH:
			text = "single launch";
			break;
		case B_MULTIPLE_LAUNCH:
			text = "multiple launch";
			break;
		case B_EXCLUSIVE_LAUNCH:
			text = "exclusive launch";
			break;
		default:
			text = "launch mode 3";
			break;
	}
	if (flags & B_BACKGROUND_APP)
		text += ", background";
	if (flags & B_ARGV_ONLY)
		text += ", argv only";
	return text;
}

void print_version(const char* label, const version_info& info)
{
	printf("    %s: %u.%u.%u %s/%u \"%s\" \"%s\"\n", label, info.major, info.middle, info.minor,
		variety_name(info.variety), info.internal, info.short_info, info.long_info);
}

// The item's name, not its type code, decides which decoded value is shown. An item with another
// name gets just its data size.
void print_item(const BPrivate::resource_item& item, const BPrivate::app_resources& decoded)
{
	printf("  %s %3d %-18s", type_code_text(item.type).c_str(), item.id, item.name.c_str());
	if (item.name == "BEOS:APP_SIG")
		printf("\"%s\"\n", decoded.signature.c_str());
	else if (item.name == "BEOS:TYPE")
		printf("\"%s\"\n", decoded.type.c_str());
	else if (item.name == "BEOS:APP_FLAGS")
		printf("0x%08x (%s)\n", decoded.flags, flags_text(decoded.flags).c_str());
	else if (item.name == "BEOS:APP_VERSION") {
		// Ends the item's own line first, since the two versions follow on indented lines of their
		// own.
		printf("\n");
		print_version("app", decoded.versions[0]);
		print_version("system", decoded.versions[1]);
	} else
		printf("%zu %s\n", item.data.size(), item.data.size() == 1 ? "byte" : "bytes");
}

// B_OK with the resources of `path`; otherwise the failure, with the words
// for its error line in `why`.
status_t read_file(const char* path, std::vector<BPrivate::resource_item>* items,
	BPrivate::app_resources* decoded, std::string* why)
{
	// Decoding runs only after a successful read, and the chain below words a failure of either
	// step. On success, why is left untouched.
	status_t status = BPrivate::read_resources(path, items);
	if (status == B_OK)
		status = BPrivate::decode_app_resources(*items, decoded);
	if (status == B_ENTRY_NOT_FOUND)
		*why = "carries no application resources";
	else if (status == B_NOT_AN_EXECUTABLE)
		*why = "not an ELF file";
	else if (status == B_BAD_DATA)
		*why = "damaged resources or ELF headers";
	else if (status != B_OK)
		*why = strerror_status(status);
	return status;
}

} // namespace

int main(int argc, char** argv)
{
	bool registering = false;
	bool checking = false;
	std::vector<const char*> files;
	std::optional<int> exitCode = sProgram.ReadOptions(
		argc, argv, "",
		{
			{"check", no_argument, nullptr, 'c'},
			{"register", no_argument, nullptr, 'r'},
		},
		[&](int option) {
			// Using |= keeps a flag set when a later option calls this again with a different
			// letter.
			checking |= option == 'c';
			registering |= option == 'r';
		},
		&files);
	// A value here means the run is already decided, so it is returned before any file is opened.
	if (exitCode)
		return *exitCode;
	if (files.empty()) {
		sProgram.PrintUsage(stderr);
		return kExitUsage;
	}

	int result = kExitOk;
	for (const char* path : files) {
		std::vector<BPrivate::resource_item> items;
		BPrivate::app_resources decoded;
		std::string why;
		if (read_file(path, &items, &decoded, &why) != B_OK) {
			sProgram.Error("%s: %s", path, why.c_str());
			result = kExitFailed;
			continue;
		}
		// Checked before registering, so giving both options checks the files and registers none.
		// A sound file prints nothing.
		if (checking) {
			if (decoded.signature.empty()) {
				sProgram.Error("%s: its resources have no signature", path);
				result = kExitFailed;
			}
			continue;
		}
		if (registering) {
			char resolved[4096];
			if (decoded.signature.empty()) {
				sProgram.Error("%s: has no signature to register", path);
				result = kExitFailed;
			} else if (realpath(path, resolved) == nullptr) {
				sProgram.Error("%s: %s", path, strerror(errno));
				result = kExitFailed;
			} else if (status_t status =
						   BPrivate::registry_set(decoded.signature.c_str(), resolved);
					   status != B_OK) {
				sProgram.Error("%s: cannot register: %s", path, strerror_status(status));
				result = kExitFailed;
			} else
				printf("%s: registered as %s\n", resolved, decoded.signature.c_str());
			continue;
		}
		// Reached only without --check and --register, as both branches above end in continue.
		printf("%s:\n", path);
		for (const BPrivate::resource_item& item : items)
			print_item(item, decoded);
	}
	return result;
}
