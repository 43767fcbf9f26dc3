// ohattr: add, list, print and remove the attributes of files.

#include <storage/Node.h>
#include <support/Errors.h>
#include <support/TypeConstants.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* sProgram = "ohattr";

struct TypeName {
	const char* name;
	type_code code;
};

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

void PrintUsage(FILE* to)
{
	fprintf(to,
		"Usage: %s add [-t TYPE] [--skip-unsupported] NAME VALUE FILE...\n"
		"       %s list FILE...\n"
		"       %s get NAME FILE\n"
		"       %s remove NAME FILE...\n"
		"\n"
		"Adds, lists, prints and removes file attributes (kept in the file's\n"
		"\"user.\" extended attributes; string attributes are plain text there).\n"
		"\n"
		"  add     set attribute NAME to VALUE; TYPE is one of %s\n"
		"          (default string). --skip-unsupported warns instead of failing\n"
		"          on a file system without user attributes.\n"
		"  list    one line per attribute: name, type, size, value\n"
		"  get     print one attribute's value (strings as they are, numbers in\n"
		"          decimal, anything else in hex)\n"
		"  remove  remove attribute NAME\n"
		"\n"
		"Exit status: 0 success, 1 an operation failed, 2 bad usage.\n",
		sProgram, sProgram, sProgram, sProgram, kAddableTypes);
}

int UsageError(const char* format, const char* detail = "")
{
	fprintf(stderr, "%s: ", sProgram);
	fprintf(stderr, format, detail);
	fprintf(stderr, "\nTry '%s --help'.\n", sProgram);
	return kExitUsage;
}

void Failure(const char* file, const std::string& what, status_t status)
{
	fprintf(stderr, "%s: %s: %s: %s\n", sProgram, file, what.c_str(), strerror_status(status));
}

std::string TypeText(type_code type)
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

std::string Hex(const std::string& bytes)
{
	std::string out;
	char pair[4];
	for (unsigned char c : bytes) {
		snprintf(pair, sizeof(pair), "%02x", c);
		out += pair;
	}
	return out;
}

// Text with control characters escaped so that one value stays on one line.
std::string Printable(const std::string& text)
{
	std::string out;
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

std::string ValueText(type_code type, const std::string& bytes, bool forList)
{
	switch (type) {
		case B_STRING_TYPE:
		case B_MIME_STRING_TYPE: {
			std::string text(bytes.c_str());
			return forList ? Printable(text) : text;
		}
		case B_INT32_TYPE:
			if (bytes.size() == 4) {
				int32 value;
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
				snprintf(text, sizeof(text), "%.17g", value);
				return text;
			}
			break;
	}
	return "0x" + Hex(bytes);
}

status_t ReadWhole(BNode& node, const char* name, attr_info* info, std::string* bytes)
{
	status_t status = node.GetAttrInfo(name, info);
	if (status != B_OK)
		return status;
	bytes->assign(static_cast<size_t>(info->size), '\0');
	ssize_t read = node.ReadAttr(name, info->type, 0, bytes->data(), bytes->size());
	if (read < 0)
		return static_cast<status_t>(read);
	bytes->resize(static_cast<size_t>(read));
	return B_OK;
}

bool ParseInteger(const char* text, int64 min, int64 max, int64* value)
{
	errno = 0;
	char* end = nullptr;
	long long parsed = strtoll(text, &end, 0);
	if (errno != 0 || end == text || *end != '\0' || parsed < min || parsed > max)
		return false;
	*value = parsed;
	return true;
}

int Add(int argc, char** argv)
{
	const char* typeName = "string";
	bool skipUnsupported = false;
	int i = 0;
	for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
		if (strcmp(argv[i], "--") == 0) {
			i++;
			break;
		}
		if (strcmp(argv[i], "-t") == 0 || strcmp(argv[i], "--type") == 0) {
			if (++i >= argc)
				return UsageError("add: %s needs a type", argv[i - 1]);
			typeName = argv[i];
		} else if (strcmp(argv[i], "--skip-unsupported") == 0) {
			skipUnsupported = true;
		} else {
			return UsageError("add: unknown option '%s'", argv[i]);
		}
	}
	if (argc - i < 3)
		return UsageError("add: needs NAME, VALUE and at least one FILE");
	const char* name = argv[i];
	const char* text = argv[i + 1];

	type_code type;
	std::string bytes;
	int64 number;
	if (strcmp(typeName, "string") == 0 || strcmp(typeName, "mime") == 0) {
		type = typeName[0] == 's' ? B_STRING_TYPE : B_MIME_STRING_TYPE;
		bytes = text;
	} else if (strcmp(typeName, "int32") == 0) {
		if (!ParseInteger(text, INT32_MIN, INT32_MAX, &number))
			return UsageError("add: '%s' is not an int32 value", text);
		int32 value = static_cast<int32>(number);
		type = B_INT32_TYPE;
		bytes.assign(reinterpret_cast<const char*>(&value), 4);
	} else if (strcmp(typeName, "int64") == 0) {
		if (!ParseInteger(text, INT64_MIN, INT64_MAX, &number))
			return UsageError("add: '%s' is not an int64 value", text);
		type = B_INT64_TYPE;
		bytes.assign(reinterpret_cast<const char*>(&number), 8);
	} else {
		std::string message = std::string("add: unknown type '%s' (use ") + kAddableTypes + ")";
		return UsageError(message.c_str(), typeName);
	}

	int result = kExitOk;
	for (int f = i + 2; f < argc; f++) {
		const char* file = argv[f];
		BNode node(file);
		status_t status = node.InitCheck();
		if (status != B_OK) {
			Failure(file, "cannot open", status);
			result = kExitFailed;
			continue;
		}
		ssize_t written = node.WriteAttr(name, type, 0, bytes.data(), bytes.size());
		if (written == B_UNSUPPORTED && skipUnsupported) {
			fprintf(stderr, "%s: %s: file system has no user attributes; \"%s\" not set\n",
				sProgram, file, name);
			continue;
		}
		if (written < 0) {
			Failure(file, std::string("cannot write attribute \"") + name + "\"",
				static_cast<status_t>(written));
			result = kExitFailed;
		}
	}
	return result;
}

int List(int argc, char** argv)
{
	if (argc < 1)
		return UsageError("list: needs at least one FILE");
	int result = kExitOk;
	for (int f = 0; f < argc; f++) {
		const char* file = argv[f];
		BNode node(file);
		status_t status = node.InitCheck();
		if (status != B_OK) {
			Failure(file, "cannot open", status);
			result = kExitFailed;
			continue;
		}
		if (argc > 1)
			printf("%s%s:\n", f > 0 ? "\n" : "", file);
		char name[B_ATTR_NAME_LENGTH];
		while ((status = node.GetNextAttrName(name)) == B_OK) {
			attr_info info;
			std::string bytes;
			status_t readStatus = ReadWhole(node, name, &info, &bytes);
			if (readStatus != B_OK) {
				Failure(file, std::string("cannot read attribute \"") + name + "\"", readStatus);
				result = kExitFailed;
				continue;
			}
			printf("%s\t%s\t%" PRId64 "\t%s\n", name, TypeText(info.type).c_str(),
				static_cast<int64>(info.size), ValueText(info.type, bytes, true).c_str());
		}
		// A file system without user attributes simply has none to list.
		if (status != B_ENTRY_NOT_FOUND && status != B_UNSUPPORTED) {
			Failure(file, "cannot list attributes", status);
			result = kExitFailed;
		}
	}
	return result;
}

int Get(int argc, char** argv)
{
	if (argc != 2)
		return UsageError("get: needs NAME and one FILE");
	const char* name = argv[0];
	const char* file = argv[1];
	BNode node(file);
	status_t status = node.InitCheck();
	if (status != B_OK) {
		Failure(file, "cannot open", status);
		return kExitFailed;
	}
	attr_info info;
	std::string bytes;
	status = ReadWhole(node, name, &info, &bytes);
	if (status != B_OK) {
		Failure(file, std::string("cannot read attribute \"") + name + "\"", status);
		return kExitFailed;
	}
	std::string text = ValueText(info.type, bytes, false);
	fwrite(text.data(), 1, text.size(), stdout);
	fputc('\n', stdout);
	return kExitOk;
}

int Remove(int argc, char** argv)
{
	if (argc < 2)
		return UsageError("remove: needs NAME and at least one FILE");
	const char* name = argv[0];
	int result = kExitOk;
	for (int f = 1; f < argc; f++) {
		const char* file = argv[f];
		BNode node(file);
		status_t status = node.InitCheck();
		if (status == B_OK)
			status = node.RemoveAttr(name);
		if (status != B_OK) {
			Failure(file, std::string("cannot remove attribute \"") + name + "\"", status);
			result = kExitFailed;
		}
	}
	return result;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc < 2)
		return UsageError("missing command");
	const char* command = argv[1];
	if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 || strcmp(command, "help") == 0) {
		PrintUsage(stdout);
		return kExitOk;
	}
	int result;
	if (strcmp(command, "add") == 0)
		result = Add(argc - 2, argv + 2);
	else if (strcmp(command, "list") == 0)
		result = List(argc - 2, argv + 2);
	else if (strcmp(command, "get") == 0)
		result = Get(argc - 2, argv + 2);
	else if (strcmp(command, "remove") == 0)
		result = Remove(argc - 2, argv + 2);
	else
		return UsageError("unknown command '%s'", command);
	if (fflush(stdout) != 0) {
		fprintf(stderr, "%s: cannot write output: %s\n", sProgram, strerror(errno));
		return kExitFailed;
	}
	return result;
}
