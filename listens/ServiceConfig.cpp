/*
 * Reads the TOML configuration into a ListensConfig and stops at the first fault, which is worded
 * with the path and line it was found at. read_listens_config walks the top-level keys and hands
 * each table to read_rule or read_service, which take single values through Reader. Checks that
 * need the whole document, such as whether the services a rule names exist, run after the walk.
 * The result is built aside and moved to the caller at the end, so a fault leaves the caller's
 * configuration untouched.
 */
#include "ServiceConfig.h"

#include "Export.h"
#include "journal/Journal.h"

#include <re2/re2.h>
#include <toml++/toml.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace listens {

namespace {

const char* const kListenBrainzUrl = "https://api.listenbrainz.org";
const char* const kLastfmUrl = "https://ws.audioscrobbler.com/2.0";
const char* const kLibrefmUrl = "https://libre.fm/2.0";

const std::map<std::string, ServiceKind> kKinds = {{"listenbrainz", ServiceKind::kListenBrainz},
	{"lastfm", ServiceKind::kLastfm}, {"librefm", ServiceKind::kLibrefm}};

// The keys allowed for each kind of service; read_service refuses others, so a new key must be
// added here as well as in its chain of branches.
const std::set<std::string> kListenBrainzKeys = {"type", "url", "token_file", "enabled", "since"};
const std::set<std::string> kLastfmKeys = {"type", "url", "api_key_file", "shared_secret_file",
	"session_file", "enabled", "since"};

std::string default_url(ServiceKind kind)
{
	switch (kind) {
		case ServiceKind::kListenBrainz:
			return kListenBrainzUrl;
		case ServiceKind::kLastfm:
			return kLastfmUrl;
		case ServiceKind::kLibrefm:
			return kLibrefmUrl;
	}
	return "";
}

// Collects the first fault, placed at its line.
class Reader {
public:
	// The directory of the configuration is kept because relative file names in it are resolved
	// from there, not from the working directory.
	Reader(const std::string& path)
		: fPath(path),
		  fDirectory(std::filesystem::path(path).parent_path())
	{
	}

	// Returns false whatever happens, so that a reading function can word its fault and give up in
	// one return statement.
	bool Fail(int64_t line, const std::string& what, std::string* why) const
	{
		*why = fPath + ":" + std::to_string(line) + ": " + what;
		return false;
	}

	bool Text(const toml::node& node, const std::string& key, std::string* value,
		std::string* why) const
	{
		// Refuses numbers, dates and "" alike. Later code relies on this: an empty url or file
		// name in a ServiceConfig means that the key was not given.
		std::optional<std::string> text = node.value<std::string>();
		if (!node.is_string() || !text || text->empty())
			return Fail(node.source().begin.line, key + " must be a text that is not empty", why);
		*value = *text;
		return true;
	}

	// A secret file must exist when the file is read; `login` makes the
	// session file, so it may be missing.
	bool File(const toml::node& node, const std::string& key, bool mustExist, std::string* value,
		std::string* why) const
	{
		if (!Text(node, key, value, why))
			return false;
		// In /a/b/listens.toml the value "token" becomes /a/b/token, while an absolute path is
		// kept.
		std::filesystem::path file(*value);
		if (file.is_relative())
			file = fDirectory / file;
		*value = file.string();
		// The error code keeps exists() from throwing; a path that cannot be looked up counts as
		// missing.
		std::error_code error;
		if (mustExist && !std::filesystem::exists(file, error))
			return Fail(node.source().begin.line, key + ": there is no file " + *value, why);
		return true;
	}

	// A TOML date or date-time (UTC when it names no offset), seconds since
	// 1970, or a text that parse_since reads.
	bool Date(const toml::node& node, const std::string& key, std::optional<int64_t>* value,
		std::string* why) const
	{
		// An integer is taken as it stands, with no range check, and does not pass through
		// parse_since.
		if (const toml::value<int64_t>* seconds = node.as_integer()) {
			*value = seconds->get();
			return true;
		}
		// The remaining forms are all brought to one text, so that parse_since alone decides what
		// a valid date is.
		std::optional<std::string> text;
		if (const toml::value<toml::date>* date = node.as_date())
			text = Iso(date->get(), {});
		else if (const toml::value<toml::date_time>* moment = node.as_date_time()) {
			// Z and +00:00 pass. An offset such as +02:00 is refused rather than converted,
			// because Iso writes the clock time without any offset.
			if (moment->get().offset && moment->get().offset->minutes != 0)
				return Fail(node.source().begin.line, key + " must be a UTC date (Z or no offset)",
					why);
			text = Iso(moment->get().date, moment->get().time);
		} else
			text = node.value<std::string>();
		// A node of another type, such as a boolean, leaves no text and ends in the same fault as
		// a text that cannot be parsed.
		std::optional<int64_t> parsed = text ? parse_since(*text) : std::nullopt;
		if (!parsed)
			return Fail(node.source().begin.line,
				key + " is no date (use YYYY-MM-DD[THH:MM[:SS]] in UTC, or seconds since 1970)",
				why);
		*value = parsed;
		return true;
	}

private:
	static std::string Iso(const toml::date& date, std::optional<toml::time> time)
	{
		// Gives 2024-05-01 without a time and 2024-05-01T06:07:08 with one; a fraction of a second
		// is dropped.
		char text[32];
		if (time)
			snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month,
				date.day, time->hour, time->minute, time->second);
		else
			snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
		return text;
	}

	std::string fPath;
	std::filesystem::path fDirectory;
};

const std::set<std::string> kRuleKeys = {"ignore", "rewrite", "split", "pattern", "replace", "into",
	"when_empty", "services"};

bool read_listen_field(const Reader& reader, const toml::node& node, const std::string& key,
	ListenField* field, std::string* why)
{
	std::string name;
	if (!reader.Text(node, key, &name, why))
		return false;
	// Names are matched exactly as listen_field_named lists them, so "Artist" is refused.
	std::optional<ListenField> known = listen_field_named(name);
	if (!known)
		return reader.Fail(node.source().begin.line,
			key + ": there is no field '" + name + "' (artist, title, album or file_name)", why);
	*field = *known;
	return true;
}

bool read_texts(const Reader& reader, const toml::node& node, const std::string& key,
	std::vector<std::string>* texts, std::string* why)
{
	const toml::array* array = node.as_array();
	// An empty list is a fault, not a default: an empty `services` in a Rule means every service,
	// so letting [] through would widen the rule to all of them.
	if (array == nullptr || array->empty())
		return reader.Fail(node.source().begin.line, key + " must be a list of texts", why);
	for (const toml::node& item : *array) {
		std::string text;
		if (!reader.Text(item, key, &text, why))
			return false;
		texts->push_back(text);
	}
	return true;
}

// `services` is checked once every service is read.
bool read_rule(const Reader& reader, const toml::table& table, int number, int64_t line, Rule* rule,
	std::string* why)
{
	// Works in two steps. The loop reads what stands on its own and only remembers pattern,
	// replace and into, since how these are judged depends on the action and on the compiled
	// pattern, and the keys may come in any order.
	const std::string prefix = "rule " + std::to_string(number) + ": ";
	rule->number = number;
	rule->line = line;
	int actions = 0;
	const toml::node* pattern = nullptr;
	const toml::node* replace = nullptr;
	const toml::node* into = nullptr;
	for (auto&& [key, node] : table) {
		const std::string word(key.str());
		const int64_t at = key.source().begin.line;
		bool read = true;
		if (kRuleKeys.count(word) == 0)
			return reader.Fail(at,
				prefix + "unknown key " + word + " (ignore, rewrite or split, pattern, replace, "
						 "into, when_empty, services)",
				why);
		if (word == "ignore" || word == "rewrite" || word == "split") {
			// A second action overwrites the first here, but the count then refuses the rule
			// below.
			actions++;
			rule->action = word == "ignore" ? Rule::Action::kIgnore
				: word == "rewrite"         ? Rule::Action::kRewrite
											: Rule::Action::kSplit;
			read = read_listen_field(reader, node, prefix + word, &rule->field, why);
		} else if (word == "pattern")
			pattern = &node;
		else if (word == "replace")
			replace = &node;
		else if (word == "into")
			into = &node;
		else if (word == "when_empty") {
			ListenField field;
			read = read_listen_field(reader, node, prefix + word, &field, why);
			rule->whenEmpty = field;
		} else if (word == "services")
			read = read_texts(reader, node, prefix + word, &rule->services, why);
		if (!read)
			return false;
	}
	if (actions != 1)
		return reader.Fail(line, prefix + "needs one of ignore, rewrite and split", why);
	if (pattern == nullptr)
		return reader.Fail(line, prefix + "pattern is missing", why);
	std::string text;
	// Only the type is checked, so an empty pattern is allowed, unlike the values read through
	// Text.
	if (!pattern->is_string())
		return reader.Fail(pattern->source().begin.line, prefix + "pattern must be a text", why);
	text = *pattern->value<std::string>();
	RE2::Options options;
	// RE2 would otherwise write a bad pattern to its own log; the fault is said through Fail
	// instead.
	options.set_log_errors(false);
	auto compiled = std::make_shared<const RE2>(text, options);
	if (!compiled->ok())
		return reader.Fail(pattern->source().begin.line,
			prefix + "pattern: " + compiled->error(), why);
	// Copies of the rule, such as those Rules::For makes, share this one compiled pattern.
	rule->pattern = compiled;
	const bool rewrite = rule->action == Rule::Action::kRewrite;
	const bool split = rule->action == Rule::Action::kSplit;
	// True when replace is given without rewrite or rewrite without replace. The fault points at
	// the stray key if there is one, otherwise at the rule.
	if ((replace != nullptr) != rewrite)
		return reader.Fail(replace != nullptr ? replace->source().begin.line : line,
			prefix + (rewrite ? "replace is missing" : "replace goes only with rewrite"), why);
	if (rewrite) {
		// An empty replace is allowed and deletes what the pattern matches.
		if (!replace->is_string())
			return reader.Fail(replace->source().begin.line, prefix + "replace must be a text",
				why);
		rule->replacement = *replace->value<std::string>();
		std::string error;
		// Finds a reference to a group that the pattern lacks, such as \2 with a single group,
		// before any listen is rewritten.
		if (!compiled->CheckRewriteString(rule->replacement, &error))
			return reader.Fail(replace->source().begin.line, prefix + "replace: " + error, why);
	}
	// The same pairing as for replace, here between into and split.
	if ((into != nullptr) != split)
		return reader.Fail(into != nullptr ? into->source().begin.line : line,
			prefix + (split ? "into is missing" : "into goes only with split"), why);
	if (split) {
		std::vector<std::string> names;
		if (!read_texts(reader, *into, prefix + "into", &names, why))
			return false;
		for (const std::string& name : names) {
			std::optional<ListenField> field = listen_field_named(name);
			if (!field)
				return reader.Fail(into->source().begin.line,
					prefix + "into: there is no field '" + name
						+ "' (artist, title, album or file_name)",
					why);
			rule->into.push_back(*field);
		}
		// Fewer names than groups is fine, and the groups left over are not used. With more names
		// than groups the match in Rules::Apply would fail for every listen, so the rule would
		// silently do nothing.
		if (static_cast<int>(names.size()) > compiled->NumberOfCapturingGroups())
			return reader.Fail(into->source().begin.line,
				prefix + "into names " + std::to_string(names.size())
					+ " fields but the pattern has "
					+ std::to_string(compiled->NumberOfCapturingGroups()) + " groups",
				why);
	}
	return true;
}

bool read_service(const Reader& reader, const std::string& name, const toml::table& table,
	int64_t line, ServiceConfig* service, std::string* why)
{
	const std::string prefix = "service." + name + ".";
	service->table = name;
	service->line = line;
	// Looked up before the loop, because the type decides which keys are allowed.
	const toml::node* type = table.get("type");
	std::string kind;
	if (type == nullptr)
		return reader.Fail(line, prefix + "type is missing (listenbrainz, lastfm or librefm)", why);
	if (!reader.Text(*type, prefix + "type", &kind, why))
		return false;
	auto known = kKinds.find(kind);
	if (known == kKinds.end())
		return reader.Fail(type->source().begin.line,
			prefix + "type '" + kind + "' is none of listenbrainz, lastfm and librefm", why);
	service->kind = known->second;
	const bool listenBrainz = service->kind == ServiceKind::kListenBrainz;
	const std::set<std::string>& keys = listenBrainz ? kListenBrainzKeys : kLastfmKeys;
	// The type is in both key sets and passes through the chain below without a branch, having
	// been read already.
	for (auto&& [key, node] : table) {
		const std::string word(key.str());
		const std::string full = prefix + word;
		if (keys.count(word) == 0)
			return reader.Fail(key.source().begin.line,
				"unknown key " + full + " for a " + kind + " service", why);
		bool read = true;
		if (word == "url")
			read = reader.Text(node, full, &service->url, why);
		else if (word == "token_file")
			read = reader.File(node, full, true, &service->tokenFile, why);
		else if (word == "api_key_file")
			read = reader.File(node, full, true, &service->apiKeyFile, why);
		else if (word == "shared_secret_file")
			read = reader.File(node, full, true, &service->sharedSecretFile, why);
		else if (word == "session_file")
			read = reader.File(node, full, false, &service->sessionFile, why);
		else if (word == "since")
			read = reader.Date(node, full, &service->since, why);
		else if (word == "enabled") {
			// Checked for its type first, as as_boolean() gives a null pointer for any other node.
			if (!node.is_boolean())
				return reader.Fail(node.source().begin.line, full + " must be true or false", why);
			service->enabled = node.as_boolean()->get();
		}
		if (!read)
			return false;
	}
	// Filled in before JournalName is asked for, which works from the url.
	if (service->url.empty())
		service->url = default_url(service->kind);
	// Names the first required file that was not given. An api_key_file, for one, is needed for
	// lastfm and librefm but refused as an unknown key for listenbrainz.
	const char* missing = nullptr;
	if (listenBrainz && service->tokenFile.empty())
		missing = "token_file";
	else if (!listenBrainz && service->apiKeyFile.empty())
		missing = "api_key_file";
	else if (!listenBrainz && service->sharedSecretFile.empty())
		missing = "shared_secret_file";
	else if (!listenBrainz && service->sessionFile.empty())
		missing = "session_file";
	if (missing != nullptr)
		return reader.Fail(line, prefix + missing + " is missing", why);
	return true;
}

} // namespace

std::string ServiceConfig::JournalName() const
{
	// The stock Last.fm and Libre.fm addresses get short names, and any other url goes by what
	// service_name makes of it. The kind has to fit as well: a lastfm table pointed at the
	// Libre.fm address does not become "librefm".
	std::string own = service_name(url);
	if (kind == ServiceKind::kLastfm && own == kLastfmUrl)
		return "lastfm";
	if (kind == ServiceKind::kLibrefm && own == kLibrefmUrl)
		return "librefm";
	return own;
}

std::string listens_config_path(const char* configHome, const char* home)
{
	// A value that is unset, empty or relative is passed over in favour of the home directory. If
	// that is not absolute either, the path is empty and the caller has to deal with it.
	if (configHome != nullptr && configHome[0] == '/')
		return std::string(configHome) + "/overhear/listens.toml";
	if (home != nullptr && home[0] == '/')
		return std::string(home) + "/.config/overhear/listens.toml";
	return "";
}

status_t read_listens_config(const std::string& path, ListensConfig* config, std::string* why)
{
	std::error_code error;
	// A missing file has a status of its own, so a caller can tell "not configured" from the
	// B_BAD_DATA that all other faults give.
	if (!std::filesystem::exists(path, error)) {
		*why = "there is no " + path;
		return B_ENTRY_NOT_FOUND;
	}
	Reader reader(path);
	toml::table document;
	try {
		// toml++ reports a syntax error by throwing; it is turned into a status here, with its
		// line.
		document = toml::parse_file(path);
	} catch (const toml::parse_error& failure) {
		reader.Fail(failure.source().begin.line, std::string(failure.description()), why);
		return B_BAD_DATA;
	}
	ListensConfig read;
	read.path = path;
	// Two tables with one journal name would share the same record of what was sent, so the second
	// is refused below.
	std::map<std::string, std::string> journalNames; // to the table that took it
	std::vector<Rule> rules;
	for (auto&& [key, node] : document) {
		const std::string word(key.str());
		if (word == "rule") {
			const toml::array* tables = node.as_array();
			// Refuses a single [rule] table as well as a list that holds anything but tables.
			if (tables == nullptr || !tables->is_array_of_tables()) {
				reader.Fail(node.source().begin.line, "rule must be tables of [[rule]]", why);
				return B_BAD_DATA;
			}
			for (const toml::node& table : *tables) {
				Rule rule;
				// The rules read so far give the number, so the first is rule 1; this is the
				// number that Describe and the faults show.
				if (!read_rule(reader, *table.as_table(), static_cast<int>(rules.size()) + 1,
						table.source().begin.line, &rule, why))
					return B_BAD_DATA;
				rules.push_back(std::move(rule));
			}
			continue;
		}
		if (word != "service") {
			reader.Fail(key.source().begin.line, "unknown key " + word, why);
			return B_BAD_DATA;
		}
		const toml::table* services = node.as_table();
		if (services == nullptr) {
			reader.Fail(node.source().begin.line, "service must be a table of [service.NAME]", why);
			return B_BAD_DATA;
		}
		for (auto&& [name, table] : *services) {
			const std::string tableName(name.str());
			const int64_t line = name.source().begin.line;
			if (!table.is_table()) {
				reader.Fail(line, "service." + tableName + " must be a table", why);
				return B_BAD_DATA;
			}
			ServiceConfig service;
			if (!read_service(reader, tableName, *table.as_table(), line, &service, why))
				return B_BAD_DATA;
			// emplace keeps an existing entry, so on a clash `taken` leads to the earlier table,
			// which the fault names. Disabled services take part too.
			auto [taken, fresh] = journalNames.emplace(service.JournalName(), tableName);
			if (!fresh) {
				reader.Fail(line,
					"service." + tableName + " is the same service as service." + taken->second
						+ " (" + taken->first + ")",
					why);
				return B_BAD_DATA;
			}
			read.services.push_back(std::move(service));
		}
	}
	// Runs after the walk because a rule may be read before the services it names. A disabled
	// service still counts as known.
	for (const Rule& rule : rules)
		for (const std::string& name : rule.services) {
			bool known = std::any_of(read.services.begin(), read.services.end(),
				[&](const ServiceConfig& service) { return service.table == name; });
			if (!known) {
				reader.Fail(rule.line,
					"rule " + std::to_string(rule.number) + ": services: no [service." + name
						+ "] table names the service " + name,
					why);
				return B_BAD_DATA;
			}
		}
	read.rules = Rules(std::move(rules));
	*config = std::move(read);
	return B_OK;
}

} // namespace listens
