// overhear-listens' transport and pacing in real processes: the tool submits
// listens waiting in its journal to the test's ListenBrainz-compatible
// service (fake_listenbrainz.py) over loopback HTTP, which counts its
// connections, answers 413 above a number of listens a request, rate-limits
// with Retry-After and X-RateLimit-Reset-In texts of every kind, or
// redirects. The real player, add-on and server run beside it (their log
// stays empty), so `submit --once` reads a report as it does for a user.

#include "ListensFixture.h"
#include "journal/Journal.h"

#include <ctime>
#include <filesystem>

namespace {

using namespace listens_testing;

class SubmitterTest : public ListensTest {
protected:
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

	ProcessResult SubmitOnceWith(const std::string& url, const std::vector<std::string>& more)
	{
		std::vector<std::string> args{"submit", "--url", url, "--token-file", fTokenFile,
			"--once"};
		args.insert(args.end(), more.begin(), more.end());
		return Tool(args);
	}

	// The daemon in the background, polling once a minute; fToolErr holds
	// what it says from now on.
	void StartDaemon(const std::string& url)
	{
		std::filesystem::remove(fToolErr);
		StartTool({"submit", "--url", url, "--token-file", fTokenFile, "--interval", "60"});
	}

	// The titles the service kept, in order of arrival.
	static std::vector<std::string> KeptTitles(const FakeService& service)
	{
		std::vector<std::string> titles;
		for (const auto& kept : service.Kept())
			titles.push_back(std::get<1>(kept));
		return titles;
	}

	static size_t Answered(const FakeService& service, int status)
	{
		size_t count = 0;
		for (const json& request : service.Requests())
			count += request["status"] == status ? 1 : 0;
		return count;
	}

	void StopTool()
	{
		fTool->Stop(5s);
		EXPECT_EQ(fTool->Wait(5s), 0) << read_file(fToolErr);
		fTool.reset();
	}

	// The waits the tool's lines announce ("trying again in N s").
	std::vector<long long> AnnouncedWaits()
	{
		std::vector<long long> waits;
		std::string err = read_file(fToolErr);
		std::regex wait("trying again in (-?[0-9]+) s");
		for (auto match = std::sregex_iterator(err.begin(), err.end(), wait);
			 match != std::sregex_iterator(); ++match)
			waits.push_back(std::stoll((*match)[1]));
		return waits;
	}

	size_t fQueued = 0;
};

TEST_F(SubmitterTest, OneConnectionCarriesEveryBatchOfAThousand)
{
	testing_support::Watchdog watchdog(120s);
	Queue(3000);
	TempDir serviceDir;
	FakeService service(serviceDir, 0, {});
	ProcessResult run = SubmitOnce(service.Url());
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(KeptTitles(service), Titles(3000));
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
	FakeService service(serviceDir, 0, {"--most", "1"});
	ProcessResult run = SubmitOnce(service.Url());
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(KeptTitles(service), Titles(40));
	// 40, 20, 10, 5, 2 refused; then one at a time.
	EXPECT_EQ(Answered(service, 413), 5u);
	EXPECT_EQ(Answered(service, 200), 40u);
	EXPECT_NE(run.err.find("HTTP 413"), std::string::npos) << run.err;

	// Another service, which takes seven a request, gets all of them in
	// batches of four after five refusals (140 70 35 17 8).
	TempDir moreDir;
	Queue(100);
	FakeService seven(moreDir, 0, {"--most", "7"});
	run = SubmitOnce(seven.Url());
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(KeptTitles(seven), Titles(140));
	EXPECT_EQ(Answered(seven, 413), 5u);
	EXPECT_EQ(Answered(seven, 200), 35u);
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
		FakeService service(serviceDir, 0, options);
		StartDaemon(service.Url());
		ASSERT_TRUE(wait_for_condition([&] { return !service.Requests().empty(); }, 20s));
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
		FakeService service(serviceDir, 0, options);
		StartDaemon(service.Url());
		ASSERT_TRUE(wait_for_condition([&] { return !AnnouncedWaits().empty(); }, 20s))
			<< read_file(fToolErr);
		long long wait = AnnouncedWaits().front();
		EXPECT_GE(wait, row.from) << read_file(fToolErr);
		EXPECT_LE(wait, row.to) << read_file(fToolErr);
		if (row.to == 1) {
			EXPECT_TRUE(wait_for_condition([&] { return KeptTitles(service).size() == 1; }, 10s));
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
	FakeService service(serviceDir, 0, {});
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
	EXPECT_EQ(KeptTitles(service), Titles(1));
}

TEST_F(SubmitterTest, PlainHttpToAnotherHostNeedsInsecure)
{
	testing_support::Watchdog watchdog(120s);
	Queue(2);
	TempDir serviceDir;
	FakeService service(serviceDir, 0, {});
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

	run = SubmitOnceWith(other, {"--batch-size", "1", "--insecure"});
	EXPECT_EQ(run.exitCode, 0) << run.err;
	std::string said = "overhear-listens: the token goes unencrypted to " + other
		+ ", as --insecure allows\n";
	EXPECT_EQ(run.err.substr(0, said.size()), said);
	EXPECT_EQ(run.err.find("unencrypted", said.size()), std::string::npos) << run.err;
	EXPECT_EQ(KeptTitles(service), Titles(2));

	// Loopback addresses need no --insecure.
	Queue(1);
	run = SubmitOnce("http://localhost:" + port);
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(run.err.find("unencrypted"), std::string::npos) << run.err;
	EXPECT_EQ(KeptTitles(service), Titles(3));
}

TEST_F(SubmitterTest, ARedirectIsNotFollowed)
{
	testing_support::Watchdog watchdog(60s);
	Queue(1);
	TempDir serviceDir;
	FakeService service(serviceDir, 0, {"--fail", "redirect"});
	ProcessResult run = SubmitOnce(service.Url());
	EXPECT_EQ(run.exitCode, 1) << run.err;
	EXPECT_NE(run.err.find("HTTP 307"), std::string::npos) << run.err;
	std::vector<json> requests = service.Requests();
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_EQ(requests[0]["path"], "/1/submit-listens");
	EXPECT_EQ(requests[0]["status"], 307);
	EXPECT_TRUE(KeptTitles(service).empty());
	run = SubmitOnce(service.Url());
	EXPECT_EQ(run.exitCode, 0) << run.err;
	EXPECT_EQ(KeptTitles(service), Titles(1));
	for (const json& request : service.Requests())
		EXPECT_EQ(request["path"], "/1/submit-listens");
}

} // namespace
