/*
 * Applies an ordered list of pattern rules to a copy of a listen, for one service at a time.
 * Rules::For picks the rules of a service and Apply runs them in turn, each working on what the
 * ones before it left, until one ignores the listen or the list ends. rule_effects runs both for
 * several services and words the differences.
 */
#include "Rules.h"

#include <re2/re2.h>

#include <algorithm>

namespace listens {

namespace {

// Indexed by ListenField, so the order here must follow the enum's; both lookups below cast
// between the two.
const char* const kFieldNames[] = {"artist", "title", "album", "file_name"};

std::string* field_of(Listen& listen, ListenField field)
{
	switch (field) {
		case ListenField::kArtist:
			return &listen.artist;
		case ListenField::kTitle:
			return &listen.title;
		case ListenField::kAlbum:
			return &listen.album;
		case ListenField::kFileName:
			return &listen.fileName;
	}
	return &listen.title;
}

} // namespace

std::optional<ListenField> listen_field_named(const std::string& name)
{
	for (size_t i = 0; i < std::size(kFieldNames); i++)
		if (name == kFieldNames[i])
			return static_cast<ListenField>(i);
	return std::nullopt;
}

const char* listen_field_name(ListenField field)
{
	return kFieldNames[static_cast<size_t>(field)];
}

bool Rule::For(const std::string& service) const
{
	if (services.empty())
		return true;
	return std::find(services.begin(), services.end(), service) != services.end();
}

std::string Rule::Describe() const
{
	// Needs a compiled pattern; a Rule without one must not get here.
	return "rule " + std::to_string(number) + " (" + listen_field_name(field) + " ~ '"
		+ pattern->pattern() + "')";
}

Rules::Rules(std::vector<Rule> rules)
	: fRules(std::move(rules))
{
}

Rules Rules::For(const std::string& service) const
{
	std::vector<Rule> chosen;
	// With an empty name only rules that list no service are chosen; Rule::For would give the
	// same, as no listed name is empty when read from the file.
	for (const Rule& rule : fRules)
		if (service.empty() ? rule.services.empty() : rule.For(service))
			chosen.push_back(rule);
	return Rules(std::move(chosen));
}

RuleResult Rules::Apply(const Listen& listen) const
{
	RuleResult result;
	result.listen = listen;
	Listen& mended = result.listen;
	for (const Rule& rule : fRules) {
		// Looks at the mended copy: once an earlier rule has filled the artist, a later rule with
		// when_empty = "artist" is skipped.
		if (rule.whenEmpty && !field_of(mended, *rule.whenEmpty)->empty())
			continue;
		std::string* field = field_of(mended, rule.field);
		switch (rule.action) {
			case Rule::Action::kIgnore:
				// A partial match finds the pattern anywhere in the field, unless the pattern has
				// anchors of its own.
				if (RE2::PartialMatch(*field, *rule.pattern)) {
					result.ignored = true;
					result.reason = "ignored by " + rule.Describe();
					return result;
				}
				break;
			case Rule::Action::kRewrite:
				RE2::GlobalReplace(field, *rule.pattern, rule.replacement);
				break;
			case Rule::Action::kSplit: {
				// The groups are read before any field is written, as `into`
				// may name the field read.
				std::vector<std::string> groups(rule.into.size());
				std::vector<RE2::Arg> args(groups.size());
				std::vector<const RE2::Arg*> pointers(groups.size());
				// With the pattern "(.+) - (.+)" on the title and into = artist, title, the title
				// "A - B" gives the artist "A" and the title "B". Both vectors have their full
				// size beforehand, so the addresses taken here stay valid.
				for (size_t i = 0; i < groups.size(); i++) {
					args[i] = RE2::Arg(&groups[i]);
					pointers[i] = &args[i];
				}
				// No match leaves all fields as they were, and the next rule goes on.
				if (!RE2::PartialMatchN(*field, *rule.pattern, pointers.data(),
						static_cast<int>(pointers.size())))
					break;
				for (size_t i = 0; i < groups.size(); i++)
					*field_of(mended, rule.into[i]) = groups[i];
				break;
			}
		}
	}
	return result;
}

std::vector<std::string> rule_effects(const Rules& rules, const std::vector<std::string>& services,
	const Listen& listen)
{
	std::vector<std::string> lines;
	for (const std::string& service : services) {
		RuleResult result = rules.For(service).Apply(listen);
		if (result.ignored) {
			lines.push_back(service + ": " + result.reason);
			continue;
		}
		// A copy, because field_of takes a listen that can be changed.
		Listen before = listen;
		for (ListenField field : {ListenField::kArtist, ListenField::kTitle, ListenField::kAlbum,
				 ListenField::kFileName}) {
			const std::string& was = *field_of(before, field);
			const std::string& is = *field_of(result.listen, field);
			if (was != is)
				lines.push_back(service + ": " + listen_field_name(field) + ": \"" + was
					+ "\" -> \"" + is + "\"");
		}
	}
	return lines;
}

} // namespace listens
