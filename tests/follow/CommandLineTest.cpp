// How overhear-follow reads --mpd: its address after "=" or, when the next
// word names a socket, a port, a dotted name or localhost, after a space;
// bare, the address MPD_HOST gives. A word that is none of these is said to
// be unexpected rather than looked up as a host, and the usage errors exit 2.

#include "FollowHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace std::chrono_literals;
using follow_testing::FollowHarness;
using testing_support::ProcessResult;
using testing_support::wait_for_condition;

namespace {

// The address the follower says it follows, once it said so.
std::string followed_address(const std::string& errors)
{
	std::ifstream in(errors);
	const std::string said = "overhear-follow: following MPD at ";
	for (std::string line; std::getline(in, line);) {
		if (line.rfind(said, 0) == 0)
			return line.substr(said.size());
	}
	return "";
}

class ScopedEnvironment {
public:
	ScopedEnvironment(const char* name, const std::string& value)
		: fName(name)
	{
		const char* old = getenv(name);
		fOld = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
		setenv(name, value.c_str(), 1);
	}
	~ScopedEnvironment()
	{
		if (fOld)
			setenv(fName, fOld->c_str(), 1);
		else
			unsetenv(fName);
	}

private:
	const char* fName;
	std::optional<std::string> fOld;
};

TEST(FollowCommandLineTest, TheMpdAddressIsTakenAfterAnEqualsSignOrASpace)
{
	testing_support::Watchdog watchdog(120s);
	FollowHarness harness;
	std::string socket = harness.Directory() / "mpd.sock";
	std::string music = harness.Directory().Path();
	// What a bare --mpd follows; nothing answers at any of these.
	ScopedEnvironment host("MPD_HOST", socket);
	struct Case {
		std::vector<std::string> words;
		std::string followed;
	};
	const Case cases[] = {
		{{"--mpd=" + socket}, socket},
		{{"--mpd", socket}, socket},
		{{"--mpd", socket, "--music-dir", music}, socket},
		{{"--mpd", "127.0.0.1:6601"}, "127.0.0.1:6601"},
		{{"--mpd", "[::1]:6601"}, "[::1]:6601"},
		{{"--mpd", "localhost"}, "localhost:6600"},
		{{"--mpd", "mpd.example.test"}, "mpd.example.test:6600"},
		// An option after a bare --mpd is an option, not its address.
		{{"--mpd", "--music-dir", music}, socket},
		{{"--music-dir", music, "--mpd"}, socket},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.words));
		std::string errors = harness.Directory() / "follower.err";
		ASSERT_TRUE(harness.StartFollower(c.words, errors));
		EXPECT_TRUE(wait_for_condition([&] { return !followed_address(errors).empty(); }, 10s));
		EXPECT_EQ(followed_address(errors), c.followed);
		EXPECT_EQ(harness.StopFollower(), 0);
	}
}

TEST(FollowCommandLineTest, WordsThatAreNoAddressAreUsageErrors)
{
	testing_support::Watchdog watchdog(60s);
	FollowHarness harness;
	struct Case {
		std::vector<std::string> words;
		const char* err; // a part of standard error
	};
	const Case cases[] = {
		{{"--mpd", "mpdbox"}, "unexpected argument 'mpdbox' (for an MPD address, write --mpd=mpdbox)"},
		{{"--mpd", "configure"}, "unexpected argument 'configure' (for an MPD address"},
		{{"--mpd", "/run/mpd/socket", "extra"}, "unexpected argument 'extra'\n"},
		{{"extra"}, "unexpected argument 'extra'\n"},
		{{"--mpd", "host:99999"}, "'host:99999' is no MPD address"},
		{{"--mpd=host:"}, "'host:' is no MPD address"},
		{{"--music-dir", "/music"}, "--music-dir goes with --mpd"},
		{{"--mpd", "/run/mpd/socket", "--music-dir", "music"}, "must be an absolute path"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.words));
		ProcessResult run = harness.FollowerCommand(c.words);
		EXPECT_EQ(run.exitCode, 2) << run.err;
		EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
		EXPECT_NE(run.err.find("Try 'overhear-follow --help'"), std::string::npos) << run.err;
	}
}

} // namespace
