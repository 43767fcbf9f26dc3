// The [[rule]] tables of listens.toml, read from real files, against listens:
// ignore, rewrite and split, per service, in file order, and the faults named
// by the file, its line and its key.

#include "Rules.h"
#include "ServiceConfig.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using listens::Listen;
using listens::ListensConfig;
using listens::RuleResult;
using testing_support::TempDir;

// Feeds rule texts through the real config reader and checks both what the resulting rules do to a
// listen and how faults are reported. The fixture writes a token file and a listens.toml with two
// fixed services ahead of the rules under test, then hands back the parsed config, its status and
// the message. The behaviour tests apply the rules to hand-built listens, filtered by service or
// as a whole, and compare the outcome with an expected listen or the start of an ignore reason.
// Line numbers in the fault test depend on the length of the services text.
const char* const kServices = "[service.a]\ntype = \"listenbrainz\"\ntoken_file = \"token\"\n"
							  "[service.b]\ntype = \"listenbrainz\"\ntoken_file = \"token\"\n"
							  "url = \"http://127.0.0.1:1\"\n";

class RulesTest : public ::testing::Test {
protected:
	// The reader refuses a token_file that does not exist, so without this file the two services
	// would themselves be faulty.
	void SetUp() override { std::ofstream(fDir / "token") << "x\n"; }

	status_t Read(const std::string& rules, ListensConfig* config, std::string* why)
	{
		// The unnamed stream is destroyed at the end of this statement, which flushes and closes
		// the file before it is read. Opening truncates, so a second call does not see the rules
		// of the first.
		std::ofstream(fPath) << kServices << rules;
		return listens::read_listens_config(fPath, config, why);
	}

	TempDir fDir;
	// Built from fDir, which must stay declared above it: members are initialized in order of
	// declaration.
	std::string fPath = fDir / "listens.toml";
};

Listen song(std::string title, std::string artist, std::string album = "")
{
	Listen listen;
	// One fixed date, so that comparing two whole listens turns on their texts.
	listen.date = 1700000000;
	listen.title = std::move(title);
	listen.artist = std::move(artist);
	listen.album = std::move(album);
	return listen;
}

// Rules are numbered from 1 in the file, and the number survives the choice by service: b skips
// rule 1, yet its reasons still say rule 3 and rule 4. For a, "Y - Tune - 2011 Remaster" without
// an artist loses its suffix to rule 1, then rule 2 splits "Y - Tune" into artist Y and title
// Tune.
TEST_F(RulesTest, RulesIgnoreOrMendEachServicesListensInFileOrder)
{
	ListensConfig config;
	std::string why;
	// TOML literal strings keep the backslashes for RE2.
	ASSERT_EQ(Read("[[rule]]\n"
				   "rewrite = \"title\"\n"
				   "pattern = '\\s*[-(]\\s*\\d{4} Remaster(ed)?\\)?$'\n"
				   "replace = ''\n"
				   "services = [\"a\"]\n"
				   "[[rule]]\n"
				   "split = \"title\"\n"
				   "pattern = '^(.+?) - (.+)$'\n"
				   "into = [\"artist\", \"title\"]\n"
				   "when_empty = \"artist\"\n"
				   "[[rule]]\n"
				   "ignore = \"artist\"\n"
				   "pattern = '(?i)^white noise$'\n"
				   "[[rule]]\n"
				   "ignore = \"album\"\n"
				   "pattern = 'Audiobook'\n"
				   "services = [\"b\"]\n"
				   "[[rule]]\n"
				   "rewrite = \"artist\"\n"
				   "pattern = '^(.+), The$'\n"
				   "replace = 'The \\1'\n",
				  &config, &why),
		B_OK)
		<< why;
	ASSERT_EQ(config.rules.All().size(), 5u);
	const struct {
		Listen listen;
		std::string service;
		std::string ignoredBy; // the start of the reason; empty: sent
		// Left empty in rows that expect an ignore, where it is not compared.
		Listen sent;
	} cases[] = {
		{song("Song - 2015 Remaster", "X"), "a", "", song("Song", "X")},
		{song("Song (2009 Remastered)", "X"), "a", "", song("Song", "X")},
		// The rule names service a only.
		{song("Song - 2015 Remaster", "X"), "b", "", song("Song - 2015 Remaster", "X")},
		// A partial match: the suffix only at the end.
		{song("2015 Remaster Blues", "X"), "a", "", song("2015 Remaster Blues", "X")},
		// Split fills an empty artist; then the remaster rule, earlier in the
		// file, has already run on the packed title.
		{song("Y - Tune - 2011 Remaster", ""), "a", "", song("Tune", "Y")},
		{song("Y - Tune", ""), "b", "", song("Tune", "Y")},
		{song("Y - Tune", "Z"), "b", "", song("Y - Tune", "Z")},
		// The split artist is what the ignore rule after it reads.
		{song("White Noise - Rain", ""), "a", "ignored by rule 3 (artist ~ '(?i)^white noise$')",
			{}},
		{song("Rain", "white noise"), "b", "ignored by rule 3", {}},
		{song("Chapter 1", "R", "An Audiobook"), "b", "ignored by rule 4", {}},
		{song("Chapter 1", "R", "An Audiobook"), "a", "", song("Chapter 1", "R", "An Audiobook")},
		{song("Song", "Beatles, The"), "b", "", song("Song", "The Beatles")},
		// --url's service: only rules that name no service.
		{song("Song - 2015 Remaster", "Beatles, The"), "", "",
			song("Song - 2015 Remaster", "The Beatles")},
	};
	for (const auto& [listen, service, ignoredBy, sent] : cases) {
		RuleResult result = config.rules.For(service).Apply(listen);
		SCOPED_TRACE(listen.title + " by " + listen.artist + " for '" + service + "'");
		EXPECT_EQ(result.ignored, !ignoredBy.empty());
		if (!ignoredBy.empty()) {
			// At position 0 rfind can match only the start, so a row may give the rule's number
			// and leave out the pattern.
			EXPECT_EQ(result.reason.rfind(ignoredBy, 0), 0u) << result.reason;
			continue;
		}
		Listen expected = sent;
		expected.date = listen.date;
		EXPECT_EQ(result.listen, expected)
			<< result.listen.title << " by " << result.listen.artist;
	}
	// Nothing is said of b: rule 1 does not name it, and the split passes over a listen whose
	// artist is filled.
	EXPECT_EQ(listens::rule_effects(config.rules, {"a", "b"}, song("Song - 2015 Remaster", "X")),
		(std::vector<std::string>{"a: title: \"Song - 2015 Remaster\" -> \"Song\""}));
}

// Nested repeats like these take exponential time in a backtracking matcher once the end fails to
// match. RE2 takes time linear in the text.
TEST_F(RulesTest, APatternThatBacktracksElsewhereFinishes)
{
	ListensConfig config;
	std::string why;
	ASSERT_EQ(Read("[[rule]]\nignore = \"title\"\npattern = '(a+)+$'\n"
				   "[[rule]]\nrewrite = \"artist\"\npattern = '(x+x+)+y'\nreplace = 'z'\n",
				  &config, &why),
		B_OK)
		<< why;
	// The final b keeps the first pattern from reaching the end, and the artist holds no y for the
	// second, so neither rule may touch the listen.
	Listen listen = song(std::string(50000, 'a') + "b", std::string(50000, 'x'));
	RuleResult result = config.rules.Apply(listen);
	EXPECT_FALSE(result.ignored);
	EXPECT_EQ(result.listen, listen);
	// Without the b the title is all a's and the first rule matches, so the miss above was not a
	// failure to cope with the length.
	listen.title.pop_back();
	EXPECT_TRUE(config.rules.Apply(listen).ignored);
}

// A bad value is mostly named at its key's line: the pattern, third in its table, is at 10. A
// missing key has no line, so the table's header stands in: 8 for the first rule, 11 for a second
// one after three lines.
TEST_F(RulesTest, AFaultyRuleIsNamedByFileLineAndKey)
{
	const struct {
		std::string text;
		std::string said; // after "FILE:"
	} cases[] = {
		{"[[rule]]\nignore = \"title\"\npattern = 'x'\nservice = [\"a\"]\n",
			"11: rule 1: unknown key service"},
		{"[[rule]]\nignore = \"title\"\npattern = '(unclosed'\n",
			"10: rule 1: pattern: missing ): (unclosed"},
		{"[[rule]]\nignore = \"genre\"\npattern = 'x'\n",
			"9: rule 1: ignore: there is no field 'genre'"},
		{"[[rule]]\nignore = \"title\"\npattern = 'x'\nservices = [\"c\"]\n",
			"8: rule 1: services: no [service.c] table"},
		{"[[rule]]\nignore = \"title\"\npattern = 'x'\n[[rule]]\nrewrite = \"title\"\n"
		 "pattern = 'x'\n",
			"11: rule 2: replace is missing"},
		{"[[rule]]\nrewrite = \"title\"\npattern = 'x'\nreplace = '\\2'\n",
			"11: rule 1: replace: Rewrite schema requests 2 matches"},
		{"[[rule]]\nsplit = \"title\"\npattern = '(.*) - (.*)'\ninto = [\"artist\", \"who\"]\n",
			"11: rule 1: into: there is no field 'who'"},
		{"[[rule]]\nsplit = \"title\"\npattern = '(.*) - .*'\ninto = [\"artist\", \"title\"]\n",
			"11: rule 1: into names 2 fields but the pattern has 1 groups"},
		{"[[rule]]\nignore = \"title\"\nrewrite = \"title\"\npattern = 'x'\n",
			"8: rule 1: needs one of ignore, rewrite and split"},
		{"[[rule]]\nignore = \"title\"\n", "8: rule 1: pattern is missing"},
		{"[[rule]]\nignore = \"title\"\npattern = 'x'\nwhen_empty = \"nothing\"\n",
			"11: rule 1: when_empty: there is no field 'nothing'"},
		{"[rule]\nignore = \"title\"\n", "8: rule must be tables of [[rule]]"},
	};
	for (const auto& [text, said] : cases) {
		// Fresh in each round, so that the message of the row before cannot satisfy this one.
		ListensConfig config;
		std::string why;
		EXPECT_EQ(Read(text, &config, &why), B_BAD_DATA) << text;
		EXPECT_EQ(why.rfind(fPath + ":" + said, 0), 0u) << text << "\nsaid: " << why;
	}
}

} // namespace
