// The roster's entry text and the names of entries and launch claims.

#include "EntryFormat.h"

#include <private/support/FileNames.h>
#include <private/support/Fnv1a.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace BPrivate {

namespace {

// Turns a roster entry into text and back, and makes the file names that entries and launch claims
// go by. The text is a header line followed by one "key value" line for each item, which the
// parser takes in any order. An entry's name carries a hash of its signature and its team, so both
// can be read back without opening the file, while a claim's name is built from the escaped
// signature itself.
constexpr const char* kEntryHeader = "overhear-roster 1";
// A 64-bit key at four bits to a hex digit.
constexpr size_t kKeyDigits = 16;
constexpr const char* kEntrySuffix = ".app";
constexpr const char* kClaimSuffix = ".launch";

char ascii_lower(char c)
{
	// Folds ASCII letters only and ignores the locale, so processes running under different
	// locales get the same key for one signature.
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool parse_number(const std::string& text, int64 low, int64 high, int64* value)
{
	if (text.empty())
		return false;
	// strtoll reports overflow through errno and leaves it alone on success, so a stale error
	// would otherwise reject a good number.
	errno = 0;
	char* end;
	long long parsed = strtoll(text.c_str(), &end, 10);
	// Text left over after the digits, as in "12x", is refused. Both bounds are inclusive, and
	// value is written only on success.
	if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
		return false;
	*value = parsed;
	return true;
}

std::string entry_name(uint64 key, team_id team)
{
	char name[64];
	// Zero padding keeps the dash at offset 16, where parse_entry_name looks for it: key 0x2a and
	// team 71 give "000000000000002a-71.app".
	snprintf(name, sizeof(name), "%016llx-%d%s", static_cast<unsigned long long>(key),
		static_cast<int>(team), kEntrySuffix);
	return name;
}

} // namespace

std::string format_entry(const roster_entry& entry)
{
	std::string text = kEntryHeader;
	text += "\nsignature " + entry.signature;
	text += "\nteam " + std::to_string(entry.team);
	text += "\nincarnation " + std::to_string(entry.incarnation);
	text += "\nthread " + std::to_string(entry.thread);
	// The messenger's own team and incarnation are not written; parse_entry fills them in from the
	// entry's.
	text += "\nport " + std::to_string(entry.messenger.port);
	text += "\ntoken " + std::to_string(entry.messenger.token);
	text += "\nflags " + std::to_string(entry.flags);
	text += "\nexecutable " + entry.executable + "\n";
	return text;
}

status_t parse_entry(const std::string& text, roster_entry* entry)
{
	if (text.compare(0, strlen(kEntryHeader), kEntryHeader) != 0)
		return B_BAD_DATA;
	roster_entry parsed;
	bool haveIncarnation = false;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		// The last line may lack its newline; start then passes the end of the text and the loop
		// stops.
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(start, end - start);
		start = end + 1;
		// Only the first space splits the line, so an executable path may contain spaces. Lines
		// without a space and unknown keys are skipped, which is also how the header line gets
		// through this loop.
		size_t space = line.find(' ');
		if (space == std::string::npos)
			continue;
		std::string key = line.substr(0, space);
		std::string value = line.substr(space + 1);
		int64 number = 0;
		if (key == "signature")
			parsed.signature = value;
		else if (key == "executable")
			parsed.executable = value;
		else if (key == "incarnation") {
			errno = 0;
			char* stop;
			// An incarnation uses the full unsigned 64-bit range, which parse_number's signed
			// result could not hold.
			unsigned long long mark = strtoull(value.c_str(), &stop, 10);
			if (errno != 0 || *stop != '\0' || value.empty())
				return B_BAD_DATA;
			parsed.incarnation = mark;
			haveIncarnation = true;
		} else if (key == "team" || key == "thread" || key == "port" || key == "token") {
			if (!parse_number(value, INT32_MIN, INT32_MAX, &number))
				return B_BAD_DATA;
			if (key == "team")
				parsed.team = static_cast<team_id>(number);
			else if (key == "thread")
				parsed.thread = static_cast<thread_id>(number);
			else if (key == "port")
				parsed.messenger.port = static_cast<port_id>(number);
			else
				parsed.messenger.token = static_cast<int32>(number);
		} else if (key == "flags") {
			if (!parse_number(value, 0, UINT32_MAX, &number))
				return B_BAD_DATA;
			parsed.flags = static_cast<uint32>(number);
		}
	}
	// Other missing keys keep the defaults of roster_entry. Incarnation has a flag of its own
	// because 0 is accepted as a value and so cannot mark it as absent.
	if (parsed.signature.empty() || parsed.team <= 0 || !haveIncarnation)
		return B_BAD_DATA;
	parsed.messenger.team = parsed.team;
	parsed.messenger.incarnation = parsed.incarnation;
	*entry = std::move(parsed);
	return B_OK;
}

uint64 signature_key(const char* signature)
{
	uint64 hash = kFnv1aBasis;
	// The cast to unsigned char keeps bytes above 127 from being sign-extended into the hash.
	for (const char* c = signature; *c != '\0'; c++)
		hash = fnv1a_step(hash, static_cast<unsigned char>(ascii_lower(*c)));
	return hash;
}

// "<key>-<pid>.app", the key in 16 lower-case hex digits.
bool parse_entry_name(const char* name, uint64* key, team_id* team)
{
	size_t length = strlen(name);
	size_t suffix = strlen(kEntrySuffix);
	// The shortest name has 16 digits, a dash, one team digit and the suffix, 22 characters. The
	// length is tested first, so the later tests stay inside the string.
	if (length < kKeyDigits + 2 + suffix || name[kKeyDigits] != '-'
		|| strcmp(name + length - suffix, kEntrySuffix) != 0)
		return false;
	uint64 parsed = 0;
	for (size_t i = 0; i < kKeyDigits; i++) {
		char c = name[i];
		// Upper-case hex digits are refused, so one key has a single spelling.
		int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
		if (digit < 0)
			return false;
		parsed = parsed << 4 | static_cast<uint64>(digit);
	}
	int64 number;
	// What lies between the dash and the suffix: a 23-character name leaves 23 - 16 - 1 - 4 = 2
	// characters, such as "71".
	std::string digits(name + kKeyDigits + 1, length - kKeyDigits - 1 - suffix);
	// strtoll would accept leading blanks, a plus sign or zeros; requiring 1 to 9 first leaves one
	// spelling for each team.
	if (digits[0] < '1' || digits[0] > '9' || !parse_number(digits, 1, INT32_MAX, &number))
		return false;
	*key = parsed;
	*team = static_cast<team_id>(number);
	return true;
}

std::string escaped_signature(const char* signature)
{
	file_name_escaping escaping;
	escaping.lowerCase = true;
	escaping.plainPlus = true;
	escaping.plainLeadingDot = true;
	return escape_file_name(signature, escaping);
}

// Its escaped lower-case form, so signatures whose keys collide never share
// one. One too long for a file name keeps its start and adds its key.
std::string launch_claim_name(const char* signature)
{
	constexpr size_t kLongest = NAME_MAX - 7; // the suffix
	std::string name = escaped_signature(signature);
	if (name.size() > kLongest) {
		char key[kKeyDigits + 2];
		snprintf(key, sizeof(key), "-%016llx",
			static_cast<unsigned long long>(signature_key(signature)));
		// Where NAME_MAX is 255, kLongest is 248: the name is cut to 231 characters, the dash and
		// key add 17, and the suffix brings it to exactly 255.
		name.resize(kLongest - kKeyDigits - 1);
		name += key;
	}
	return name + kClaimSuffix;
}

bool same_signature(const char* a, const char* b)
{
	if (a == nullptr || b == nullptr)
		return false;
	for (; *a != '\0' && *b != '\0'; a++, b++) {
		if (ascii_lower(*a) != ascii_lower(*b))
			return false;
	}
	// The loop stops when either string ends, so this is true only if both ended together: "ab"
	// against "abc" compares the terminator with 'c'.
	return *a == *b;
}

std::string roster_entry_name(const char* signature, team_id team)
{
	return entry_name(signature_key(signature), team);
}

} // namespace BPrivate
