#pragma once

// The [[rule]] tables of listens.toml: what is left out of, or mended in,
// what each service is sent. A rule reads one field of a listen (artist,
// title, album or file_name) with an RE2 pattern (linear time, so no pattern
// can hang the tool) and either ignores the listen, rewrites the field, or
// splits it into other fields by the pattern's groups. Rules apply in file
// order, each to every service or to those it names; the journal keeps the
// listen as logged. docs/listens.md describes the tables.
// Thread rule: a Rules is read-only once built, safe from any thread.

#include "Listen.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace re2 {
class RE2;
}

namespace listens {

enum class ListenField { kArtist, kTitle, kAlbum, kFileName };

// The field's name as the file writes it; nullopt for another word.
std::optional<ListenField> listen_field_named(const std::string& name);
const char* listen_field_name(ListenField field);

struct Rule {
	enum class Action { kIgnore, kRewrite, kSplit };
	int number = 0; // from 1, in file order
	int64_t line = 0;
	Action action = Action::kIgnore;
	ListenField field = ListenField::kTitle; // the field the pattern reads
	std::shared_ptr<const re2::RE2> pattern;
	std::string replacement; // kRewrite: \1 names a group
	std::vector<ListenField> into; // kSplit: group N+1 goes to into[N]
	std::optional<ListenField> whenEmpty; // applies only when this field is empty
	std::vector<std::string> services; // NAMEs of [service.NAME]; none: every service

	bool For(const std::string& service) const;
	// "rule 2 (title ~ 'Remaster')", as status and `rules test` say it.
	std::string Describe() const;
};

// What the rules make of a listen for one service.
struct RuleResult {
	bool ignored = false;
	std::string reason; // when ignored: "ignored by rule N (...)"
	Listen listen; // as it will be sent
};

class Rules {
public:
	Rules() = default;
	explicit Rules(std::vector<Rule> rules);

	bool Empty() const { return fRules.empty(); }
	const std::vector<Rule>& All() const { return fRules; }
	// The rules that apply to `service` (a NAME of [service.NAME]; empty for
	// the service of --url, which only rules naming no service apply to).
	Rules For(const std::string& service) const;
	// Every rule in order; an ignoring rule ends it.
	RuleResult Apply(const Listen& listen) const;

private:
	std::vector<Rule> fRules;
};

// What `rules test` says the rules do to `listen` at each of `services`
// (NAMEs of [service.NAME]), one line each: "NAME: ignored by rule N (...)"
// or "NAME: FIELD: \"BEFORE\" -> \"AFTER\"" for each field changed; none
// for a service the listen goes to as it is.
std::vector<std::string> rule_effects(const Rules& rules, const std::vector<std::string>& services,
	const Listen& listen);

} // namespace listens
