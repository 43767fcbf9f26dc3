// overhear-page against the real system when a part of it is there and does
// not answer: the player with the real Songtrail add-on, or OverhearServer
// itself, held with SIGSTOP. Neither may read as an empty song log.

#include "SongFiles.h"

#include "ChildProcess.h"
#include "ProcessRun.h"
#include "RosterProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using testing_support::count_of;
using testing_support::kPlayerSignature;
using testing_support::kServerSignature;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::RosterProcess;
using testing_support::run_process;
using testing_support::run_program;
using testing_support::StoppedProcess;
using testing_support::TempDir;
using testing_support::wait_for_condition;
using testing_support::write_file;

class PageSystemTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The add-on keeps its log below the configuration directory: one of
		// the test's own, so that each run starts with an empty log.
		const char* config = getenv("XDG_CONFIG_HOME");
		fOldConfig = config != nullptr ? config : "";
		setenv("XDG_CONFIG_HOME", fConfig.Path().c_str(), 1);
		fServer = std::make_unique<RosterProcess>(std::vector<std::string>{OVERHEAR_SERVER_PATH},
			kServerSignature);
		ASSERT_TRUE(fServer->Up());
		fPlayer = std::make_unique<RosterProcess>(
			std::vector<std::string>{SOUNDPLAY_PATH, "--foreground", "--addon", SONGTRAIL_PATH},
			kPlayerSignature, std::vector<std::string>{SOUNDPLAY_PATH, "quit"});
		ASSERT_TRUE(fPlayer->Up());
	}

	void TearDown() override
	{
		fPlayer.reset();
		fServer.reset();
		setenv("XDG_CONFIG_HOME", fOldConfig.c_str(), 1);
	}

	ProcessResult Page(const std::vector<std::string>& arguments)
	{
		return run_program(OVERHEAR_PAGE_PATH, arguments, 30s);
	}

	TempDir fDir;
	TempDir fConfig;
	std::string fOldConfig;
	std::unique_ptr<RosterProcess> fServer;
	std::unique_ptr<RosterProcess> fPlayer;
};

TEST_F(PageSystemTest, AHistoryOrServerThatDoesNotAnswerIsNoEmptyLog)
{
	testing_support::Watchdog watchdog(120s);
	const std::string target = fDir / "overhear.html";

	// An empty log the player answers for is an empty log.
	ASSERT_TRUE(wait_for_condition(
		[&] {
			return run_process({OVERHEAR_CLIENT_PATH}, 15s).out.find("<SoundPlayModule>")
				!= std::string::npos;
		},
		20s));
	ProcessResult empty = Page({"-f", "text"});
	EXPECT_EQ(empty.exitCode, 0) << empty.err;
	EXPECT_EQ(empty.out.find("now: no songs counted yet\n"), 0u) << empty.out;

	std::vector<std::string> play{"play"};
	for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
		std::string why;
		ASSERT_TRUE(
			testing_support::write_song(fDir / name, 0.2, testing_support::SongFormat::kWav, &why))
			<< why;
		play.push_back(fDir / name);
	}
	ASSERT_EQ(run_program(SOUNDPLAY_PATH, play, 10s).exitCode, 0);
	ASSERT_TRUE(wait_for_condition(
		[&] { return count_of(run_process({OVERHEAR_CLIENT_PATH}, 15s).out, "<song>") == 3; },
		30s));
	ASSERT_EQ(Page({"-o", target}).exitCode, 0);
	const std::string page = read_file(target);

	struct Case {
		const char* what;
		RosterProcess* stopped;
		const char* err;
	};
	const Case cases[] = {
		{"the player", fPlayer.get(),
			"overhear-page: the song history did not answer: the player with the Songtrail "
			"add-on runs but does not answer\n"},
		{"the server", fServer.get(),
			"overhear-page: no document: OverhearServer runs but did not answer in time\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		{
			StoppedProcess stopped(c.stopped->Process().Pid());
			ASSERT_TRUE(stopped.Stopped());
			for (const char* format : {"html", "json", "text"}) {
				SCOPED_TRACE(format);
				ProcessResult run = Page({"-f", format});
				EXPECT_EQ(run.exitCode, 1);
				EXPECT_EQ(run.err, c.err);
				EXPECT_EQ(run.out, "");
			}
			// The page written before stays as it was.
			EXPECT_EQ(Page({"-o", target}).exitCode, 1);
			EXPECT_EQ(read_file(target), page);
		}
		ProcessResult again = Page({"-f", "text"});
		EXPECT_EQ(again.exitCode, 0) << again.err;
		EXPECT_NE(again.out.find("songs: 3 in the add-on's log\n"), std::string::npos) << again.out;
	}
}

} // namespace
