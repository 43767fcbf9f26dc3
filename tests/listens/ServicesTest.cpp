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
		std::istringstream err(ReadFile(fToolErr));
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
	const int downPort = FreePort(), laterPort = FreePort(), offPort = FreePort();
	WriteConfig(Service("up", up.Url()) + Service("limited", limited.Url())
		+ Service("down", Loopback(downPort))
		+ Service("later", Loopback(laterPort), "since = 2100-01-01")
		+ Service("off", Loopback(offPort), "enabled = false"));
	StartTool({"submit", "--interval", "1", "--timeout", "1"});
	Play(first);
	std::vector<int64_t> dates = WaitForLogged(first.size());
	ASSERT_TRUE(WaitForKept(up, first.size())) << ReadFile(fToolErr);
	ExpectKept(up, first, dates);

	// The service that was down comes back and gets what waited for it.
	EXPECT_FALSE(ErrorLines("cannot submit to " + Loopback(downPort)).empty());
	TempDir downDir;
	FakeService down(downDir, downPort, {});
	ASSERT_TRUE(WaitForKept(down, first.size(), 60s)) << ReadFile(fToolErr);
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
	EXPECT_EQ(fTool->Wait(5s), 0) << ReadFile(fToolErr);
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
	const int nowherePort = FreePort();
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

} // namespace
