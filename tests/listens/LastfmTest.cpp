// overhear-listens delivering to Last.fm's 2.0 API (a small stand-in of the
// test's own, fake_lastfm.py, that checks every signature) beside a
// ListenBrainz-compatible service, in real processes with the real player,
// add-on and server: each listen reaches each service once, what Last.fm
// ignores is recorded with its meaning, listens older than 14 days are never
// sent, the session is checked once at start, errors that stop the service
// stop only it until the file they concern changes, a batch's whole answer is
// one write, the rules apply per service, and `login` walks the desktop
// sign-in and keeps the session key private.

#include "ListensFixture.h"

#include <sys/stat.h>

namespace {

using namespace listens_testing;

const std::string kApiKey = "key-0c1d2e3f4a5b6c7d";
const std::string kSecret = "secret-9e8d7c6b5a4f";
const std::string kSession = "session-77aa88bb99cc";
// What the files may hold instead, taken as well by the service.
const std::string kNewApiKey = "key-5e6f7a8b9c0d1e2f";
const std::string kNewSession = "session-11dd22ee33ff";

// The method and the error of calls to the service, in order.
using Calls = std::vector<std::pair<std::string, int>>;

class FakeLastfm {
public:
	FakeLastfm(const TempDir& dir, const std::vector<std::string>& options)
		: fRecord(dir / "lastfm-received.jsonl"),
		  fRequests(dir / "lastfm-requests.jsonl")
	{
		std::string portFile = dir / "lastfm-port";
		std::vector<std::string> argv{PYTHON_PATH, FAKE_LASTFM_PATH, "--key", kApiKey, "--secret",
			kSecret, "--session", kSession, "--port-file", portFile, "--record", fRecord,
			"--requests", fRequests};
		argv.insert(argv.end(), options.begin(), options.end());
		fProcess = std::make_unique<ChildProcess>(argv);
		EXPECT_TRUE(wait_for_condition([&] { return std::filesystem::exists(portFile); }, 10s));
		fPort = std::atoi(read_file(portFile).c_str());
	}

	std::string Url() const { return "http://127.0.0.1:" + std::to_string(fPort) + "/2.0"; }
	std::vector<json> Arrived() const { return json_lines(fRecord); }
	std::vector<json> Requests() const { return json_lines(fRequests); }

	// The (timestamp, track, artist) of each listen that arrived, in order.
	std::vector<std::tuple<int64_t, std::string, std::string>> Kept() const
	{
		std::vector<std::tuple<int64_t, std::string, std::string>> kept;
		for (const json& line : Arrived())
			kept.emplace_back(std::stoll(line["timestamp"].get<std::string>()),
				line["track"].get<std::string>(), line["artist"].get<std::string>());
		return kept;
	}

private:
	std::string fRecord;
	std::string fRequests;
	std::unique_ptr<ChildProcess> fProcess;
	int fPort = 0;
};

class LastfmTest : public ListensTest {
protected:
	void SetUp() override
	{
		ListensTest::SetUp();
		WriteSecret(fKeyFile, kApiKey);
		WriteSecret(fSecretFile, kSecret);
	}

	static void WriteSecret(const std::string& path, const std::string& secret)
	{
		std::ofstream(path, std::ios::trunc) << secret << "\n";
		chmod(path.c_str(), 0600);
	}

	void WriteConfig(const std::string& text)
	{
		std::filesystem::create_directories(fConfig / "overhear");
		std::ofstream(fConfig / "overhear/listens.toml", std::ios::trunc) << text;
	}

	std::string LastfmService(const FakeLastfm& lastfm)
	{
		return LastfmService("fm", lastfm.Url(), fSessionFile);
	}

	std::string LastfmService(const std::string& table, const std::string& url,
		const std::string& sessionFile)
	{
		return "[service." + table + "]\ntype = \"lastfm\"\nurl = \"" + url
			+ "\"\napi_key_file = \"" + fKeyFile + "\"\nshared_secret_file = \"" + fSecretFile
			+ "\"\nsession_file = \"" + sessionFile + "\"\n\n";
	}

	// The method and the error of each call the service was asked.
	static Calls Asked(const FakeLastfm& lastfm)
	{
		Calls calls;
		for (const json& request : lastfm.Requests())
			calls.emplace_back(request["method"], request["error"]);
		return calls;
	}

	// How many lines of the tool's standard error hold `text`.
	size_t ErrorLines(const std::string& text)
	{
		size_t count = 0;
		std::istringstream err(read_file(fToolErr));
		for (std::string line; std::getline(err, line);)
			count += line.find(text) != std::string::npos ? 1 : 0;
		return count;
	}

	std::string BrainzService(const FakeService& service)
	{
		return "[service.brainz]\ntype = \"listenbrainz\"\nurl = \"" + service.Url()
			+ "\"\ntoken_file = \"" + fTokenFile + "\"\n\n";
	}

	// No output of the tool and no file but their own holds a secret.
	void ExpectSecretsNowhere(const std::vector<std::string>& outputs)
	{
		std::vector<std::string> texts = outputs;
		texts.push_back(read_file(fToolOut));
		texts.push_back(read_file(fToolErr));
		if (std::filesystem::exists(fStateDir))
			for (const auto& entry : std::filesystem::recursive_directory_iterator(fStateDir))
				if (entry.is_regular_file())
					texts.push_back(read_file(entry.path()));
		for (const std::string& text : texts)
			for (const std::string& secret : {kSecret, kSession, kNewSession, kToken})
				EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
	}

	std::string fKeyFile = fFiles / "api-key";
	std::string fSecretFile = fFiles / "shared-secret";
	std::string fSessionFile = fFiles / "session";
};

TEST_F(LastfmTest, EachListenReachesBothServicesOnceAndWhatLastfmIgnoresIsSaid)
{
	testing_support::Watchdog watchdog(200s);
	TempDir lastfmDir, brainzDir;
	FakeLastfm lastfm(lastfmDir, {"--ignore-artist", "Shunned"});
	FakeService brainz(brainzDir, 0, {});
	WriteSecret(fSessionFile, kSession);
	WriteConfig(LastfmService(lastfm) + BrainzService(brainz));

	// A listen of 20 days ago, imported: Last.fm would ignore it.
	const int64_t old = time(nullptr) - 20 * 86400;
	std::string imported = fFiles / "old.jsonl";
	std::ofstream(imported) << json{{"listened_at", old},
		{"track_metadata", {{"artist_name", "Elder"}, {"track_name", "Long Ago"}}}}
								   .dump()
							<< "\n";
	ProcessResult import = Tool({"import", "--format", "listenbrainz", imported});
	ASSERT_EQ(import.exitCode, 0) << import.err;

	std::vector<Song> songs;
	for (int i = 0; i < 3; i++)
		songs.push_back({"s" + std::to_string(i) + ".wav", 0.3,
			SongTags{"Band", "Record", "Song " + std::to_string(i), i + 1}});
	songs.push_back({"x.wav", 0.3, SongTags{"Shunned", "Record", "Nope", 4}});
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());

	// The ignored listen is set aside, so the pass says it failed; the next
	// pass has nothing left to send anywhere.
	ProcessResult first = Tool({"submit", "--once"});
	EXPECT_EQ(first.exitCode, 1) << first.err;
	ProcessResult again = Tool({"submit", "--once"});
	EXPECT_EQ(again.exitCode, 0) << again.err;

	std::vector<std::tuple<int64_t, std::string, std::string>> expected;
	for (size_t i = 0; i < songs.size(); i++)
		expected.emplace_back(dates[i], songs[i].tags->title, songs[i].tags->artist);
	EXPECT_EQ(lastfm.Kept(), expected);
	// Every scrobble was signed right, and none of them carried the old one.
	for (const json& request : lastfm.Requests())
		EXPECT_EQ(request["error"], 0) << request;

	expected.insert(expected.begin(), {old, "Long Ago", "Elder"});
	EXPECT_EQ(brainz.Kept(), expected);
	EXPECT_EQ(brainz.Duplicates(), 0u);

	json fm = ServiceStatus(lastfm.Url());
	ASSERT_TRUE(fm.is_object()) << Status().dump(1);
	EXPECT_EQ(fm["sent"], 3);
	EXPECT_EQ(fm["refused"], 1);
	EXPECT_EQ(fm["skipped"], 1);
	EXPECT_EQ(fm["queued"], 0);
	ASSERT_EQ(fm["latest_refusals"].size(), 1u);
	EXPECT_EQ(fm["latest_refusals"][0]["reason"],
		"ignored by " + fm["name"].get<std::string>() + ": code 1, artist ignored");
	EXPECT_EQ(Sql("SELECT d.reason FROM deliveries d JOIN listens l ON l.id = d.listen_id "
				  "JOIN services s ON s.id = d.service_id WHERE d.state = 'skipped' AND s.name = '"
				  + fm["name"].get<std::string>() + "'"),
		"too old for Last.fm\n");
	for (const std::string& said :
		{fm["name"].get<std::string>() + " ignored 1 listens (code 1, artist ignored)",
			"refused by " + fm["name"].get<std::string>()})
		EXPECT_NE(first.err.find(said), std::string::npos) << said << " in:\n" << first.err;
	ExpectSecretsNowhere({first.out, first.err, again.out, again.err, import.out, import.err});
}

TEST_F(LastfmTest, ASessionItNoLongerTakesStopsOnlyLastfm)
{
	testing_support::Watchdog watchdog(200s);
	TempDir lastfmDir, brainzDir;
	FakeLastfm lastfm(lastfmDir, {"--fail", "11,29", "--then", "9"});
	FakeService brainz(brainzDir, 0, {});
	WriteSecret(fSessionFile, kSession);
	WriteConfig(LastfmService(lastfm) + BrainzService(brainz));
	StartTool({"submit", "--interval", "1"});

	const std::vector<Song> songs = {{"a.wav", 0.3, SongTags{"Band", "Record", "One", 1}},
		{"b.wav", 0.3, SongTags{"Band", "Record", "Two", 2}}};
	Play(songs);
	WaitForLogged(songs.size());
	ASSERT_TRUE(WaitForKept(brainz, songs.size(), 60s)) << read_file(fToolErr);
	// 11 and 29 are tried again after a back-off; 9 stops the service.
	auto stopped = [&] {
		std::string err = read_file(fToolErr);
		return err.find("run overhear-listens login fm") != std::string::npos;
	};
	ASSERT_TRUE(wait_for_condition(stopped, 60s)) << read_file(fToolErr);
	// The session was checked once at start, and taken then.
	std::vector<json> requests = lastfm.Requests();
	ASSERT_GE(requests.size(), 4u);
	EXPECT_EQ(requests[0]["method"], "user.getInfo");
	EXPECT_EQ(requests[0]["error"], 0);
	EXPECT_EQ(requests[1]["error"], 11);
	EXPECT_EQ(requests[2]["error"], 29);
	EXPECT_EQ(requests[3]["error"], 9);
	EXPECT_TRUE(lastfm.Arrived().empty());

	// The ListenBrainz service goes on: a later listen reaches it, and
	// Last.fm is asked nothing more.
	Play({{"c.wav", 0.3, SongTags{"Band", "Record", "Three", 3}}});
	WaitForLogged(3);
	ASSERT_TRUE(WaitForKept(brainz, 3, 60s)) << read_file(fToolErr);
	EXPECT_EQ(lastfm.Requests().size(), 4u);
	std::string err = read_file(fToolErr);
	size_t lines = 0;
	for (size_t at = err.find("login fm"); at != std::string::npos;
		 at = err.find("login fm", at + 1))
		lines++;
	EXPECT_EQ(lines, 1u) << err;
	fTool->Stop(5s);
	EXPECT_EQ(fTool->Wait(5s), 0) << read_file(fToolErr);
	ExpectSecretsNowhere({});
}

TEST_F(LastfmTest, AtTheDailyLimitListensStayQueuedForTheNextDay)
{
	testing_support::Watchdog watchdog(90s);
	TempDir lastfmDir;
	FakeLastfm lastfm(lastfmDir, {"--daily-limit"});
	WriteSecret(fSessionFile, kSession);
	WriteConfig(LastfmService(lastfm));
	Play({{"a.wav", 0.3, SongTags{"Band", "Record", "One", 1}}});
	WaitForLogged(1);

	ProcessResult run = Tool({"submit", "--once"});
	EXPECT_EQ(run.exitCode, 1) << run.err;
	EXPECT_NE(run.err.find(lastfm.Url()
				  + " has reached its daily limit; 1 listens wait until "
					"midnight UTC"),
		std::string::npos)
		<< run.err;
	json fm = ServiceStatus(lastfm.Url());
	EXPECT_EQ(fm["queued"], 1);
	EXPECT_EQ(fm["sent"], 0);
	EXPECT_EQ(fm["refused"], 0);
}

TEST_F(LastfmTest, AtStartEachSessionIsCheckedOnceAndItSaysWhichServicesItDeliversTo)
{
	testing_support::Watchdog watchdog(90s);
	TempDir goodDir, staleDir, suspendedDir;
	FakeLastfm good(goodDir, {"--user", "ann"});
	FakeLastfm stale(staleDir, {});
	FakeLastfm suspended(suspendedDir, {"--suspended"});
	const std::string staleSession = fFiles / "stale-session";
	WriteSecret(fSessionFile, kSession);
	WriteSecret(staleSession, "session-of-another-day");
	const std::string nowhere = "http://127.0.0.1:" + std::to_string(free_port()) + "/2.0";
	WriteConfig(LastfmService("good", good.Url(), fSessionFile)
		+ LastfmService("stale", stale.Url(), staleSession)
		+ LastfmService("suspended", suspended.Url(), fSessionFile)
		+ LastfmService("nowhere", nowhere, fSessionFile));
	// Nothing is queued: only the check can tell.
	ProcessResult run = Tool({"submit", "--once"});
	EXPECT_EQ(run.exitCode, 1) << run.err;
	for (const std::string& said : {"delivering to " + good.Url() + " as ann\n",
			 "not delivering to " + stale.Url() + ": it no longer takes the session in "
				 + staleSession + " (error 9: Invalid session key - Please re-authenticate); run "
				 + "overhear-listens login stale\n",
			 "not delivering to " + suspended.Url() + ": it has suspended the API key in "
				 + fKeyFile + " (error 26: Suspended API key); nothing is sent there until the "
				 + "API key file or the shared secret file changes\n",
			 "not delivering to " + nowhere + " now: "})
		EXPECT_NE(run.err.find(said), std::string::npos) << said << " in:\n" << run.err;
	EXPECT_EQ(Asked(good), (Calls{{"user.getInfo", 0}}));
	EXPECT_EQ(Asked(stale), (Calls{{"user.getInfo", 9}}));
	EXPECT_EQ(Asked(suspended), (Calls{{"user.getInfo", 26}}));
	EXPECT_NE(ServiceStatus(stale.Url())["last_error"], nullptr);
	ExpectSecretsNowhere({run.out, run.err});

	WriteConfig(LastfmService("bad", "htp:/bad", fSessionFile));
	ProcessResult bad = Tool({"submit", "--once"});
	EXPECT_EQ(bad.exitCode, 2) << bad.err;
	EXPECT_NE(bad.err.find("htp:/bad"), std::string::npos) << bad.err;

	WriteConfig(LastfmService("good", good.Url(), fSessionFile));
	run = Tool({"submit", "--once"});
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(Asked(good), (Calls{{"user.getInfo", 0}, {"user.getInfo", 0}}));
}

// A Last.fm error in answer to a batch, with ListenBrainz beside it: a
// temporary one is tried again after the back-off, one that stops the
// service waits for its own file to change and for no other.
enum class SecretFile { kNone, kSession, kApiKey };

struct ErrorCase {
	std::string name;
	std::string error;
	std::string said; // in the line that tells what became of the service
	SecretFile stays; // a change of this file does not bring the service back
	SecretFile wakes; // this one does; the line names it
};

void PrintTo(const ErrorCase& error, std::ostream* out)
{
	*out << "error " << error.error;
}

class LastfmErrorTest : public LastfmTest, public testing::WithParamInterface<ErrorCase> {
protected:
	std::string Path(SecretFile file) const
	{
		return file == SecretFile::kSession ? fSessionFile : fKeyFile;
	}

	void Change(SecretFile file)
	{
		WriteSecret(Path(file), file == SecretFile::kSession ? kNewSession : kNewApiKey);
	}
};

TEST_P(LastfmErrorTest, StopsOrWaitsOnlyLastfmAndDeliversEachListenOnce)
{
	const ErrorCase& error = GetParam();
	testing_support::Watchdog watchdog(200s);
	TempDir lastfmDir, brainzDir;
	FakeLastfm lastfm(lastfmDir,
		{"--fail", error.error, "--key", kNewApiKey, "--session", kNewSession});
	FakeService brainz(brainzDir, 0, {});
	WriteSecret(fSessionFile, kSession);
	WriteConfig(LastfmService(lastfm) + BrainzService(brainz));
	StartTool({"submit", "--interval", "1"});

	std::vector<Song> songs;
	for (int i = 0; i < 3; i++)
		songs.push_back({"s" + std::to_string(i) + ".wav", 0.3,
			SongTags{"Band", "Record", "Song " + std::to_string(i), i + 1}});
	Play({songs[0]});
	WaitForLogged(1);
	ASSERT_TRUE(WaitForKept(brainz, 1, 60s)) << read_file(fToolErr);
	ASSERT_TRUE(wait_for_condition([&] { return ErrorLines(error.said) > 0; }, 60s))
		<< read_file(fToolErr);
	const Calls failed{{"user.getInfo", 0}, {"track.scrobble", std::stoi(error.error)}};
	size_t delivered = 1;
	if (error.wakes != SecretFile::kNone) {
		EXPECT_EQ(ErrorLines(Path(error.wakes)), 1u) << read_file(fToolErr);
		// Each later listen reaches ListenBrainz after the tool read the
		// files again; the second, after Last.fm's turn that followed.
		Change(error.stays);
		for (size_t i = 1; i < 3; i++) {
			Play({songs[i]});
			WaitForLogged(i + 1);
			ASSERT_TRUE(WaitForKept(brainz, i + 1, 60s)) << read_file(fToolErr);
		}
		EXPECT_EQ(Asked(lastfm), failed);
		Change(error.wakes);
		delivered = 3;
	}
	// Until the journal has the answer the tool may be stopped with the batch
	// in flight, which leaves it queued.
	ASSERT_TRUE(
		wait_for_condition([&] { return ServiceStatus(lastfm.Url())["sent"] == delivered; }, 60s))
		<< read_file(fToolErr);
	Calls expected = failed;
	expected.push_back({"track.scrobble", 0});
	EXPECT_EQ(Asked(lastfm), expected);
	EXPECT_EQ(ErrorLines(error.said), 1u) << read_file(fToolErr);

	std::vector<int64_t> dates = WaitForLogged(delivered);
	std::vector<std::tuple<int64_t, std::string, std::string>> kept;
	for (size_t i = 0; i < delivered; i++)
		kept.emplace_back(dates[i], songs[i].tags->title, songs[i].tags->artist);
	EXPECT_EQ(lastfm.Kept(), kept);
	EXPECT_EQ(brainz.Kept(), kept);
	fTool->Stop(5s);
	EXPECT_EQ(fTool->Wait(5s), 0) << read_file(fToolErr);
	json fm = ServiceStatus(lastfm.Url());
	EXPECT_EQ(fm["sent"], delivered) << fm;
	EXPECT_EQ(fm["queued"], 0) << fm;
	ExpectSecretsNowhere({});
}

INSTANTIATE_TEST_SUITE_P(Errors, LastfmErrorTest,
	testing::Values(ErrorCase{"Temporary", "16", "error 16: There was a temporary error",
						SecretFile::kNone, SecretFile::kNone},
		ErrorCase{"InvalidSession", "9", "it no longer takes the session in", SecretFile::kApiKey,
			SecretFile::kSession},
		ErrorCase{"SuspendedKey", "26", "it has suspended the API key in", SecretFile::kSession,
			SecretFile::kApiKey}),
	[](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST_F(LastfmTest, RulesMendAndKeepBackWhatLastfmIsSentAsForTheServiceBesideIt)
{
	testing_support::Watchdog watchdog(120s);
	TempDir lastfmDir, brainzDir;
	FakeLastfm lastfm(lastfmDir, {});
	FakeService brainz(brainzDir, 0, {});
	WriteSecret(fSessionFile, kSession);
	WriteConfig(LastfmService(lastfm) + BrainzService(brainz)
		+ "[[rule]]\nignore = \"title\"\npattern = '^Skip'\nservices = [\"fm\"]\n"
		  "[[rule]]\nrewrite = \"title\"\npattern = '\\s*-\\s*\\d{4} Remaster$'\nreplace = ''\n"
		  "services = [\"fm\"]\n"
		  "[[rule]]\nignore = \"artist\"\npattern = '^Other$'\nservices = [\"brainz\"]\n");
	const std::vector<Song> songs{
		{"r0.wav", 0.3, SongTags{"Band", "Record", "Song - 2015 Remaster", 1}},
		{"r1.wav", 0.3, SongTags{"Band", "Record", "Skip me", 2}},
		{"r2.wav", 0.3, SongTags{"Other", "Record", "Plain", 3}},
	};
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());
	ProcessResult run = Tool({"submit", "--once"});
	EXPECT_EQ(run.exitCode, 0) << run.err;

	using Kept = std::vector<std::tuple<int64_t, std::string, std::string>>;
	EXPECT_EQ(lastfm.Kept(), (Kept{{dates[0], "Song", "Band"}, {dates[2], "Plain", "Other"}}));
	EXPECT_EQ(brainz.Kept(),
		(Kept{{dates[0], "Song - 2015 Remaster", "Band"}, {dates[1], "Skip me", "Band"}}));
	// The journal keeps the listen as logged, and Last.fm's delivery what it got.
	EXPECT_EQ(Sql("SELECT s.name || ' ' || json_extract(d.sent_as, '$.title') FROM deliveries d "
				  "JOIN services s ON s.id = d.service_id WHERE d.sent_as IS NOT NULL"),
		lastfm.Url() + " Song\n");
	EXPECT_EQ(Sql("SELECT title FROM listens WHERE title LIKE 'Song%'"), "Song - 2015 Remaster\n");
	for (const auto& [url, reason] :
		{std::pair{lastfm.Url(), "ignored by rule 1 (title ~ '^Skip')"},
			std::pair{brainz.Url(), "ignored by rule 3 (artist ~ '^Other$')"}}) {
		json status = ServiceStatus(url);
		EXPECT_EQ(status["sent"], 2) << status;
		EXPECT_EQ(status["skipped"], 1) << status;
		ASSERT_EQ(status["latest_ignored"].size(), 1u) << status;
		EXPECT_EQ(status["latest_ignored"][0]["reason"], reason);
	}
}

TEST_F(LastfmTest, ABatchsWholeAnswerIsWrittenAtOnceOrNotAtAll)
{
	testing_support::Watchdog watchdog(120s);
	TempDir lastfmDir;
	FakeLastfm lastfm(lastfmDir, {"--ignore-artist", "Shunned"});
	WriteSecret(fSessionFile, kSession);
	WriteConfig(LastfmService(lastfm));
	Play({{"a.wav", 0.3, SongTags{"Band", "Record", "Taken", 1}},
		{"b.wav", 0.3, SongTags{"Shunned", "Record", "Ignored", 2}}});
	WaitForLogged(2);
	ProcessResult record = Tool({"record", "--once"});
	ASSERT_EQ(record.exitCode, 0) << record.err;
	// The journal refuses to note an ignored listen until the trigger goes.
	Sql("CREATE TRIGGER refuse_refused BEFORE UPDATE OF state ON deliveries "
		"WHEN NEW.state = 'refused' BEGIN SELECT RAISE(ABORT, 'not now'); END");
	const std::string states = "SELECT d.state FROM deliveries d JOIN services s "
							   "ON s.id = d.service_id WHERE s.name = '"
		+ lastfm.Url() + "' ORDER BY d.state";

	StartTool({"submit", "--interval", "1"});
	ASSERT_TRUE(wait_for_condition([&] { return ErrorLines("waits in memory") > 0; }, 60s))
		<< read_file(fToolErr);
	// Not even the accepted listen is written, and neither is sent again.
	EXPECT_EQ(ErrorLines("did with 2 listens waits in memory"), 1u) << read_file(fToolErr);
	EXPECT_EQ(Sql(states), "queued\nqueued\n");
	Sql("DROP TRIGGER refuse_refused");
	ASSERT_TRUE(wait_for_condition([&] { return Sql(states) == "refused\nsent\n"; }, 60s))
		<< read_file(fToolErr);
	fTool->Stop(5s);
	EXPECT_EQ(fTool->Wait(5s), 0) << read_file(fToolErr);
	EXPECT_EQ(lastfm.Arrived().size(), 2u);
	EXPECT_EQ(Asked(lastfm), (Calls{{"user.getInfo", 0}, {"track.scrobble", 0}}));
}

TEST_F(LastfmTest, LoginWalksTheSignInAndKeepsTheSessionPrivate)
{
	testing_support::Watchdog watchdog(90s);
	TempDir lastfmDir;
	FakeLastfm lastfm(lastfmDir, {"--approve-after", "3", "--user", "ann"});
	WriteConfig(LastfmService(lastfm));
	// A link where the session file goes is replaced, not written through.
	std::string elsewhere = fFiles / "elsewhere";
	std::ofstream(elsewhere) << "untouched\n";
	std::filesystem::create_symlink(elsewhere, fSessionFile);

	setenv("OVERHEAR_LISTENS_LOGIN_POLL", "0.2", 1);
	ProcessResult login = Tool({"login", "fm"});
	unsetenv("OVERHEAR_LISTENS_LOGIN_POLL");
	ASSERT_EQ(login.exitCode, 0) << login.err;
	const std::string port = lastfm.Url().substr(0, lastfm.Url().size() - 4);
	EXPECT_NE(login.out.find(port + "/api/auth/?api_key=" + kApiKey + "&token=tok-approved-later"),
		std::string::npos)
		<< login.out;
	EXPECT_NE(login.out.find("signed in to service.fm as ann"), std::string::npos) << login.out;

	struct stat st;
	ASSERT_EQ(lstat(fSessionFile.c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_EQ(st.st_uid, getuid());
	EXPECT_EQ(read_file(fSessionFile), kSession + "\n");
	EXPECT_EQ(read_file(elsewhere), "untouched\n");
	// Three polls were not approved yet, the fourth was.
	std::vector<json> requests = lastfm.Requests();
	ASSERT_EQ(requests.size(), 5u);
	EXPECT_EQ(requests[0]["method"], "auth.getToken");
	for (size_t i = 1; i < 4; i++)
		EXPECT_EQ(requests[i]["error"], 14) << requests[i];
	EXPECT_EQ(requests[4]["method"], "auth.getSession");
	EXPECT_EQ(requests[4]["error"], 0);
	for (const auto& entry : std::filesystem::directory_iterator(fFiles.Path()))
		EXPECT_EQ(entry.path().filename().string().rfind(".session-", 0), std::string::npos)
			<< entry.path();
	ExpectSecretsNowhere({login.out, login.err});

	// A wrong secret is refused by the service's signature check; nothing is written.
	WriteSecret(fSecretFile, "another-secret");
	std::filesystem::remove(fSessionFile);
	ProcessResult wrong = Tool({"login", "fm"});
	EXPECT_EQ(wrong.exitCode, 1);
	EXPECT_NE(wrong.err.find("error 13"), std::string::npos) << wrong.err;
	EXPECT_FALSE(std::filesystem::exists(fSessionFile));

	const struct {
		std::vector<std::string> args;
		std::string said;
	} usage[] = {
		{{"login"}, "needs the NAME"},
		{{"login", "nothing"}, "has no table [service.nothing]"},
	};
	for (const auto& [args, said] : usage) {
		ProcessResult run = Tool(args);
		EXPECT_EQ(run.exitCode, 2) << run.err;
		EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
	}
}

} // namespace
