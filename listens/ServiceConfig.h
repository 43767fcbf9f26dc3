#pragma once

// The services `submit` delivers to, as listens.toml names them
// ($XDG_CONFIG_HOME/overhear/listens.toml, read with toml++): one table
// [service.NAME] per service, each with its type, its URL (the service's own
// by default), the files that hold its secrets, whether it is enabled and the
// date from which it gets listens; and the [[rule]] tables (Rules.h).
// docs/listens.md describes the file.
// Thread rule: plain functions and values, safe from any thread.

#include "Rules.h"

#include <support/SupportDefs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace listens {

enum class ServiceKind { kListenBrainz, kLastfm, kLibrefm };

struct ServiceConfig {
	std::string table; // NAME of [service.NAME]
	ServiceKind kind = ServiceKind::kListenBrainz;
	std::string url;
	// ListenBrainz-compatible services: the user token.
	std::string tokenFile;
	// Last.fm and Libre.fm: the API account's key and shared secret, and the
	// session key that `login` writes (it need not exist yet).
	std::string apiKeyFile;
	std::string sharedSecretFile;
	std::string sessionFile;
	bool enabled = true;
	std::optional<int64_t> since; // only listens from this date on
	int64_t line = 0; // where its table begins in the file

	// The name the journal knows it by: a ListenBrainz-compatible service by
	// its URL, Last.fm and Libre.fm at their own address by "lastfm" and
	// "librefm" (the names `import --from` takes), elsewhere by the URL.
	std::string JournalName() const;
};

struct ListensConfig {
	std::string path;
	std::vector<ServiceConfig> services;
	Rules rules; // the [[rule]] tables, in file order
};

// The file's usual place: $XDG_CONFIG_HOME/overhear/listens.toml, or
// ~/.config/overhear/listens.toml; empty when neither variable names a
// directory.
std::string listens_config_path(const char* configHome, const char* home);

// Reads the file at `path`: B_ENTRY_NOT_FOUND when there is none, B_BAD_DATA
// with a line "FILE:LINE: ..." naming the key at fault when it is not TOML, has
// a key this version does not know, a value of the wrong kind, a malformed
// date, a secret file that does not exist, two tables for one service, or a
// rule whose pattern RE2 refuses, whose field does not exist or that names a
// service no table has.
// Secret files named by a relative path are taken from the file's directory.
status_t read_listens_config(const std::string& path, ListensConfig* config, std::string* why);

} // namespace listens
