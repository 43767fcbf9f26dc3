// overhear-listens in real processes: the listens of the player's log reach
// the service once each, through outages, kills, a wrong token and refusals.

#include "ListensFixture.h"

namespace {

using namespace listens_testing;

// The tool starts before the songs play, so listens come in while it polls once a second. Three
// tag shapes go through: markup characters, no tags at all, and UTF-8 with quotes. ExpectKept
// compares the whole list, so a missing, extra or reordered listen fails.
TEST_F(ListensTest, EveryLoggedListenArrivesOnceInOrder)
{
	testing_support::Watchdog watchdog(120s);
	const std::vector<Song> songs = {
		{"first.wav", 0.4, SongTags{"Ann & Bo", "Songs <Live>", "Opening", 3}},
		{"untagged.wav", 0.3, std::nullopt},
		{"third.wav", 0.3, SongTags{"D\xc3\xa9sir\xc3\xa9", "\"Quotes\"", "Last", 12}},
	};
	// Port 0 leaves the choice of a free port to the system; FakeService reads the real one back
	// from its port file, so Url() is valid once the constructor returns.
	FakeService service(fFiles, 0, {});
	StartTool(SubmitArgs(service.Url()));
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());
	ASSERT_TRUE(WaitForKept(service, songs.size()));
	ExpectKept(service, songs, dates);
	EXPECT_EQ(service.Duplicates(), 0u);
	// Kept() carries the date, title and artist alone, so album and track number are checked on
	// the raw record. The number must arrive as the JSON number 12, not as text.
	for (const json& line : service.Arrived()) {
		const json& metadata = line["listen"]["track_metadata"];
		if (metadata["track_name"] == "Last") {
			EXPECT_EQ(metadata["release_name"], "\"Quotes\"");
			EXPECT_EQ(metadata["additional_info"]["tracknumber"], 12);
		}
	}

	// Once all is handed on nothing is queued; a stop then, and a restart,
	// find nothing to send.
	EXPECT_TRUE(wait_for_condition(
		[&] {
			json status = ServiceStatus(service.Url());
			return status.is_object() && status["queued"] == 0 && status["sent"] == 3;
		},
		10s));
	fTool->Stop(5s);
	EXPECT_EQ(fTool->Wait(5s), 0) << read_file(fToolErr);
	// Counted after the daemon has ended, so that a difference below can come only from the
	// one-pass run.
	size_t requests = service.Requests().size();
	ProcessResult again = SubmitOnce(service.Url());
	EXPECT_EQ(again.exitCode, 0) << again.err;
	EXPECT_EQ(service.Requests().size(), requests);
	// Both searches must fail. npos + npos wraps round to the same value as 2 * npos, while a hit
	// at position p gives p - 1, which does not match.
	EXPECT_EQ(again.out.find(kToken) + again.err.find(kToken), 2 * std::string::npos);
	ExpectTokenNowhere();
}

// Takes the tool through a refused connection and then four failing answers in a fixed order. With
// a batch size of 1 each listen travels alone, and the tool's timeout of 1 s is shorter than the 3
// s hang, so the hang shows up as a timeout.
TEST_F(ListensTest, EveryListenArrivesOnceWhileTheServiceFailsAndComesBack)
{
	testing_support::Watchdog watchdog(150s);
	const std::vector<Song> songs = {
		{"a.wav", 0.3, SongTags{"A", "R", "One", 1}},
		{"b.wav", 0.3, SongTags{"A", "R", "Two", 2}},
		{"c.wav", 0.3, SongTags{"A", "R", "Three", 3}},
	};
	// Nothing listens on the port at first: the connection is refused.
	int port = free_port();
	StartTool({"submit", "--url", "http://127.0.0.1:" + std::to_string(port), "--token-file",
		fTokenFile, "--interval", "1", "--timeout", "1", "--batch-size", "1"});
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());
	// The service may start only after the tool has reported a failure; otherwise the refused
	// connection might never happen and "Couldn't connect" would be absent from the errors checked
	// below.
	ASSERT_TRUE(wait_for_condition(
		[&] { return read_file(fToolErr).find("cannot submit") != std::string::npos; }, 10s));

	TempDir serviceDir;
	FakeService service(serviceDir, port,
		{"--fail", "500,hang,429,500", "--hang", "3", "--reset-in", "3"});
	ASSERT_TRUE(WaitForKept(service, songs.size(), 60s)) << read_file(fToolErr);
	ExpectKept(service, songs, dates);
	EXPECT_EQ(service.Duplicates(), 0u);

	std::vector<json> requests = service.Requests();
	// Four answers fail and at least one must succeed, hence five. This also guards the indexing
	// below: request 0 gets 500, 1 hangs, 2 gets 429 and 3 gets the second 500.
	ASSERT_GE(requests.size(), 5u);
	EXPECT_EQ(requests[2]["status"], 429);
	// The service asked for 3 s of quiet with --reset-in; 2.9 leaves a tenth of a second for
	// timing differences.
	EXPECT_GE(requests[3]["at"].get<double>() - requests[2]["at"].get<double>(), 2.9)
		<< "the next request came before X-RateLimit-Reset-In ran out";
	std::string err = read_file(fToolErr);
	for (const char* seen : {"Couldn't connect", "HTTP 500", "HTTP 429", "timed out"})
		EXPECT_NE(err.find(seen), std::string::npos) << seen << " in:\n" << err;
	ExpectTokenNowhere();
}

// All songs are logged before the tool first runs, so the kills hit submission and not playing.
// The 14 listens in batches of two need at least seven requests, and the tool is killed again and
// again at random moments among them.
TEST_F(ListensTest, KillingTheToolLosesNothingAndSendsAtMostTheBatchInFlightAgain)
{
	testing_support::Watchdog watchdog(200s);
	std::vector<Song> songs;
	for (int i = 0; i < 14; i++)
		songs.push_back({"k" + std::to_string(i) + ".wav", 0.25,
			SongTags{"Killer", "Set", "Song " + std::to_string(i), i + 1}});
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());

	FakeService service(fFiles, 0, {"--delay", "0.15"});
	unsigned seed = std::random_device()();
	std::mt19937 random(seed);
	// The kill times come from this seed, so a failure prints it and the same delays can be drawn
	// again.
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::vector<std::string> args = SubmitArgs(service.Url());
	args.insert(args.end(), {"--batch-size", "2"});
	int kills = 0;
	// Ends after 12 kills, or sooner if all 14 listens are kept. The count of kills made sets the
	// limit on duplicates at the end: 5 kills allow up to 10.
	for (; kills < 12 && service.Kept().size() < songs.size(); kills++) {
		StartTool(args);
		std::this_thread::sleep_for(
			std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 500)(random)));
		// StartTool has the shell exec the tool, so this pid is the tool's own and the signal does
		// not stop at a shell. SIGKILL cannot be caught, so the tool gets no chance to tidy up.
		kill(fTool->Pid(), SIGKILL);
		// The killed process must be gone before the next one starts, or two tools could work on
		// the same journal at once.
		fTool->Wait(5s);
	}
	// One pass more hands on whatever the last one killed left waiting.
	args.push_back("--once");
	ProcessResult last = Tool(args);
	EXPECT_EQ(last.exitCode, 0) << last.err;
	ExpectKept(service, songs, dates);
	// Each kill may have cut off the answer to one batch, which is sent again.
	EXPECT_LE(service.Duplicates(), static_cast<size_t>(2 * kills)) << kills << " kills";
}

// Shows that a stop does not wait for a request in flight, and that a listen without an answer
// still counts as unsent.
TEST_F(ListensTest, SigtermAbandonsAHungRequestAndKeepsItsListens)
{
	testing_support::Watchdog watchdog(90s);
	const std::vector<Song> songs = {{"hung.wav", 0.3, SongTags{"H", "U", "Hung", 1}}};
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());
	FakeService service(fFiles, 0, {"--fail", "hang", "--hang", "60"});
	std::vector<std::string> args = SubmitArgs(service.Url());
	// The tool's own timeout is as long as the hang. With a short one the request could end by
	// itself, and the test would not show that SIGTERM ended it.
	args.insert(args.end(), {"--timeout", "60"});
	StartTool(args);
	// The service records a request on arrival, before it answers, so a first record means that
	// the tool is now waiting inside the hung request.
	ASSERT_TRUE(wait_for_condition([&] { return !service.Requests().empty(); }, 20s));
	kill(fTool->Pid(), SIGTERM);
	EXPECT_EQ(fTool->Wait(10s), 0) << read_file(fToolErr);
	EXPECT_TRUE(service.Kept().empty());

	// The fail list had a single entry, which the abandoned request used up, so this pass gets a
	// normal answer.
	ProcessResult run = SubmitOnce(service.Url());
	EXPECT_EQ(run.exitCode, 0) << run.err;
	ExpectKept(service, songs, dates);
}

// Five of the eight songs have left the player's log by the time the service appears, so they can
// arrive only if the tool took them into its journal during the outage.
TEST_F(ListensTest, SongsBeyondWhatTheLogKeepsArriveAfterAnOutage)
{
	testing_support::Watchdog watchdog(150s);
	Player({"configure", kAddOnID, "maxsongs=3"});
	std::vector<Song> songs;
	// Each song lasts 0.8 s, so the three that the log holds span about 2.4 s. That is longer than
	// the polling interval of 1 s, which gives the tool time to see a song before it drops out.
	for (int i = 0; i < 8; i++)
		songs.push_back({"m" + std::to_string(i) + ".wav", 0.8,
			SongTags{"Many", "More", "Track " + std::to_string(i), i + 1}});
	int port = free_port();
	StartTool({"submit", "--url", "http://127.0.0.1:" + std::to_string(port), "--token-file",
		fTokenFile, "--interval", "1"});
	Play(songs);
	// The last song is logged: the log holds only the last three.
	ASSERT_TRUE(wait_for_condition(
		[&] {
			// WaitForLogged(8) could not succeed with a log of three songs, so the title of the
			// last one marks the end of playing.
			std::string document = run_process({OVERHEAR_CLIENT_PATH}, 15s).out;
			return document.find("<title>Track 7</title>") != std::string::npos;
		},
		30s));
	EXPECT_EQ(LoggedDates().size(), 3u);

	TempDir serviceDir;
	FakeService service(serviceDir, port, {});
	ASSERT_TRUE(WaitForKept(service, songs.size(), 60s)) << read_file(fToolErr);
	auto kept = service.Kept();
	ASSERT_EQ(kept.size(), songs.size());
	// The dates of the dropped songs can no longer be read from the log, so the order is checked
	// by title instead of with ExpectKept.
	for (size_t i = 0; i < songs.size(); i++)
		EXPECT_EQ(std::get<1>(kept[i]), "Track " + std::to_string(i));
	EXPECT_EQ(service.Duplicates(), 0u);
}

TEST_F(ListensTest, ATokenOthersCanReadIsRefusedAndAWrongOneStopsSubmission)
{
	testing_support::Watchdog watchdog(120s);
	FakeService service(fFiles, 0, {});
	// One mode for each kind of access: group and others read, group reads, others read, group
	// writes. The arguments lack --once, so the tool has to give up by itself for Tool() to return
	// in time.
	for (mode_t mode : {0644, 0640, 0604, 0620}) {
		WriteToken(kToken, mode);
		ProcessResult run = Tool(SubmitArgs(service.Url()));
		EXPECT_EQ(run.exitCode, 1) << std::oct << mode;
		EXPECT_NE(run.err.find("can be read or written by other users"), std::string::npos)
			<< run.err;
		EXPECT_EQ(run.err.find(kToken), std::string::npos) << run.err;
	}
	// The file's mode is checked before anything is sent: four runs, no request.
	EXPECT_TRUE(service.Requests().empty());

	const std::vector<Song> songs = {
		{"x.wav", 0.3, SongTags{"T", "K", "Kept", 1}},
		{"y.wav", 0.3, std::nullopt},
	};
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());
	WriteToken("not-the-token", 0600);
	ProcessResult once = SubmitOnce(service.Url());
	EXPECT_EQ(once.exitCode, 1);
	EXPECT_NE(once.err.find("refused the token"), std::string::npos) << once.err;
	// Exactly one line: a refused token is reported once, without a further message for each
	// listen.
	EXPECT_EQ(std::count(once.err.begin(), once.err.end(), '\n'), 1) << once.err;

	// The daemon keeps queueing, and submits once the token is right.
	StartTool(SubmitArgs(service.Url()));
	Play({{"z.wav", 0.3, SongTags{"T", "K", "Later", 2}}});
	// The journal's count, not the service's: the two listens from before and the new one are
	// recorded although none can be submitted.
	ASSERT_TRUE(wait_for_condition([&] { return Status()["kept"] == 3; }, 30s));
	EXPECT_TRUE(service.Kept().empty());
	// The running tool is not restarted, so it has to read the token file again to get past the
	// refusal.
	WriteToken(kToken, 0600);
	ASSERT_TRUE(WaitForKept(service, 3));
	EXPECT_EQ(std::get<1>(service.Kept()[2]), "Later");
	ExpectTokenNowhere();
	// ExpectTokenNowhere looks at the background tool's output files and the state directory; the
	// output of the one-pass run is held here and needs its own check.
	EXPECT_EQ(once.out.find(kToken), std::string::npos);
}

// The service answers a listen titled MALFORMED with HTTP 400. The listens before and after it
// must still arrive in the same pass.
TEST_F(ListensTest, AMalformedListenIsSetAsideWithTheReasonAndCanBeQueuedAgain)
{
	testing_support::Watchdog watchdog(120s);
	const std::vector<Song> songs = {
		{"a.wav", 0.3, SongTags{"A", "R", "Fine", 1}},
		{"b.wav", 0.3, SongTags{"A", "R", "MALFORMED", 2}},
		{"c.wav", 0.3, SongTags{"A", "R", "Also fine", 3}},
	};
	Play(songs);
	WaitForLogged(songs.size());
	FakeService service(fFiles, 0, {});
	// A pass that set a listen aside says how many and fails.
	ProcessResult run = SubmitOnce(service.Url());
	EXPECT_EQ(run.exitCode, 1) << run.err;
	EXPECT_NE(run.err.find("set aside (overhear-listens requeue"), std::string::npos) << run.err;
	EXPECT_NE(run.err.find("1 listens were set aside"), std::string::npos) << run.err;
	auto kept = service.Kept();
	ASSERT_EQ(kept.size(), 2u);
	EXPECT_EQ(std::get<1>(kept[0]), "Fine");
	EXPECT_EQ(std::get<1>(kept[1]), "Also fine");
	json status = ServiceStatus(service.Url());
	ASSERT_TRUE(status.is_object()) << Status();
	EXPECT_EQ(status["sent"], 2);
	EXPECT_EQ(status["refused"], 1);
	EXPECT_EQ(status["queued"], 0);
	ASSERT_EQ(status["latest_refusals"].size(), 1u);
	EXPECT_EQ(status["latest_refusals"][0]["listen"]["title"], "MALFORMED");
	EXPECT_EQ(status["latest_refusals"][0]["reason"], "HTTP 400: track_name is malformed");
	ProcessResult text = Tool({"status"});
	EXPECT_NE(text.out.find("refused: \"MALFORMED\" by A"), std::string::npos) << text.out;

	// Set aside is done with: another pass sends nothing.
	size_t requests = service.Requests().size();
	// Success this time, because this pass itself set nothing aside; an earlier refusal does not
	// make later passes fail.
	EXPECT_EQ(SubmitOnce(service.Url()).exitCode, 0);
	EXPECT_EQ(service.Requests().size(), requests);

	// Queued again, it is tried again (and refused again).
	ProcessResult requeue = Tool({"requeue", "--service", service.Url() + "/"});
	EXPECT_EQ(requeue.exitCode, 0) << requeue.err;
	EXPECT_EQ(requeue.out, "queued 1 set-aside listens again for " + service.Url() + "\n");
	EXPECT_EQ(ServiceStatus(service.Url())["queued"], 1);
	EXPECT_EQ(SubmitOnce(service.Url()).exitCode, 1);
	// One request more, since the set-aside listen is the only one queued; the two already sent
	// stay out of it.
	EXPECT_EQ(service.Requests().size(), requests + 1);
	EXPECT_EQ(service.Kept().size(), 2u);
	ProcessResult unknown = Tool({"requeue", "--service", "http://127.0.0.1:1"});
	EXPECT_EQ(unknown.exitCode, 1);
	EXPECT_NE(unknown.err.find("no service named http://127.0.0.1:1"), std::string::npos)
		<< unknown.err;
}

TEST_F(ListensTest, ExportsReadBackInEveryForm)
{
	testing_support::Watchdog watchdog(120s);
	// With a C1 control (U+009B) and a bidi override (U+202E), which the CSV
	// replaces as it does other control characters; line breaks it quotes.
	const std::string hostile = "a,\"b\"\r\nc; =1+2 '\xe2\x80\xae\xc2\x9b";
	// Each character is replaced whole, not byte by byte: the three bytes E2 80 AE and the two
	// bytes C2 9B become one U+FFFD each. The CR LF stays, as it sits inside a quoted field.
	const std::string hostileCsv = "a,\"b\"\r\nc; =1+2 '\xef\xbf\xbd\xef\xbf\xbd";
	const std::vector<Song> songs = {
		{"plain.wav", 0.3, SongTags{"Art", "Alb", "Plain", 4}},
		{"hostile, \"name\".wav", 0.3, std::nullopt},
		{"h.wav", 0.3, SongTags{hostile, " lead", hostile + "<&>", 0}},
	};
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());

	TempDir out;
	// Runs an export, saves its output and has a Python script parse it from standard input and
	// print the rows as JSON. If the script prints nothing the result is null, so the comparison
	// fails instead of the parser throwing.
	auto Check = [&](const std::vector<std::string>& args, const std::string& form) {
		ProcessResult run = Tool(args);
		EXPECT_EQ(run.exitCode, 0) << run.err;
		std::ofstream(out / "export") << run.out;
		ProcessResult read = run_process({"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" <\"$3\"",
			PYTHON_PATH, CHECK_EXPORT_PATH, form, out / "export"});
		EXPECT_EQ(read.exitCode, 0) << read.err << run.out;
		return json::parse(read.out.empty() ? "null" : read.out);
	};
	json own = json::array();
	// The columns are date, title, artist, album, track and file name. Track numbers are text of
	// two digits here (4 gives "04", 0 gives "00"), and an untagged song fills just the date and
	// the file name.
	own.push_back({dates[0], "Plain", "Art", "Alb", "04", ""});
	own.push_back({dates[1], "", "", "", "", songs[1].file});
	own.push_back({dates[2], hostile + "<&>", hostile, " lead", "00", ""});
	EXPECT_EQ(Check({"export", "--format", "jsonl"}, "jsonl"), own);
	json csv = own;
	csv[2] = {dates[2], hostileCsv + "<&>", hostileCsv, " lead", "00", ""};
	EXPECT_EQ(Check({"export", "--format", "csv"}, "csv"), csv);

	json service = json::array();
	// The form for the service differs: the track is a number, and an untagged song has its file
	// name as title and "[unknown]" as artist, as in service_names().
	service.push_back({dates[0], "Plain", "Art", "Alb", 4});
	service.push_back({dates[1], songs[1].file, "[unknown]", "", ""});
	service.push_back({dates[2], hostile + "<&>", hostile, " lead", 0});
	EXPECT_EQ(Check({"export"}, "listenbrainz"), service);

	json since = json::array();
	// Chosen by date, not by index: dates are whole seconds and the songs last 0.3 s, so several
	// can share one. The comparison includes the limit itself, as --since does.
	for (size_t i = 0; i < csv.size(); i++)
		if (dates[i] >= dates[2])
			since.push_back(csv[i]);
	EXPECT_EQ(Check({"export", "--format", "csv", "--since", std::to_string(dates[2])}, "csv"),
		since);

	ProcessResult bad = Tool({"export", "--format", "xml"});
	// Wrong arguments end with 2, which sets them apart from the 1 of a run that failed.
	EXPECT_EQ(bad.exitCode, 2);
	EXPECT_NE(bad.err.find("unknown format 'xml'"), std::string::npos) << bad.err;
	bad = Tool({"export", "--since", "yesterday"});
	EXPECT_EQ(bad.exitCode, 2);

	// Forgotten, a listen leaves the exports for good, though the log still
	// has it.
	json first = json::array();
	for (size_t i = 0; i < own.size(); i++)
		if (dates[i] <= dates[0])
			first.push_back(own[i]);
	EXPECT_EQ(Check({"export", "--format", "jsonl", "--until", std::to_string(dates[0])}, "jsonl"),
		first);
	ProcessResult dry = Tool({"forget", "--dry-run", "--since", "0", "--title", "^Pla"});
	EXPECT_EQ(dry.out, "would forget 1 listens\n") << dry.err;
	// The range covers a single second, which other songs may share; the artist and title patterns
	// narrow it to the one listen.
	ProcessResult forget = Tool({"forget", "--since", std::to_string(dates[0]), "--until",
		std::to_string(dates[0]), "--artist", "^Art$", "--title", "Plain"});
	EXPECT_EQ(forget.exitCode, 0) << forget.err;
	EXPECT_EQ(forget.out, "forgot 1 listens\n");
	json rest = json::array({own[1], own[2]});
	EXPECT_EQ(Check({"export", "--format", "jsonl"}, "jsonl"), rest);
	EXPECT_EQ(Status()["forgotten"], 1);
}

// Stops the player and then the server without ending them, so each still runs but gives no
// answer. The export must then print the journal's listens, say why and exit with 1, rather than
// take the silence for a log without songs.
TEST_F(ListensTest, AHistoryOrServerThatDoesNotAnswerIsNoEmptyLog)
{
	testing_support::Watchdog watchdog(120s);
	Play({{"a.wav", 0.2, std::nullopt}, {"b.wav", 0.2, std::nullopt}, {"c.wav", 0.2, std::nullopt}});
	WaitForLogged(3);
	// Recorded into the journal by these exports.
	std::map<std::string, std::string> kept;
	for (const char* format : {"jsonl", "csv"})
		kept[format] = Tool({"export", "--format", format}).out;
	// One line for each listen in this form, so three line breaks prove that the expected output
	// used below is complete.
	ASSERT_EQ(std::count(kept["jsonl"].begin(), kept["jsonl"].end(), '\n'), 3) << kept["jsonl"];

	struct Case {
		const char* what;
		RosterProcess* stopped;
		const char* err;
	};
	const Case cases[] = {
		{"the player", fPlayer.get(),
			"overhear-listens: cannot get the song log: the song history did not answer: the "
			"player with the Songtrail add-on runs but does not answer; exporting what the "
			"journal holds\n"},
		{"the server", fServer.get(),
			"overhear-listens: cannot get the song log: OverhearServer runs but did not answer "
			"in time; exporting what the journal holds\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		{
			// The inner block limits the stop: the process has to answer again by the export after
			// it, which expects exit code 0.
			StoppedProcess stopped(c.stopped->Process().Pid());
			ASSERT_TRUE(stopped.Stopped());
			// What the journal holds, and a failure: the log's newest may be missing.
			for (const auto& [format, expected] : kept) {
				ProcessResult run = Tool({"export", "--format", format});
				EXPECT_EQ(run.exitCode, 1) << format;
				EXPECT_EQ(run.err, c.err) << format;
				EXPECT_EQ(run.out, expected) << format;
			}
		}
		ProcessResult again = Tool({"export", "--format", "jsonl"});
		EXPECT_EQ(again.exitCode, 0) << again.err;
		EXPECT_EQ(again.out, kept["jsonl"]);
	}
}

TEST_F(ListensTest, AnErrorLineQuotesAFewDozenBytesOfAHugeDate)
{
	testing_support::Watchdog watchdog(120s);
	// A report of 50 MB in one <date>, with a C1 control and a bidi override
	// at its start, from a stand-in for the server.
	const std::string date = "\xc2\x9b[2J\xe2\x80\xae" + std::string(50 << 20, '7');
	const std::string path = fFiles / "huge-date.xml";
	std::ofstream(path, std::ios::binary)
		<< "<overhear><modules/><SoundPlayModule><song><date>" << date
		<< "</date><fileinfo><filename>x</filename></fileinfo></song></SoundPlayModule>"
		   "</overhear>";
	fServer.reset();
	RosterProcess server({FAKE_SERVER_PATH, "file", path}, kServerSignature);
	ASSERT_TRUE(server.Up());

	ProcessResult run = Tool({"export"});
	EXPECT_EQ(run.exitCode, 1);
	EXPECT_EQ(run.out, "[\n]\n"); // the journal, made now, holds nothing
	// The date is 8 bytes of controls and text plus 52428800 sevens, 52428808 bytes in all. The
	// message quotes its first 40 bytes, the 8 and 32 sevens, with both control characters
	// replaced by U+FFFD, then an ellipsis and the full size.
	const std::string line =
		"overhear-listens: cannot get the song log: the report cannot be read (line 1): <date> "
		"is not a number: \"\xef\xbf\xbd[2J\xef\xbf\xbd"
		+ std::string(32, '7') + "\xe2\x80\xa6\" (" + std::to_string(date.size())
		+ " bytes); exporting what the journal holds\n";
	// Guards the subtraction below, which would wrap round if the output were shorter than the
	// line. Only the end is compared, so other output may come before it.
	ASSERT_GE(run.err.size(), line.size());
	EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line);
}

TEST_F(ListensTest, AReportWithoutSongHistoryLeavesNoListenOutOfTheExport)
{
	testing_support::Watchdog watchdog(120s);
	// No player with the add-on runs: there is no log whose listens the
	// export could lack.
	const std::string path = fFiles / "no-history.xml";
	std::ofstream(path, std::ios::binary) << "<overhear><modules/></overhear>";
	fServer.reset();
	RosterProcess server({FAKE_SERVER_PATH, "file", path}, kServerSignature);
	ASSERT_TRUE(server.Up());

	ProcessResult run = Tool({"export"});
	// The same kind of message as for a log that did not answer, but exit code 0: the report
	// itself was read, and it has no history from which listens could be missing.
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(run.out, "[\n]\n");
	const std::string line =
		"overhear-listens: cannot get the song log: the report has no song history: the player "
		"with the Songtrail add-on does not answer; exporting what the journal holds\n";
	ASSERT_GE(run.err.size(), line.size());
	EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line);
}

} // namespace
