// overhear-listens in real processes: the player with the real Songtrail
// add-on logs real songs, the real OverhearServer answers, and the tool hands
// the listens to a small ListenBrainz-compatible service of this test
// (fake_listenbrainz.py) over loopback HTTP. Each test has its own
// configuration and state directories and its own service.

#include "SongFiles.h"

#include "ChildProcess.h"
#include "ProcessRun.h"
#include "RosterProcess.h"
#include "TestSupport.h"

#include <app/Roster.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ChildProcess;
using testing_support::kPlayerSignature;
using testing_support::kServerSignature;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RosterProcess;
using testing_support::RunProcess;
using testing_support::RunProgram;
using testing_support::SongFormat;
using testing_support::SongTags;
using testing_support::StoppedProcess;
using testing_support::TempDir;
using testing_support::WaitFor;

const char* kAddOnID = "qvx-Songtrail";
const std::string kToken = "tok-3f9a1c77e2b54d0e";

struct Song {
	std::string file;
	double seconds;
	std::optional<SongTags> tags; // none: logged by its file name
};

// What the service should get for a song: its track and artist names.
std::pair<std::string, std::string> ServiceNames(const Song& song)
{
	if (!song.tags)
		return {song.file, "[unknown]"};
	return {song.tags->title, song.tags->artist};
}

std::vector<json> JsonLines(const std::string& path)
{
	std::vector<json> lines;
	std::istringstream text(ReadFile(path));
	for (std::string line; std::getline(text, line);)
		lines.push_back(json::parse(line));
	return lines;
}

// A port no one listens on now: bound and closed again.
int FreePort()
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof address;
	bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
	getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
	close(fd);
	return ntohs(address.sin_port);
}

// The service, started with `options` (fake_listenbrainz.py's).
class FakeService {
public:
	FakeService(const TempDir& dir, int port, const std::vector<std::string>& options)
		: fRecord(dir / "received.jsonl"),
		  fRequests(dir / "requests.jsonl")
	{
		std::string portFile = dir / ("port-" + std::to_string(port));
		std::vector<std::string> argv{PYTHON_PATH, FAKE_SERVICE_PATH, "--token", kToken, "--port",
			std::to_string(port), "--port-file", portFile, "--record", fRecord, "--requests",
			fRequests};
		argv.insert(argv.end(), options.begin(), options.end());
		fProcess = std::make_unique<ChildProcess>(argv);
		EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(portFile); }, 10s));
		fPort = std::atoi(ReadFile(portFile).c_str());
	}

	std::string Url() const { return "http://127.0.0.1:" + std::to_string(fPort); }
	int Port() const { return fPort; }
	void Stop() { fProcess->Stop(); }

	// Every listen that arrived, duplicates too, in order.
	std::vector<json> Arrived() const { return JsonLines(fRecord); }
	std::vector<json> Requests() const { return JsonLines(fRequests); }

	// The listens kept (duplicates left out): listened_at, track and artist.
	std::vector<std::tuple<int64_t, std::string, std::string>> Kept() const
	{
		std::vector<std::tuple<int64_t, std::string, std::string>> kept;
		for (const json& line : Arrived()) {
			if (line["duplicate"])
				continue;
			const json& metadata = line["listen"]["track_metadata"];
			kept.emplace_back(line["listen"]["listened_at"].get<int64_t>(),
				metadata["track_name"].get<std::string>(),
				metadata["artist_name"].get<std::string>());
		}
		return kept;
	}

	size_t Duplicates() const
	{
		size_t count = 0;
		for (const json& line : Arrived())
			count += line["duplicate"].get<bool>() ? 1 : 0;
		return count;
	}

private:
	std::string fRecord;
	std::string fRequests;
	std::unique_ptr<ChildProcess> fProcess;
	int fPort = 0;
};

class ListensTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
			const char* value = getenv(name);
			fOldEnvironment.emplace_back(name, value != nullptr ? value : "");
		}
		setenv("XDG_CONFIG_HOME", fConfig.Path().c_str(), 1);
		setenv("XDG_STATE_HOME", fState.Path().c_str(), 1);
		fStateDir = fState / "overhear/listens";
		WriteToken(kToken, 0600);
		fServer = std::make_unique<RosterProcess>(std::vector<std::string>{OVERHEAR_SERVER_PATH},
			kServerSignature);
		ASSERT_TRUE(fServer->Up());
		fPlayer = std::make_unique<RosterProcess>(std::vector<std::string>{SOUNDPLAY_PATH,
													  "--foreground", "--addon", SONGTRAIL_PATH},
			kPlayerSignature, std::vector<std::string>{SOUNDPLAY_PATH, "quit"});
		ASSERT_TRUE(fPlayer->Up());
	}

	void TearDown() override
	{
		fTool.reset();
		fPlayer.reset();
		fServer.reset();
		for (const auto& [name, value] : fOldEnvironment)
			setenv(name.c_str(), value.c_str(), 1);
	}

	void WriteToken(const std::string& token, mode_t mode)
	{
		std::ofstream(fTokenFile, std::ios::trunc) << token << "\n";
		chmod(fTokenFile.c_str(), mode);
	}

	ProcessResult Player(const std::vector<std::string>& words)
	{
		ProcessResult run = RunProgram(SOUNDPLAY_PATH, words, 10s);
		EXPECT_EQ(run.exitCode, 0) << run.err;
		return run;
	}

	// Writes the songs and has the player play them, in order.
	void Play(const std::vector<Song>& songs)
	{
		std::vector<std::string> words{"play"};
		for (const Song& song : songs) {
			std::string path = fSongs / song.file;
			std::string why;
			ASSERT_TRUE(testing_support::WriteSong(path, song.seconds, SongFormat::kWav, &why))
				<< why;
			if (song.tags) {
				ASSERT_TRUE(testing_support::TagSong(path, *song.tags, &why)) << why;
			}
			words.push_back(path);
		}
		Player(words);
	}

	// The dates of the songs the report lists, oldest first.
	std::vector<int64_t> LoggedDates()
	{
		std::string document = RunProcess({OVERHEAR_CLIENT_PATH}, 15s).out;
		std::vector<int64_t> dates;
		std::regex date("<song><date>([0-9]+)</date>");
		for (auto match = std::sregex_iterator(document.begin(), document.end(), date);
			 match != std::sregex_iterator(); ++match)
			dates.insert(dates.begin(), std::stoll((*match)[1]));
		return dates;
	}

	std::vector<int64_t> WaitForLogged(size_t count)
	{
		std::vector<int64_t> dates;
		EXPECT_TRUE(WaitFor(
			[&] {
				dates = LoggedDates();
				return dates.size() >= count;
			},
			30s))
			<< dates.size() << " of " << count << " songs logged";
		return dates;
	}

	// Runs the tool in the background; its output goes to files of the test.
	void StartTool(const std::vector<std::string>& args)
	{
		std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >>\"$OUT\" 2>>\"$ERR\"",
			OVERHEAR_LISTENS_PATH};
		argv.insert(argv.end(), args.begin(), args.end());
		setenv("OUT", fToolOut.c_str(), 1);
		setenv("ERR", fToolErr.c_str(), 1);
		fTool = std::make_unique<ChildProcess>(argv);
	}

	std::vector<std::string> SubmitArgs(const std::string& url)
	{
		return {"submit", "--url", url, "--token-file", fTokenFile, "--interval", "1"};
	}

	ProcessResult Tool(const std::vector<std::string>& args)
	{
		return RunProgram(OVERHEAR_LISTENS_PATH, args, 30s);
	}

	ProcessResult SubmitOnce(const std::string& url)
	{
		return Tool({"submit", "--url", url, "--token-file", fTokenFile, "--once"});
	}

	void ExpectKept(const FakeService& service, const std::vector<Song>& songs,
		const std::vector<int64_t>& dates)
	{
		std::vector<std::tuple<int64_t, std::string, std::string>> expected;
		for (size_t i = 0; i < songs.size() && i < dates.size(); i++)
			expected.emplace_back(dates[i], ServiceNames(songs[i]).first,
				ServiceNames(songs[i]).second);
		EXPECT_EQ(service.Kept(), expected);
	}

	bool WaitForKept(const FakeService& service, size_t count, std::chrono::seconds limit = 30s)
	{
		return WaitFor([&] { return service.Kept().size() >= count; }, limit);
	}

	// No file of the state directory and no output of the tool holds the token.
	void ExpectTokenNowhere()
	{
		std::vector<std::string> files{fToolOut, fToolErr};
		if (std::filesystem::exists(fStateDir))
			for (const auto& entry : std::filesystem::recursive_directory_iterator(fStateDir))
				if (entry.is_regular_file())
					files.push_back(entry.path());
		for (const std::string& file : files)
			EXPECT_EQ(ReadFile(file).find(kToken), std::string::npos) << file;
	}

	TempDir fConfig;
	TempDir fState;
	TempDir fSongs;
	TempDir fFiles;
	std::string fStateDir;
	std::string fTokenFile = fFiles / "token";
	std::string fToolOut = fFiles / "tool.out";
	std::string fToolErr = fFiles / "tool.err";
	std::vector<std::pair<std::string, std::string>> fOldEnvironment;
	std::unique_ptr<RosterProcess> fServer;
	std::unique_ptr<RosterProcess> fPlayer;
	std::unique_ptr<ChildProcess> fTool;
};

TEST_F(ListensTest, EveryLoggedListenArrivesOnceInOrder)
{
	testing_support::Watchdog watchdog(120s);
	const std::vector<Song> songs = {
		{"first.wav", 0.4, SongTags{"Ann & Bo", "Songs <Live>", "Opening", 3}},
		{"untagged.wav", 0.3, std::nullopt},
		{"third.wav", 0.3, SongTags{"D\xc3\xa9sir\xc3\xa9", "\"Quotes\"", "Last", 12}},
	};
	FakeService service(fFiles, 0, {});
	StartTool(SubmitArgs(service.Url()));
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());
	ASSERT_TRUE(WaitForKept(service, songs.size()));
	ExpectKept(service, songs, dates);
	EXPECT_EQ(service.Duplicates(), 0u);
	for (const json& line : service.Arrived()) {
		const json& metadata = line["listen"]["track_metadata"];
		if (metadata["track_name"] == "Last") {
			EXPECT_EQ(metadata["release_name"], "\"Quotes\"");
			EXPECT_EQ(metadata["additional_info"]["tracknumber"], 12);
		}
	}

	// Once all is handed on the queue is empty; a stop then, and a restart,
	// find nothing to send.
	EXPECT_TRUE(WaitFor([&] { return ReadFile(fStateDir + "/queue").empty(); }, 10s));
	fTool->Stop(5s);
	EXPECT_EQ(fTool->Wait(5s), 0) << ReadFile(fToolErr);
	size_t requests = service.Requests().size();
	ProcessResult again = SubmitOnce(service.Url());
	EXPECT_EQ(again.exitCode, 0) << again.err;
	EXPECT_EQ(service.Requests().size(), requests);
	EXPECT_EQ(again.out.find(kToken) + again.err.find(kToken), 2 * std::string::npos);
	ExpectTokenNowhere();
}

TEST_F(ListensTest, EveryListenArrivesOnceWhileTheServiceFailsAndComesBack)
{
	testing_support::Watchdog watchdog(150s);
	const std::vector<Song> songs = {
		{"a.wav", 0.3, SongTags{"A", "R", "One", 1}},
		{"b.wav", 0.3, SongTags{"A", "R", "Two", 2}},
		{"c.wav", 0.3, SongTags{"A", "R", "Three", 3}},
	};
	// Nothing listens on the port at first: the connection is refused.
	int port = FreePort();
	StartTool({"submit", "--url", "http://127.0.0.1:" + std::to_string(port), "--token-file",
		fTokenFile, "--interval", "1", "--timeout", "1", "--batch-size", "1"});
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());
	ASSERT_TRUE(
		WaitFor([&] { return ReadFile(fToolErr).find("cannot submit") != std::string::npos; },
			10s));

	TempDir serviceDir;
	FakeService service(serviceDir, port,
		{"--fail", "500,hang,429,500", "--hang", "3", "--reset-in", "3"});
	ASSERT_TRUE(WaitForKept(service, songs.size(), 60s)) << ReadFile(fToolErr);
	ExpectKept(service, songs, dates);
	EXPECT_EQ(service.Duplicates(), 0u);

	std::vector<json> requests = service.Requests();
	ASSERT_GE(requests.size(), 5u);
	EXPECT_EQ(requests[2]["status"], 429);
	EXPECT_GE(requests[3]["at"].get<double>() - requests[2]["at"].get<double>(), 2.9)
		<< "the next request came before X-RateLimit-Reset-In ran out";
	std::string err = ReadFile(fToolErr);
	for (const char* seen : {"Couldn't connect", "HTTP 500", "HTTP 429", "timed out"})
		EXPECT_NE(err.find(seen), std::string::npos) << seen << " in:\n" << err;
	ExpectTokenNowhere();
}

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
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::vector<std::string> args = SubmitArgs(service.Url());
	args.insert(args.end(), {"--batch-size", "2"});
	int kills = 0;
	for (; kills < 12 && service.Kept().size() < songs.size(); kills++) {
		StartTool(args);
		std::this_thread::sleep_for(
			std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 500)(random)));
		kill(fTool->Pid(), SIGKILL);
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

TEST_F(ListensTest, SigtermAbandonsAHungRequestAndKeepsItsListens)
{
	testing_support::Watchdog watchdog(90s);
	const std::vector<Song> songs = {{"hung.wav", 0.3, SongTags{"H", "U", "Hung", 1}}};
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());
	FakeService service(fFiles, 0, {"--fail", "hang", "--hang", "60"});
	std::vector<std::string> args = SubmitArgs(service.Url());
	args.insert(args.end(), {"--timeout", "60"});
	StartTool(args);
	ASSERT_TRUE(WaitFor([&] { return !service.Requests().empty(); }, 20s));
	kill(fTool->Pid(), SIGTERM);
	EXPECT_EQ(fTool->Wait(10s), 0) << ReadFile(fToolErr);
	EXPECT_TRUE(service.Kept().empty());

	ProcessResult run = SubmitOnce(service.Url());
	EXPECT_EQ(run.exitCode, 0) << run.err;
	ExpectKept(service, songs, dates);
}

TEST_F(ListensTest, SongsBeyondWhatTheLogKeepsArriveAfterAnOutage)
{
	testing_support::Watchdog watchdog(150s);
	Player({"configure", kAddOnID, "maxsongs=3"});
	std::vector<Song> songs;
	for (int i = 0; i < 8; i++)
		songs.push_back({"m" + std::to_string(i) + ".wav", 0.8,
			SongTags{"Many", "More", "Track " + std::to_string(i), i + 1}});
	int port = FreePort();
	StartTool({"submit", "--url", "http://127.0.0.1:" + std::to_string(port), "--token-file",
		fTokenFile, "--interval", "1"});
	Play(songs);
	// The last song is logged: the log holds only the last three.
	ASSERT_TRUE(WaitFor(
		[&] {
			std::string document = RunProcess({OVERHEAR_CLIENT_PATH}, 15s).out;
			return document.find("<title>Track 7</title>") != std::string::npos;
		},
		30s));
	EXPECT_EQ(LoggedDates().size(), 3u);

	TempDir serviceDir;
	FakeService service(serviceDir, port, {});
	ASSERT_TRUE(WaitForKept(service, songs.size(), 60s)) << ReadFile(fToolErr);
	auto kept = service.Kept();
	ASSERT_EQ(kept.size(), songs.size());
	for (size_t i = 0; i < songs.size(); i++)
		EXPECT_EQ(std::get<1>(kept[i]), "Track " + std::to_string(i));
	EXPECT_EQ(service.Duplicates(), 0u);
}

TEST_F(ListensTest, ATokenOthersCanReadIsRefusedAndAWrongOneStopsSubmission)
{
	testing_support::Watchdog watchdog(120s);
	FakeService service(fFiles, 0, {});
	for (mode_t mode : {0644, 0640, 0604, 0620}) {
		WriteToken(kToken, mode);
		ProcessResult run = Tool(SubmitArgs(service.Url()));
		EXPECT_EQ(run.exitCode, 1) << std::oct << mode;
		EXPECT_NE(run.err.find("can be read or written by other users"), std::string::npos)
			<< run.err;
		EXPECT_EQ(run.err.find(kToken), std::string::npos) << run.err;
	}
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
	EXPECT_EQ(std::count(once.err.begin(), once.err.end(), '\n'), 1) << once.err;

	// The daemon keeps queueing, and submits once the token is right.
	StartTool(SubmitArgs(service.Url()));
	Play({{"z.wav", 0.3, SongTags{"T", "K", "Later", 2}}});
	ASSERT_TRUE(WaitFor(
		[&] {
			std::string queue = ReadFile(fStateDir + "/queue");
			return std::count(queue.begin(), queue.end(), '\n') == 3;
		},
		30s));
	EXPECT_TRUE(service.Kept().empty());
	WriteToken(kToken, 0600);
	ASSERT_TRUE(WaitForKept(service, 3));
	EXPECT_EQ(std::get<1>(service.Kept()[2]), "Later");
	ExpectTokenNowhere();
	EXPECT_EQ(once.out.find(kToken), std::string::npos);
}

TEST_F(ListensTest, AMalformedListenIsSetAsideWithTheReason)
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
	ProcessResult run = SubmitOnce(service.Url());
	EXPECT_EQ(run.exitCode, 0) << run.err;
	auto kept = service.Kept();
	ASSERT_EQ(kept.size(), 2u);
	EXPECT_EQ(std::get<1>(kept[0]), "Fine");
	EXPECT_EQ(std::get<1>(kept[1]), "Also fine");
	std::vector<json> refused = JsonLines(fStateDir + "/refused.jsonl");
	ASSERT_EQ(refused.size(), 1u);
	EXPECT_EQ(refused[0]["listen"]["title"], "MALFORMED");
	EXPECT_EQ(refused[0]["reason"], "HTTP 400: track_name is malformed");
	EXPECT_NE(run.err.find("set aside"), std::string::npos) << run.err;
	// Set aside is done with: another pass sends nothing.
	size_t requests = service.Requests().size();
	EXPECT_EQ(SubmitOnce(service.Url()).exitCode, 0);
	EXPECT_EQ(service.Requests().size(), requests);
}

TEST_F(ListensTest, ExportsReadBackInEveryForm)
{
	testing_support::Watchdog watchdog(120s);
	// With a C1 control (U+009B) and a bidi override (U+202E), which the CSV
	// replaces as it does other control characters; line breaks it quotes.
	const std::string hostile = "a,\"b\"\r\nc; =1+2 '\xe2\x80\xae\xc2\x9b";
	const std::string hostileCsv = "a,\"b\"\r\nc; =1+2 '\xef\xbf\xbd\xef\xbf\xbd";
	const std::vector<Song> songs = {
		{"plain.wav", 0.3, SongTags{"Art", "Alb", "Plain", 4}},
		{"hostile, \"name\".wav", 0.3, std::nullopt},
		{"h.wav", 0.3, SongTags{hostile, " lead", hostile + "<&>", 0}},
	};
	Play(songs);
	std::vector<int64_t> dates = WaitForLogged(songs.size());

	TempDir out;
	auto Check = [&](const std::vector<std::string>& args, const std::string& form) {
		ProcessResult run = Tool(args);
		EXPECT_EQ(run.exitCode, 0) << run.err;
		std::ofstream(out / "export") << run.out;
		ProcessResult read = RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" <\"$3\"",
			PYTHON_PATH, CHECK_EXPORT_PATH, form, out / "export"});
		EXPECT_EQ(read.exitCode, 0) << read.err << run.out;
		return json::parse(read.out.empty() ? "null" : read.out);
	};
	json own = json::array();
	own.push_back({dates[0], "Plain", "Art", "Alb", "04", ""});
	own.push_back({dates[1], "", "", "", "", songs[1].file});
	own.push_back({dates[2], hostile + "<&>", hostile, " lead", "00", ""});
	EXPECT_EQ(Check({"export", "--format", "jsonl"}, "jsonl"), own);
	json csv = own;
	csv[2] = {dates[2], hostileCsv + "<&>", hostileCsv, " lead", "00", ""};
	EXPECT_EQ(Check({"export", "--format", "csv"}, "csv"), csv);

	json service = json::array();
	service.push_back({dates[0], "Plain", "Art", "Alb", 4});
	service.push_back({dates[1], songs[1].file, "[unknown]", "", ""});
	service.push_back({dates[2], hostile + "<&>", hostile, " lead", 0});
	EXPECT_EQ(Check({"export"}, "listenbrainz"), service);

	json since = json::array();
	for (size_t i = 0; i < csv.size(); i++)
		if (dates[i] >= dates[2])
			since.push_back(csv[i]);
	EXPECT_EQ(Check({"export", "--format", "csv", "--since", std::to_string(dates[2])}, "csv"),
		since);

	ProcessResult bad = Tool({"export", "--format", "xml"});
	EXPECT_EQ(bad.exitCode, 2);
	EXPECT_NE(bad.err.find("unknown format 'xml'"), std::string::npos) << bad.err;
	bad = Tool({"export", "--since", "yesterday"});
	EXPECT_EQ(bad.exitCode, 2);
}

TEST_F(ListensTest, AHistoryOrServerThatDoesNotAnswerIsNoEmptyLog)
{
	testing_support::Watchdog watchdog(120s);
	Play({{"a.wav", 0.2, std::nullopt}, {"b.wav", 0.2, std::nullopt}, {"c.wav", 0.2, std::nullopt}});
	WaitForLogged(3);
	const std::string log = Tool({"export", "--format", "jsonl"}).out;
	ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;

	struct Case {
		const char* what;
		RosterProcess* stopped;
		const char* err;
	};
	const Case cases[] = {
		{"the player", fPlayer.get(),
			"overhear-listens: cannot get the song log: the song history did not answer: the "
			"player with the Songtrail add-on runs but does not answer\n"},
		{"the server", fServer.get(),
			"overhear-listens: cannot get the song log: OverhearServer runs but did not answer "
			"in time\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		{
			StoppedProcess stopped(c.stopped->Process().Pid());
			ASSERT_TRUE(stopped.Stopped());
			for (const char* format : {"listenbrainz", "csv"}) {
				ProcessResult run = Tool({"export", "--format", format});
				EXPECT_EQ(run.exitCode, 1) << format;
				EXPECT_EQ(run.err, c.err) << format;
				EXPECT_EQ(run.out, "") << format;
			}
		}
		ProcessResult again = Tool({"export", "--format", "jsonl"});
		EXPECT_EQ(again.exitCode, 0) << again.err;
		EXPECT_EQ(again.out, log);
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
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(run.err,
		"overhear-listens: cannot get the song log: the report cannot be read (line 1): <date> "
		"is not a number: \"\xef\xbf\xbd[2J\xef\xbf\xbd"
		+ std::string(32, '7') + "\xe2\x80\xa6\" (" + std::to_string(date.size())
		+ " bytes)\n");
}

} // namespace
