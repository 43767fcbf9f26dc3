// overhear-listens delivering to the services of listens.toml, in real
// processes: every listen reaches each service once, one that is down or
// rate-limits holds up no other, and the file is checked before anything is
// sent.

#include "ListensFixture.h"

namespace {

using namespace listens_testing;

class ServicesTest : public ListensTest {
protected:
	void WriteConfig(const std::string& text)
	{
		std::filesystem::create_directories(fConfig / "overhear");
		std::ofstream(ConfigFile(), std::ios::trunc) << text;
	}

	std::string ConfigFile() const { return fConfig / "overhear/listens.toml"; }

	std::string Service(const std::string& name, const std::string& url,
		const std::string& more = "")
	{
		return "[service." + name + "]\ntype = \"listenbrainz\"\nurl = \"" + url
			+ "\"\ntoken_file = \"" + fTokenFile + "\"\n" + more + "\n";
	}

	static std::string Loopback(int port) { return "http://127.0.0.1:" + std::to_string(port); }

	// The lines of the tool's standard error that hold `text`.
	std::vector<std::string> ErrorLines(const std::string& text)
	{
		std::vector<std::string> lines;
		std::istringstream err(read_file(fToolErr));
		for (std::string line; std::getline(err, line);)
			if (line.find(text) != std::string::npos)
				lines.push_back(line);
		return lines;
	}
};

TEST_F(ServicesTest, EachServiceGetsEveryListenOnceAndNoneWaitsForAnother)
{
	testing_support::Watchdog watchdog(200s);
	std::vector<Song> songs;
	for (int i = 0; i < 5; i++)
		songs.push_back({"s" + std::to_string(i) + ".wav", 0.3,
			SongTags{"Band", "Record", "Song " + std::to_string(i), i + 1}});
	const std::vector<Song> first(songs.begin(), songs.begin() + 3);

	TempDir upDir, limitedDir, laterDir;
	FakeService up(upDir, 0, {});
	// Rate limits every request, asking for ten minutes.
	FakeService limited(limitedDir, 0, {"--then", "429", "--reset-in", "600"});
	const int downPort = free_port(), laterPort = free_port(), offPort = free_port();
	WriteConfig(Service("up", up.Url()) + Service("limited", limited.Url())
		+ Service("down", Loopback(downPort))
		+ Service("later", Loopback(laterPort), "since = 2100-01-01")
		+ Service("off", Loopback(offPort), "enabled = false"));
	StartTool({"submit", "--interval", "1", "--timeout", "1"});
	Play(first);
	std::vector<int64_t> dates = WaitForLogged(first.size());
	ASSERT_TRUE(WaitForKept(up, first.size())) << read_file(fToolErr);
	ExpectKept(up, first, dates);

	// The service that was down comes back and gets what waited for it.
	EXPECT_FALSE(ErrorLines("cannot submit to " + Loopback(downPort)).empty());
	TempDir downDir;
	FakeService down(downDir, downPort, {});
	ASSERT_TRUE(WaitForKept(down, first.size(), 60s)) << read_file(fToolErr);
	ExpectKept(down, first, dates);

	Play({songs.begin() + 3, songs.end()});
	dates = WaitForLogged(songs.size());
	ASSERT_TRUE(WaitForKept(up, songs.size()));
	ASSERT_TRUE(WaitForKept(down, songs.size()));
	ExpectKept(up, songs, dates);
	ExpectKept(down, songs, dates);
	EXPECT_EQ(up.Duplicates() + down.Duplicates(), 0u);
	EXPECT_TRUE(limited.Kept().empty());
	EXPECT_FALSE(limited.Requests().empty());

	// status tells each service's state; the disabled one is not known.
	json status = Status();
	std::map<std::string, json> byName;
	for (const json& service : status["services"])
		byName[service["name"]] = service;
	EXPECT_EQ(byName.count(Loopback(offPort)), 0u);
	for (const std::string& url : {up.Url(), Loopback(downPort)}) {
		EXPECT_EQ(byName[url]["sent"], songs.size()) << url;
		EXPECT_EQ(byName[url]["queued"], 0) << url;
	}
	EXPECT_EQ(byName[limited.Url()]["queued"], songs.size());
	EXPECT_NE(byName[limited.Url()]["last_error"], nullptr);
	EXPECT_EQ(byName[Loopback(laterPort)]["skipped"], songs.size());
	EXPECT_EQ(byName[Loopback(laterPort)]["sent"], 0);

	// Each pass that hands listens on says where in one line.
	EXPECT_FALSE(ErrorLines("handed on").empty());
	for (const std::string& line : ErrorLines("handed on"))
		EXPECT_EQ(line.find(limited.Url()), std::string::npos) << line;
	EXPECT_FALSE(ErrorLines(" to " + up.Url()).empty());
	fTool->Stop(5s);
	EXPECT_EQ(fTool->Wait(5s), 0) << read_file(fToolErr);
	ExpectTokenNowhere();
}

TEST_F(ServicesTest, TheFileIsCheckedBeforeAnythingIsSent)
{
	testing_support::Watchdog watchdog(60s);
	FakeService service(fFiles, 0, {});
	ProcessResult none = Tool({"submit", "--once"});
	EXPECT_EQ(none.exitCode, 2);
	EXPECT_NE(none.err.find("needs --url and --token-file, or services in " + ConfigFile()),
		std::string::npos)
		<< none.err;

	const std::string good = Service("home", service.Url());
	const struct {
		std::string text;
		std::string said;
	} cases[] = {
		{good + "colour = \"blue\"\n", ConfigFile() + ":6: unknown key service.home.colour"},
		{good + "since = \"someday\"\n", ConfigFile() + ":6: service.home.since is no date"},
		{Service("home", "htp:/bad"), "htp:/bad"},
		{Service("home", service.Url(), "enabled = false"), "enables no service"},
	};
	for (const auto& [text, said] : cases) {
		WriteConfig(text);
		ProcessResult run = Tool({"submit", "--once"});
		EXPECT_NE(run.exitCode, 0) << text;
		EXPECT_NE(run.err.find(said), std::string::npos) << text << "\nsaid: " << run.err;
	}

	// A token file others may read is refused, and nothing is sent.
	WriteConfig(good);
	WriteToken(kToken, 0644);
	ProcessResult open = Tool({"submit", "--once"});
	EXPECT_EQ(open.exitCode, 1);
	EXPECT_NE(open.err.find("chmod 600"), std::string::npos) << open.err;
	EXPECT_EQ(open.err.find(kToken), std::string::npos);

	WriteToken(kToken, 0600);
	ProcessResult run = Tool({"submit", "--once", "--quiet"});
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(run.err.find("handed on"), std::string::npos) << run.err;
	EXPECT_TRUE(service.Requests().empty());

	// A table's name stands for its service where the journal takes one.
	ProcessResult requeue = Tool({"requeue", "--service", "home"});
	EXPECT_EQ(requeue.exitCode, 0) << requeue.err;
	EXPECT_NE(requeue.out.find("for " + service.Url() + "\n"), std::string::npos) << requeue.out;
	EXPECT_EQ(Tool({"requeue", "--service", "elsewhere"}).exitCode, 2);
}

TEST_F(ServicesTest, AtStartEachServiceIsAskedOnceWhetherItTakesTheToken)
{
	testing_support::Watchdog watchdog(90s);
	FakeService good(fFiles, 0, {"--user", "ann"});
	TempDir wrongDir;
	// This service knows another token: it refuses ours.
	FakeService wrong(wrongDir, 0, {"--token", "another-token"});
	const int nowherePort = free_port();
	WriteConfig(Service("good", good.Url()) + Service("wrong", wrong.Url())
		+ Service("nowhere", Loopback(nowherePort)));
	// Nothing is queued: only the check can tell a wrong token or a service
	// that does not answer.
	ProcessResult run = Tool({"submit", "--once"});
	EXPECT_EQ(run.exitCode, 1) << run.err;
	for (const std::string& said : {"delivering to " + good.Url() + " as ann\n",
			 "not delivering to " + wrong.Url() + ": it refused the token in " + fTokenFile,
			 "not delivering to " + Loopback(nowherePort) + " now: "})
		EXPECT_NE(run.err.find(said), std::string::npos) << said << " in:\n" << run.err;
	EXPECT_EQ(run.err.find(kToken), std::string::npos);
	EXPECT_TRUE(good.Requests().empty());
	EXPECT_TRUE(wrong.Requests().empty());

	WriteConfig(Service("good", good.Url()));
	run = Tool({"submit", "--once"});
	EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST_F(ServicesTest, RulesMendOrKeepBackWhatEachServiceIsSentAsTheyReadWhenSending)
{
	testing_support::Watchdog watchdog(120s);
	const std::vector<Song> songs{
		{"r0.wav", 0.3, SongTags{"Band", "Record", "Song - 2015 Remaster", 1}},
		{"r1.wav", 0.3, SongTags{"Band", "Record", "Skip me", 2}},
		{"r2.wav", 0.3, SongTags{"Band", "Record", "Plain", 3}},
	};
	TempDir bDir;
	FakeService b(bDir, 0, {});
	const int aPort = free_port();
	const std::string services = Service("a", Loopback(aPort)) + Service("b", b.Url());
	const std::string ignore = "[[rule]]\nignore = \"title\"\npattern = '^Skip'\n"
							   "services = [\"b\"]\n";
	const std::string strip = "[[rule]]\nrewrite = \"title\"\n"
							  "pattern = '\\s*[-(]\\s*\\d{4} Remaster(ed)?\\)?$'\nreplace = ''\n"
							  "services = [\"a\"]\n";
	// At first the rule for a strips something else.
	WriteConfig(services + ignore
		+ "[[rule]]\nrewrite = \"title\"\npattern = ' Remix$'\nreplace = ''\n"
		  "services = [\"a\"]\n");
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());
	// a is down: its listens stay queued, b gets those no rule keeps back.
	ProcessResult first = Tool({"submit", "--once"});
	EXPECT_EQ(first.exitCode, 1) << first.err;
	using Kept = std::vector<std::tuple<int64_t, std::string, std::string>>;
	EXPECT_EQ(b.Kept(),
		(Kept{{dates[0], "Song - 2015 Remaster", "Band"}, {dates[2], "Plain", "Band"}}));

	// rules test tells what the rules now in the file would do, and writes
	// nothing.
	WriteConfig(services + ignore + strip);
	// The journal and its write-ahead log; the -shm index is SQLite's scratch
	// memory, which any reader writes.
	auto journalBytes = [&] {
		return read_file(JournalFile()) + "|" + read_file(JournalFile() + "-wal");
	};
	const std::string before = journalBytes();
	ASSERT_GT(before.size(), 1u);
	ProcessResult test = Tool({"rules", "test"});
	EXPECT_EQ(test.exitCode, 0) << test.err;
	for (const std::string& said : {std::string("\"Song - 2015 Remaster\" by Band at "),
			 std::string("  a: title: \"Song - 2015 Remaster\" -> \"Song\"\n"),
			 std::string("  b: ignored by rule 1 (title ~ '^Skip')\n"),
			 std::string("the rules change 2 of 3 listens looked at")})
		EXPECT_NE(test.out.find(said), std::string::npos) << said << " in:\n" << test.out;
	EXPECT_EQ(test.out.find("Plain"), std::string::npos) << test.out;
	ProcessResult later = Tool({"rules", "test", "--since", std::to_string(dates.back() + 1)});
	EXPECT_NE(later.out.find("the rules change 0 of 0 listens"), std::string::npos) << later.out;
	EXPECT_TRUE(journalBytes() == before);

	// a comes back: the rule as it is now applies to what waited for it.
	FakeService a(fFiles, aPort, {});
	ProcessResult second = Tool({"submit", "--once"});
	EXPECT_EQ(second.exitCode, 0) << second.err;
	EXPECT_EQ(a.Kept(),
		(Kept{{dates[0], "Song", "Band"}, {dates[1], "Skip me", "Band"},
			{dates[2], "Plain", "Band"}}));
	EXPECT_EQ(b.Kept().size(), 2u);

	// The journal keeps the listen as logged; the delivery, what a got.
	EXPECT_EQ(Sql("SELECT title FROM listens ORDER BY title"), "Plain\nSkip me\nSong - 2015 Remaster\n");
	json sentAs = json::parse(Sql("SELECT d.sent_as FROM deliveries d JOIN services s "
								  "ON s.id = d.service_id WHERE d.sent_as IS NOT NULL AND s.name = '"
		+ Loopback(aPort) + "'"));
	EXPECT_EQ(sentAs["title"], "Song");
	EXPECT_EQ(Sql("SELECT count(*) FROM deliveries WHERE sent_as IS NOT NULL"), "1\n");

	// status says which listen a rule kept from b, and why.
	json status = ServiceStatus(b.Url());
	EXPECT_EQ(status["skipped"], 1);
	EXPECT_EQ(status["sent"], 2);
	ASSERT_EQ(status["latest_ignored"].size(), 1u) << status;
	EXPECT_EQ(status["latest_ignored"][0]["listen"]["title"], "Skip me");
	EXPECT_EQ(status["latest_ignored"][0]["reason"], "ignored by rule 1 (title ~ '^Skip')");
	ProcessResult text = Tool({"status"});
	EXPECT_NE(text.out.find("  skipped: \"Skip me\" by Band at "), std::string::npos) << text.out;
	EXPECT_EQ(ServiceStatus(Loopback(aPort))["skipped"], 0);

	// A faulty rule stops submit before anything is sent.
	WriteConfig(services + "[[rule]]\nignore = \"genre\"\npattern = 'x'\n");
	ProcessResult bad = Tool({"submit", "--once"});
	EXPECT_EQ(bad.exitCode, 2);
	EXPECT_NE(bad.err.find(ConfigFile() + ":12: rule 1: ignore: there is no field 'genre'"),
		std::string::npos)
		<< bad.err;
	EXPECT_EQ(Tool({"rules", "test"}).exitCode, 2);
}

} // namespace
