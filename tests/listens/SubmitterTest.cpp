// overhear-listens' transport and pacing in real processes: the tool submits
// listens waiting in its state directory to the test's ListenBrainz-
// compatible service (fake_listenbrainz.py) over loopback HTTP, which keeps
// one connection alive, answers 413 above a number of listens a request,
// rate-limits with Retry-After and X-RateLimit-Reset-In texts of every kind,
// or redirects. The real player, add-on and server run beside it (their log
// stays empty), so `submit --once` reads a report as it does for a user.

#include "ChildProcess.h"
#include "journal/Journal.h"
#include "ProcessRun.h"
#include "RosterProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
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
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WaitFor;

const std::string kToken = "tok-5be2d9c0a1f34e86";

std::vector<json> JsonLines(const std::string& path)
{
	std::vector<json> lines;
	std::istringstream text(ReadFile(path));
	for (std::string line; std::getline(text, line);)
		lines.push_back(json::parse(line));
	return lines;
}

// The service, started with `options` (fake_listenbrainz.py's).
class FakeService {
public:
	FakeService(const TempDir& dir, const std::vector<std::string>& options)
		: fRecord(dir / "received.jsonl"),
		  fRequests(dir / "requests.jsonl"),
		  fConnections(dir / "connections.jsonl")
	{
		std::string portFile = dir / "port";
		std::vector<std::string> argv{PYTHON_PATH, FAKE_SERVICE_PATH, "--token", kToken,
			"--port-file", portFile, "--record", fRecord, "--requests", fRequests, "--connections",
			fConnections};
		argv.insert(argv.end(), options.begin(), options.end());
		fProcess = std::make_unique<ChildProcess>(argv);
		EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(portFile); }, 10s));
		fPort = std::atoi(ReadFile(portFile).c_str());
	}

	std::string Url() const { return "http://127.0.0.1:" + std::to_string(fPort); }
	int Port() const { return fPort; }

	std::vector<json> Arrived() const { return JsonLines(fRecord); }
	std::vector<json> Requests() const { return JsonLines(fRequests); }
	std::vector<json> Connections() const { return JsonLines(fConnections); }

	// The titles kept, in order of arrival, duplicates left out.
	std::vector<std::string> Kept() const
	{
		std::vector<std::string> kept;
		for (const json& line : Arrived())
			if (!line["duplicate"])
				kept.push_back(line["listen"]["track_metadata"]["track_name"]);
		return kept;
	}

	size_t Answered(int status) const
	{
		size_t count = 0;
		for (const json& request : Requests())
			count += request["status"] == status ? 1 : 0;
		return count;
	}

private:
	std::string fRecord;
	std::string fRequests;
	std::string fConnections;
	std::unique_ptr<ChildProcess> fProcess;
	int fPort = 0;
};

class SubmitterTest : public ::testing::Test {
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
		std::ofstream(fTokenFile, std::ios::trunc) << kToken << "\n";
		chmod(fTokenFile.c_str(), 0600);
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

	// `count` more listens in the journal, titled "Song N" on from the number
	// queued before: they wait for every service the tool submits to.
	void Queue(size_t count)
	{
		std::filesystem::create_directories(fStateDir);
		chmod((fState / "overhear").c_str(), 0700);
		chmod(fStateDir.c_str(), 0700);
		std::vector<listens::Listen> waiting;
		int64_t first = time(nullptr) - 86400;
		for (size_t i = fQueued; i < fQueued + count; i++) {
			listens::Listen listen;
			listen.date = first + static_cast<int64_t>(i);
			listen.title = "Song " + std::to_string(i);
			listen.artist = "Queued";
			listen.album = "Many";
			listen.track = std::to_string(i % 20 + 1);
			waiting.push_back(listen);
		}
		fQueued += count;
		std::unique_ptr<listens::Journal> journal;
		std::vector<std::string> notes;
		std::string why;
		ASSERT_EQ(listens::Journal::Open(fStateDir, listens::Journal::Access::kWriter, &journal,
					  &notes, &why),
			B_OK)
			<< why;
		listens::RecordOptions options;
		options.source = listens::ListenSource::kImport;
		options.sourceFile = "made by the test";
		listens::RecordCounts counts;
		ASSERT_EQ(journal->Record(waiting, options, &counts, &why), B_OK) << why;
		ASSERT_EQ(counts.added, count);
	}

	static std::vector<std::string> Titles(size_t count)
	{
		std::vector<std::string> titles;
		for (size_t i = 0; i < count; i++)
			titles.push_back("Song " + std::to_string(i));
		return titles;
	}

	ProcessResult Tool(const std::vector<std::string>& args)
	{
		return RunProgram(OVERHEAR_LISTENS_PATH, args, 60s);
	}

	ProcessResult SubmitOnce(const std::string& url, std::vector<std::string> more = {})
	{
		std::vector<std::string> args{"submit", "--url", url, "--token-file", fTokenFile,
			"--once"};
		args.insert(args.end(), more.begin(), more.end());
		return Tool(args);
	}

	// The daemon in the background; its standard error goes to fToolErr.
	void StartTool(const std::string& url)
	{
		std::filesystem::remove(fToolErr);
		std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>\"$ERR\"",
			OVERHEAR_LISTENS_PATH, "submit", "--url", url, "--token-file", fTokenFile,
			"--interval", "60"};
		setenv("ERR", fToolErr.c_str(), 1);
		fTool = std::make_unique<ChildProcess>(argv);
	}

	void StopTool()
	{
		fTool->Stop(5s);
		EXPECT_EQ(fTool->Wait(5s), 0) << ReadFile(fToolErr);
		fTool.reset();
	}

	// The waits the tool's lines announce ("trying again in N s").
	std::vector<long long> AnnouncedWaits()
	{
		std::vector<long long> waits;
		std::string err = ReadFile(fToolErr);
		std::regex wait("trying again in (-?[0-9]+) s");
		for (auto match = std::sregex_iterator(err.begin(), err.end(), wait);
			 match != std::sregex_iterator(); ++match)
			waits.push_back(std::stoll((*match)[1]));
		return waits;
	}

	TempDir fConfig;
	TempDir fState;
	TempDir fFiles;
	std::string fStateDir;
	size_t fQueued = 0;
	std::string fTokenFile = fFiles / "token";
	std::string fToolErr = fFiles / "tool.err";
	std::vector<std::pair<std::string, std::string>> fOldEnvironment;
	std::unique_ptr<RosterProcess> fServer;
	std::unique_ptr<RosterProcess> fPlayer;
	std::unique_ptr<ChildProcess> fTool;
};

TEST_F(SubmitterTest, OneConnectionCarriesEveryBatchOfAThousand)
{
	testing_support::Watchdog watchdog(120s);
	Queue(3000);
	TempDir serviceDir;
	FakeService service(serviceDir, {});
	ProcessResult run = SubmitOnce(service.Url());
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(service.Kept(), Titles(3000));
	std::vector<json> requests = service.Requests();
	ASSERT_EQ(requests.size(), 3u);
	for (const json& request : requests) {
		EXPECT_EQ(request["status"], 200);
		EXPECT_EQ(request["count"], 1000);
	}
	EXPECT_EQ(service.Connections().size(), 1u) << "one connection kept alive for every batch";
}

TEST_F(SubmitterTest, ABatchTooLargeIsHalvedUntilTheServiceTakesIt)
{
	testing_support::Watchdog watchdog(120s);
	Queue(40);
	TempDir serviceDir;
	FakeService service(serviceDir, {"--most", "1"});
	ProcessResult run = SubmitOnce(service.Url());
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(service.Kept(), Titles(40));
	// 40, 20, 10, 5, 2 refused; then one at a time.
	EXPECT_EQ(service.Answered(413), 5u);
	EXPECT_EQ(service.Answered(200), 40u);
	EXPECT_NE(run.err.find("HTTP 413"), std::string::npos) << run.err;

	// Another service, which takes seven a request, gets all of them in
	// batches of four after five refusals (140 70 35 17 8).
	TempDir moreDir;
	Queue(100);
	FakeService seven(moreDir, {"--most", "7"});
	run = SubmitOnce(seven.Url());
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(seven.Kept(), Titles(140));
	EXPECT_EQ(seven.Answered(413), 5u);
	EXPECT_EQ(seven.Answered(200), 35u);
}

TEST_F(SubmitterTest, RateLimitsWithoutAWaitAreWaitedASecondAtLeastAndLonger)
{
	testing_support::Watchdog watchdog(120s);
	Queue(1);
	for (const std::vector<std::string>& limit :
		std::vector<std::vector<std::string>>{{"--reset-in", "none", "--retry-after", "0"},
			{"--reset-in", "0"}, {"--reset-in", "0.0001"}, {"--reset-in", "0.9"}}) {
		SCOPED_TRACE(limit.back());
		TempDir serviceDir;
		std::vector<std::string> options{"--then", "429"};
		options.insert(options.end(), limit.begin(), limit.end());
		FakeService service(serviceDir, options);
		StartTool(service.Url());
		ASSERT_TRUE(WaitFor([&] { return !service.Requests().empty(); }, 20s));
		std::this_thread::sleep_for(5s);
		// At 0, 1 and 3 s; the next would come at 7 s.
		size_t requests = service.Requests().size();
		StopTool();
		EXPECT_LE(requests, 4u) << "a request storm";
		EXPECT_GE(requests, 2u);
		std::vector<long long> waits = AnnouncedWaits();
		ASSERT_FALSE(waits.empty());
		for (size_t i = 0; i < waits.size(); i++)
			EXPECT_EQ(waits[i], 1LL << i);
	}
}

TEST_F(SubmitterTest, AHugeWaitIsCappedAndOneThatIsNoNumberIsTheBackOffs)
{
	testing_support::Watchdog watchdog(120s);
	Queue(1);
	struct Case {
		std::vector<std::string> options;
		long long from, to; // the wait announced
	};
	const std::vector<Case> table = {
		{{"--reset-in", "3000000"}, 3600, 3600},
		{{"--reset-in", "none", "--retry-after", "9223372036854775808"}, 3600, 3600},
		{{"--reset-in", "1e308"}, 1, 1},
		{{"--reset-in", "inf"}, 1, 1},
		{{"--reset-in", "none", "--retry-after", "nan"}, 1, 1},
		{{"--reset-in", "none", "--retry-after", "-3"}, 1, 1},
		{{"--reset-in", "soon"}, 1, 1},
		{{"--reset-in", "none", "--retry-after", "in 30 s, as an HTTP date"}, 15, 31},
	};
	for (const Case& row : table) {
		SCOPED_TRACE(row.options.back());
		TempDir serviceDir;
		std::vector<std::string> options{"--fail", "429"};
		options.insert(options.end(), row.options.begin(), row.options.end());
		if (options.back() == "in 30 s, as an HTTP date") {
			char date[64];
			time_t later = time(nullptr) + 30;
			strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", gmtime(&later));
			options.back() = date;
		}
		FakeService service(serviceDir, options);
		StartTool(service.Url());
		ASSERT_TRUE(WaitFor([&] { return !AnnouncedWaits().empty(); }, 20s)) << ReadFile(fToolErr);
		long long wait = AnnouncedWaits().front();
		EXPECT_GE(wait, row.from) << ReadFile(fToolErr);
		EXPECT_LE(wait, row.to) << ReadFile(fToolErr);
		if (row.to == 1) {
			EXPECT_TRUE(WaitFor([&] { return service.Kept().size() == 1; }, 10s));
		}
		StopTool();
		// Handed on or not, the next row starts from one waiting listen.
		std::filesystem::remove_all(fStateDir);
		Queue(1);
	}
}

TEST_F(SubmitterTest, OnlyAnHttpOrHttpsRootIsTakenAndNothingIsSentOtherwise)
{
	testing_support::Watchdog watchdog(120s);
	Queue(1);
	TempDir serviceDir;
	FakeService service(serviceDir, {});
	std::string port = std::to_string(service.Port());
	struct Case {
		std::string url;
		std::string said;
	};
	const std::vector<Case> table = {
		{"file:///x", "not file"},
		{"ftp://127.0.0.1:" + port + "/", "not ftp"},
		{"gopher://127.0.0.1:" + port + "/", "not gopher"},
		{"dict://127.0.0.1:" + port + "/", "not dict"},
		{"http://127.0.0.1:" + port + "/?q", "has a query"},
		{"http://127.0.0.1:" + port + "/#f", "has a fragment"},
		{"http://127.0.0.1:" + port + "?user=a", "has a query"},
		{"127.0.0.1:" + port, "is no URL"},
		{"http://", "is no URL"},
	};
	for (const Case& row : table) {
		ProcessResult run = SubmitOnce(row.url);
		EXPECT_EQ(run.exitCode, 2) << row.url << ": " << run.err;
		EXPECT_NE(run.err.find(row.said), std::string::npos) << row.url << ": " << run.err;
		EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
	}
	EXPECT_TRUE(service.Connections().empty());
	EXPECT_TRUE(service.Requests().empty());
	// The listen still waits, and goes to the right root.
	ProcessResult run = SubmitOnce(service.Url() + "/");
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(service.Kept(), Titles(1));
}

TEST_F(SubmitterTest, PlainHttpToAnotherHostNeedsInsecure)
{
	testing_support::Watchdog watchdog(120s);
	Queue(2);
	TempDir serviceDir;
	FakeService service(serviceDir, {});
	std::string port = std::to_string(service.Port());
	// 0.0.0.0 is this host to Linux, but no loopback address: the token
	// would go in the clear. (Only addresses of this machine are tried.)
	std::string other = "http://0.0.0.0:" + port;
	ProcessResult run = SubmitOnce(other);
	EXPECT_EQ(run.exitCode, 2) << run.err;
	EXPECT_NE(run.err.find("would send the token unencrypted to 0.0.0.0; use https, or give "
						   "--insecure"),
		std::string::npos)
		<< run.err;
	EXPECT_EQ(run.err.find(kToken), std::string::npos);
	EXPECT_TRUE(service.Connections().empty());

	run = SubmitOnce(other, {"--batch-size", "1", "--insecure"});
	EXPECT_EQ(run.exitCode, 0) << run.err;
	std::string said = "overhear-listens: the token goes unencrypted to " + other
		+ ", as --insecure allows\n";
	EXPECT_EQ(run.err.substr(0, said.size()), said);
	EXPECT_EQ(run.err.find("unencrypted", said.size()), std::string::npos) << run.err;
	EXPECT_EQ(service.Kept(), Titles(2));

	// Loopback addresses need no --insecure.
	Queue(1);
	run = SubmitOnce("http://localhost:" + port);
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(run.err.find("unencrypted"), std::string::npos) << run.err;
	EXPECT_EQ(service.Kept(), Titles(3));
}

TEST_F(SubmitterTest, ARedirectIsNotFollowed)
{
	testing_support::Watchdog watchdog(60s);
	Queue(1);
	TempDir serviceDir;
	FakeService service(serviceDir, {"--fail", "redirect"});
	ProcessResult run = SubmitOnce(service.Url());
	EXPECT_EQ(run.exitCode, 1) << run.err;
	EXPECT_NE(run.err.find("HTTP 307"), std::string::npos) << run.err;
	std::vector<json> requests = service.Requests();
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_EQ(requests[0]["path"], "/1/submit-listens");
	EXPECT_EQ(requests[0]["status"], 307);
	EXPECT_TRUE(service.Kept().empty());
	run = SubmitOnce(service.Url());
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(service.Kept(), Titles(1));
	for (const json& request : service.Requests())
		EXPECT_EQ(request["path"], "/1/submit-listens");
}

} // namespace
