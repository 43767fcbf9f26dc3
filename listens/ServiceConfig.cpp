#include "ServiceConfig.h"

#include "Export.h"
#include "journal/Journal.h"

#include <toml++/toml.h>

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

const std::set<std::string> kListenBrainzKeys = {"type", "url", "token_file", "enabled", "since"};
const std::set<std::string> kLastfmKeys = {"type", "url", "api_key_file", "shared_secret_file",
	"session_file", "enabled", "since"};

std::string DefaultUrl(ServiceKind kind)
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
	Reader(const std::string& path)
		: fPath(path),
		  fDirectory(std::filesystem::path(path).parent_path())
	{
	}

	bool Fail(int64_t line, const std::string& what, std::string* why) const
	{
		*why = fPath + ":" + std::to_string(line) + ": " + what;
		return false;
	}

	bool Text(const toml::node& node, const std::string& key, std::string* value,
		std::string* why) const
	{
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
		std::filesystem::path file(*value);
		if (file.is_relative())
			file = fDirectory / file;
		*value = file.string();
		std::error_code error;
		if (mustExist && !std::filesystem::exists(file, error))
			return Fail(node.source().begin.line, key + ": there is no file " + *value, why);
		return true;
	}

	// A TOML date or date-time (UTC when it names no offset), seconds since
	// 1970, or a text that ParseSince reads.
	bool Date(const toml::node& node, const std::string& key, std::optional<int64_t>* value,
		std::string* why) const
	{
		if (const toml::value<int64_t>* seconds = node.as_integer()) {
			*value = seconds->get();
			return true;
		}
		std::optional<std::string> text;
		if (const toml::value<toml::date>* date = node.as_date())
			text = Iso(date->get(), {});
		else if (const toml::value<toml::date_time>* moment = node.as_date_time()) {
			if (moment->get().offset && moment->get().offset->minutes != 0)
				return Fail(node.source().begin.line, key + " must be a UTC date (Z or no offset)",
					why);
			text = Iso(moment->get().date, moment->get().time);
		} else
			text = node.value<std::string>();
		std::optional<int64_t> parsed = text ? ParseSince(*text) : std::nullopt;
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

bool ReadService(const Reader& reader, const std::string& name, const toml::table& table,
	int64_t line, ServiceConfig* service, std::string* why)
{
	const std::string prefix = "service." + name + ".";
	service->table = name;
	service->line = line;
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
			if (!node.is_boolean())
				return reader.Fail(node.source().begin.line, full + " must be true or false", why);
			service->enabled = node.as_boolean()->get();
		}
		if (!read)
			return false;
	}
	if (service->url.empty())
		service->url = DefaultUrl(service->kind);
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
	std::string own = ServiceName(url);
	if (kind == ServiceKind::kLastfm && own == kLastfmUrl)
		return "lastfm";
	if (kind == ServiceKind::kLibrefm && own == kLibrefmUrl)
		return "librefm";
	return own;
}

std::string ListensConfigPath(const char* configHome, const char* home)
{
	if (configHome != nullptr && configHome[0] == '/')
		return std::string(configHome) + "/overhear/listens.toml";
	if (home != nullptr && home[0] == '/')
		return std::string(home) + "/.config/overhear/listens.toml";
	return "";
}

status_t ReadListensConfig(const std::string& path, ListensConfig* config, std::string* why)
{
	std::error_code error;
	if (!std::filesystem::exists(path, error)) {
		*why = "there is no " + path;
		return B_ENTRY_NOT_FOUND;
	}
	Reader reader(path);
	toml::table document;
	try {
		document = toml::parse_file(path);
	} catch (const toml::parse_error& failure) {
		reader.Fail(failure.source().begin.line, std::string(failure.description()), why);
		return B_BAD_DATA;
	}
	ListensConfig read;
	read.path = path;
	std::map<std::string, std::string> journalNames; // to the table that took it
	for (auto&& [key, node] : document) {
		const std::string word(key.str());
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
			if (!ReadService(reader, tableName, *table.as_table(), line, &service, why))
				return B_BAD_DATA;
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
	*config = std::move(read);
	return B_OK;
}

} // namespace listens
