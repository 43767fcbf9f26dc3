// ohattr: add, list, print and remove the attributes of files.

#include <storage/Node.h>
#include <private/storage/AudioTags.h>
#include <support/Errors.h>
#include <support/TypeConstants.h>

#include "ProgramSupport.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using cli::kExitFailed;
using cli::kExitOk;
using cli::kExitUsage;

// Works on file attributes through BNode, with one subcommand per run. main() picks the
// subcommand, which checks its own arguments before it opens a file. Reading goes through
// read_whole(), which yields an attribute's type and raw bytes, and then value_text(), which turns
// them into text. In the commands that take several files, a failure is reported and remembered in
// the result while the loop goes on to the next file. main() flushes the output before it returns
// that result.
struct TypeName {
	const char* name;
	type_code code;
};

// Maps type codes to display names for type_text(). A new entry here does not make a type addable:
// that also takes a branch in add_command() and a word in kAddableTypes.
constexpr TypeName kTypes[] = {
	{"string", B_STRING_TYPE},
	{"mime", B_MIME_STRING_TYPE},
	{"int32", B_INT32_TYPE},
	{"int64", B_INT64_TYPE},
	{"bool", B_BOOL_TYPE},
	{"double", B_DOUBLE_TYPE},
	{"raw", B_RAW_TYPE},
};
// Types `add` can parse from the command line.
constexpr const char* kAddableTypes = "string, mime, int32, int64";

const cli::Program sProgram("ohattr",
	std::string("Usage: ohattr add [-t TYPE] [--skip-unsupported] NAME VALUE FILE...\n"
				"       ohattr list FILE...\n"
				"       ohattr get NAME FILE\n"
				"       ohattr remove NAME FILE...\n"
				"\n"
				"Adds, lists, prints and removes file attributes (kept in the file's\n"
				"\"user.\" extended attributes; string attributes are plain text there).\n"
				"\n"
				"  add     set attribute NAME to VALUE; TYPE is one of ")
		+ kAddableTypes
		+ "\n"
		  "          (default string). --skip-unsupported warns instead of failing\n"
		  "          on a file system without user attributes.\n"
		  "  list    one line per attribute: name, type, size, value, and \"(from tags)\"\n"
		  "          after an \"Audio:*\" value read from the file's own tags, not stored\n"
		  "  get     print one attribute's value (strings as they are, numbers in\n"
		  "          decimal, anything else in hex)\n"
		  "  remove  remove attribute NAME\n"
		  "\n"
		  "Exit status: 0 success, 1 an operation failed, 2 bad usage.\n",
	cli::Program::UsageHint::kTryHelp);

void report_failure(const char* file, const std::string& what, status_t status)
{
	sProgram.Error("%s: %s: %s", file, what.c_str(), strerror_status(status));
}

// Falls back to the code's four bytes, highest first, in single quotes when kTypes has no entry.
// Bytes outside printable ASCII become '?', so 0x41424301 gives 'ABC?'.
std::string type_text(type_code type)
{
	for (const TypeName& entry : kTypes) {
		if (entry.code == type)
			return entry.name;
	}
	char code[5];
	for (int i = 0; i < 4; i++) {
		char c = static_cast<char>((type >> (24 - 8 * i)) & 0xff);
		code[i] = (c >= 0x20 && c < 0x7f) ? c : '?';
	}
	code[4] = '\0';
	return std::string("'") + code + "'";
}

std::string hex_bytes(const std::string& bytes)
{
	std::string out;
	char pair[4];
	// The unsigned loop variable matters: a signed char of 0xff would be widened to a negative int
	// and print as ffffffff rather than ff.
	for (unsigned char c : bytes) {
		snprintf(pair, sizeof(pair), "%02x", c);
		out += pair;
	}
	return out;
}

// Text with control characters escaped so that one value stays on one line.
std::string printable(const std::string& text)
{
	std::string out;
	// Backslash is escaped too, so that a real newline and the two typed characters \n stay
	// distinct. Bytes from 0x80 up pass through unchanged, which keeps UTF-8 text readable; as
	// signed chars they would be negative and get escaped by the test for values below 0x20.
	for (unsigned char c : text) {
		if (c == '\\')
			out += "\\\\";
		else if (c == '\n')
			out += "\\n";
		else if (c == '\t')
			out += "\\t";
		else if (c < 0x20 || c == 0x7f) {
			char escaped[8];
			snprintf(escaped, sizeof(escaped), "\\x%02x", c);
			out += escaped;
		} else
			out += static_cast<char>(c);
	}
	return out;
}

// A number or bool is decoded only if the byte count fits its type exactly. Otherwise the switch
// is left and the value shown in hex, as for types without a case: a three-byte int32 holding 01
// 02 03 prints as 0x010203. forList affects the string types alone.
std::string value_text(type_code type, const std::string& bytes, bool forList)
{
	switch (type) {
		case B_STRING_TYPE:
		case B_MIME_STRING_TYPE: {
			// Building from c_str() ends the text at the first NUL, so a stored terminator is not
			// printed.
			std::string text(bytes.c_str());
			return forList ? printable(text) : text;
		}
		case B_INT32_TYPE:
			if (bytes.size() == 4) {
				int32 value;
				// memcpy() because the string's buffer need not be aligned for an int32; the bytes
				// are taken in host order, as add_command() stores them.
				memcpy(&value, bytes.data(), 4);
				return std::to_string(value);
			}
			break;
		case B_INT64_TYPE:
			if (bytes.size() == 8) {
				int64 value;
				memcpy(&value, bytes.data(), 8);
				return std::to_string(value);
			}
			break;
		case B_BOOL_TYPE:
			if (bytes.size() == 1)
				return bytes[0] != 0 ? "true" : "false";
			break;
		case B_DOUBLE_TYPE:
			if (bytes.size() == 8) {
				double value;
				memcpy(&value, bytes.data(), 8);
				char text[64];
				// 17 significant digits are enough to get the same double back when the text is
				// parsed again.
				snprintf(text, sizeof(text), "%.17g", value);
				return text;
			}
			break;
	}
	return "0x" + hex_bytes(bytes);
}

// Asks for type and size first, then reads that many bytes with the type just found. info is
// filled by the first step, so it may be set even when the read fails.
status_t read_whole(BNode& node, const char* name, attr_info* info, std::string* bytes)
{
	status_t status = node.GetAttrInfo(name, info);
	if (status != B_OK)
		return status;
	bytes->assign(static_cast<size_t>(info->size), '\0');
	ssize_t read = node.ReadAttr(name, info->type, 0, bytes->data(), bytes->size());
	if (read < 0)
		return static_cast<status_t>(read);
	// The read may return fewer bytes than the reported size; without this cut the zero padding
	// from assign() would pass for data.
	bytes->resize(static_cast<size_t>(read));
	return B_OK;
}

// Accepts the text only if all of it is one number within min and max, and leaves *value alone
// otherwise. Base 0 lets the prefix choose the base: "0x1f" is 31 and "010" is 8.
bool parse_integer(const char* text, int64 min, int64 max, int64* value)
{
	// strtoll() does not reset errno on success, so an old error would make a good number look out
	// of range. For int64 the bounds exclude nothing, and errno is what catches overflow.
	errno = 0;
	char* end = nullptr;
	long long parsed = strtoll(text, &end, 0);
	if (errno != 0 || end == text || *end != '\0' || parsed < min || parsed > max)
		return false;
	*value = parsed;
	return true;
}

// argv[0] is the command's name, as getopt_long expects.
int add_command(int argc, char** argv)
{
	const option kOptions[] = {
		{"type", required_argument, nullptr, 't'},
		{"skip-unsupported", no_argument, nullptr, 's'},
		{nullptr, 0, nullptr, 0},
	};
	const char* typeName = "string";
	bool skipUnsupported = false;
	// Options come before NAME: stop at the first operand.
	const char* element;
	int option;
	// The leading '+' stops parsing at NAME, so a VALUE such as -5 is not taken for an option. The
	// ':' after it makes a missing argument come back as ':' instead of '?', which gives it its
	// own message.
	while ((option = cli::next_option(argc, argv, "+:t:", kOptions, &element)) != -1) {
		switch (option) {
			case 't':
				typeName = optarg;
				break;
			case 's':
				skipUnsupported = true;
				break;
			case ':':
				return sProgram.UsageError("add: %s needs a type", element);
			default:
				return sProgram.UsageError("add: unknown option '%s'", element);
		}
	}
	int i = optind;
	// i is the index of NAME, with VALUE at i + 1 and the files from i + 2 on.
	if (argc - i < 3)
		return sProgram.UsageError("add: needs NAME, VALUE and at least one FILE");
	const char* name = argv[i];
	const char* text = argv[i + 1];

	// The value is converted once, before the file loop, so a bad type or number ends the command
	// with no file changed.
	type_code type;
	std::string bytes;
	int64 number;
	if (strcmp(typeName, "string") == 0 || strcmp(typeName, "mime") == 0) {
		type = typeName[0] == 's' ? B_STRING_TYPE : B_MIME_STRING_TYPE;
		// The length used for writing is bytes.size(), so no terminating NUL is stored with a
		// string.
		bytes = text;
	} else if (strcmp(typeName, "int32") == 0) {
		if (!parse_integer(text, INT32_MIN, INT32_MAX, &number))
			return sProgram.UsageError("add: '%s' is not an int32 value", text);
		int32 value = static_cast<int32>(number);
		type = B_INT32_TYPE;
		bytes.assign(reinterpret_cast<const char*>(&value), 4);
	} else if (strcmp(typeName, "int64") == 0) {
		if (!parse_integer(text, INT64_MIN, INT64_MAX, &number))
			return sProgram.UsageError("add: '%s' is not an int64 value", text);
		type = B_INT64_TYPE;
		bytes.assign(reinterpret_cast<const char*>(&number), 8);
	} else {
		return sProgram.UsageError("add: unknown type '%s' (use %s)", typeName, kAddableTypes);
	}

	int result = kExitOk;
	for (int f = i + 2; f < argc; f++) {
		const char* file = argv[f];
		BNode node(file);
		status_t status = node.InitCheck();
		if (status != B_OK) {
			report_failure(file, "cannot open", status);
			result = kExitFailed;
			continue;
		}
		ssize_t written = node.WriteAttr(name, type, 0, bytes.data(), bytes.size());
		// A skipped file gets a warning but leaves result as it was, so a run with nothing but
		// such skips still succeeds. This has to come before the general test for negative
		// results, which would count it as a failure.
		if (written == B_UNSUPPORTED && skipUnsupported) {
			sProgram.Error("%s: file system has no user attributes; \"%s\" not set", file, name);
			continue;
		}
		if (written < 0) {
			report_failure(file, std::string("cannot write attribute \"") + name + "\"",
				static_cast<status_t>(written));
			result = kExitFailed;
		}
	}
	return result;
}

int list_command(int argc, char** argv)
{
	if (argc < 1)
		return sProgram.UsageError("list: needs at least one FILE");
	int result = kExitOk;
	for (int f = 0; f < argc; f++) {
		const char* file = argv[f];
		BNode node(file);
		status_t status = node.InitCheck();
		if (status != B_OK) {
			report_failure(file, "cannot open", status);
			result = kExitFailed;
			continue;
		}
		// Headings appear only when several files are named, with a blank line before each one but
		// the first.
		if (argc > 1)
			printf("%s%s:\n", f > 0 ? "\n" : "", file);
		char name[B_ATTR_NAME_LENGTH];
		// The loop ends on the first status other than B_OK, and that status is examined below:
		// B_ENTRY_NOT_FOUND is the normal end of the list. An attribute that cannot be read is
		// reported and skipped, and the listing goes on.
		while ((status = node.GetNextAttrName(name)) == B_OK) {
			attr_info info;
			std::string bytes;
			status_t readStatus = read_whole(node, name, &info, &bytes);
			if (readStatus != B_OK) {
				report_failure(file, std::string("cannot read attribute \"") + name + "\"",
					readStatus);
				result = kExitFailed;
				continue;
			}
			printf("%s\t%s\t%" PRId64 "\t%s%s\n", name, type_text(info.type).c_str(),
				static_cast<int64>(info.size), value_text(info.type, bytes, true).c_str(),
				BPrivate::NodeTagsPrivate::IsFromTags(node, name) ? "\t(from tags)" : "");
		}
		// A file system without user attributes simply has none to list.
		if (status != B_ENTRY_NOT_FOUND && status != B_UNSUPPORTED) {
			report_failure(file, "cannot list attributes", status);
			result = kExitFailed;
		}
	}
	return result;
}

int get_command(int argc, char** argv)
{
	if (argc != 2)
		return sProgram.UsageError("get: needs NAME and one FILE");
	const char* name = argv[0];
	const char* file = argv[1];
	BNode node(file);
	status_t status = node.InitCheck();
	if (status != B_OK) {
		report_failure(file, "cannot open", status);
		return kExitFailed;
	}
	attr_info info;
	std::string bytes;
	status = read_whole(node, name, &info, &bytes);
	if (status != B_OK) {
		report_failure(file, std::string("cannot read attribute \"") + name + "\"", status);
		return kExitFailed;
	}
	// Passing false leaves strings unescaped, so a value with line breaks prints as several lines
	// here but as one in the list.
	std::string text = value_text(info.type, bytes, false);
	fwrite(text.data(), 1, text.size(), stdout);
	fputc('\n', stdout);
	return kExitOk;
}

int remove_command(int argc, char** argv)
{
	if (argc < 2)
		return sProgram.UsageError("remove: needs NAME and at least one FILE");
	const char* name = argv[0];
	int result = kExitOk;
	for (int f = 1; f < argc; f++) {
		const char* file = argv[f];
		BNode node(file);
		status_t status = node.InitCheck();
		// Opening and removing share one status, so either failure gives the same message with its
		// own reason.
		if (status == B_OK)
			status = node.RemoveAttr(name);
		if (status != B_OK) {
			report_failure(file, std::string("cannot remove attribute \"") + name + "\"", status);
			result = kExitFailed;
		}
	}
	return result;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc < 2)
		return sProgram.UsageError("missing command");
	const char* command = argv[1];
	if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0
		|| strcmp(command, "help") == 0)
		return sProgram.ShowHelp();
	if (strcmp(command, "--version") == 0)
		return sProgram.ShowVersion();
	// add gets argv + 1, because getopt_long() skips element 0 and the command's name must fill
	// that place. The others use no getopt_long() and get their operands alone: for "ohattr get
	// NAME FILE", get_command() sees argc 2 with NAME at index 0.
	int result;
	if (strcmp(command, "add") == 0)
		result = add_command(argc - 1, argv + 1);
	else if (strcmp(command, "list") == 0)
		result = list_command(argc - 2, argv + 2);
	else if (strcmp(command, "get") == 0)
		result = get_command(argc - 2, argv + 2);
	else if (strcmp(command, "remove") == 0)
		result = remove_command(argc - 2, argv + 2);
	else
		return sProgram.UsageError("unknown command '%s'", command);
	return sProgram.FinishOutput(result);
}
