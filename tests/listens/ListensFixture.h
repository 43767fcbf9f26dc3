#pragma once

// The fixture of the tests of overhear-listens in real processes: the player
// with the real Songtrail add-on logs real songs, the real OverhearServer
// answers, and the tool hands the listens to a small ListenBrainz-compatible
// service of the test (fake_listenbrainz.py) over loopback HTTP. Each test has
// its own configuration and state directories and its own service.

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
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace listens_testing {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ChildProcess;
using testing_support::kPlayerSignature;
using testing_support::kServerSignature;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::RosterProcess;
using testing_support::run_process;
using testing_support::run_program;
using testing_support::SongFormat;
using testing_support::SongTags;
using testing_support::StoppedProcess;
using testing_support::TempDir;
using testing_support::wait_for_condition;

inline const char* kAddOnID = "qvx-Songtrail";
inline const std::string kToken = "tok-3f9a1c77e2b54d0e";

struct Song {
	std::string file;
	double seconds;
	std::optional<SongTags> tags; // none: logged by its file name
};

// What the service should get for a song: its track and artist names.
inline std::pair<std::string, std::string> service_names(const Song& song)
{
	if (!song.tags)
		return {song.file, "[unknown]"};
	return {song.tags->title, song.tags->artist};
}

inline std::vector<json> json_lines(const std::string& path)
{
	std::vector<json> lines;
	std::istringstream text(read_file(path));
	for (std::string line; std::getline(text, line);)
		lines.push_back(json::parse(line));
	return lines;
}

// A port no one listens on now: bound and closed again.
inline int free_port()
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
		  fRequests(dir / "requests.jsonl"),
		  fConnections(dir / "connections.jsonl")
	{
		std::string portFile = dir / ("port-" + std::to_string(port));
		std::vector<std::string> argv{PYTHON_PATH, FAKE_SERVICE_PATH, "--token", kToken, "--port",
			std::to_string(port), "--port-file", portFile, "--record", fRecord, "--requests",
			fRequests, "--connections", fConnections};
		argv.insert(argv.end(), options.begin(), options.end());
		fProcess = std::make_unique<ChildProcess>(argv);
		EXPECT_TRUE(wait_for_condition([&] { return std::filesystem::exists(portFile); }, 10s));
		fPort = std::atoi(read_file(portFile).c_str());
	}

	std::string Url() const { return "http://127.0.0.1:" + std::to_string(fPort); }
	int Port() const { return fPort; }
	void Stop() { fProcess->Stop(); }

	// Every listen that arrived, duplicates too, in order.
	std::vector<json> Arrived() const { return json_lines(fRecord); }
	std::vector<json> Requests() const { return json_lines(fRequests); }
	// One line for each TCP connection the service accepted.
	std::vector<json> Connections() const { return json_lines(fConnections); }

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
	std::string fConnections;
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
		ProcessResult run = run_program(SOUNDPLAY_PATH, words, 10s);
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
			ASSERT_TRUE(testing_support::write_song(path, song.seconds, SongFormat::kWav, &why))
				<< why;
			if (song.tags) {
				ASSERT_TRUE(testing_support::tag_song(path, *song.tags, &why)) << why;
			}
			words.push_back(path);
		}
		Player(words);
	}

	// The dates of the songs the report lists, oldest first.
	std::vector<int64_t> LoggedDates()
	{
		std::string document = run_process({OVERHEAR_CLIENT_PATH}, 15s).out;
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
		EXPECT_TRUE(wait_for_condition(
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
		return run_program(OVERHEAR_LISTENS_PATH, args, 30s);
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
			expected.emplace_back(dates[i], service_names(songs[i]).first,
				service_names(songs[i]).second);
		EXPECT_EQ(service.Kept(), expected);
	}

	bool WaitForKept(const FakeService& service, size_t count, std::chrono::seconds limit = 30s)
	{
		return wait_for_condition([&] { return service.Kept().size() >= count; }, limit);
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
			EXPECT_EQ(read_file(file).find(kToken), std::string::npos) << file;
	}

	// What `status --format json` says.
	json Status()
	{
		ProcessResult run = Tool({"status", "--format", "json"});
		EXPECT_EQ(run.exitCode, 0) << run.err;
		return json::parse(run.out.empty() ? "null" : run.out);
	}

	// The summary of one service in Status(), or null.
	json ServiceStatus(const std::string& url)
	{
		json status = Status();
		if (status.is_object())
			for (const json& service : status["services"])
				if (service["name"] == url)
					return service;
		return nullptr;
	}

	std::string JournalFile() const { return fStateDir + "/journal.sqlite"; }

	// The first column of each row `query` gives on the journal, through
	// python3's sqlite3 module (as text, one a line); never makes one.
	std::string Sql(const std::string& query)
	{
		ProcessResult run = run_process({PYTHON_PATH, "-c",
			"import sqlite3, sys\n"
			"db = sqlite3.connect('file:' + sys.argv[1] + '?mode=rw', uri=True)\n"
			"for row in db.execute(sys.argv[2]): print(row[0])\n",
			JournalFile(), query});
		EXPECT_EQ(run.exitCode, 0) << query << ": " << run.err;
		return run.out;
	}

	// The player again, with `settings` as the add-on's settings (its log).
	void RestartPlayerWith(const std::string& settings)
	{
		fPlayer.reset();
		std::string dir = fConfig / "overhear/SoundPlay/add-ons";
		std::filesystem::create_directories(dir);
		std::filesystem::permissions(fConfig / "overhear", std::filesystem::perms::owner_all);
		std::filesystem::permissions(fConfig / "overhear/SoundPlay",
			std::filesystem::perms::owner_all);
		std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
		std::filesystem::copy_file(settings, dir + "/" + kAddOnID + ".settings",
			std::filesystem::copy_options::overwrite_existing);
		chmod((dir + "/" + kAddOnID + ".settings").c_str(), 0600);
		fPlayer = std::make_unique<RosterProcess>(std::vector<std::string>{SOUNDPLAY_PATH,
													  "--foreground", "--addon", SONGTRAIL_PATH},
			kPlayerSignature, std::vector<std::string>{SOUNDPLAY_PATH, "quit"});
		ASSERT_TRUE(fPlayer->Up());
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

} // namespace listens_testing
