#pragma once

// The pieces every follower test runs for real: a private D-Bus session bus,
// OverhearServer, the follower with the real Songtrail add-on, and the
// client that fetches the document. Everything lives in the test's own
// directories and is stopped by id when the harness goes.
//
// Thread rule: the test's thread only.

#include "ChildProcess.h"
#include "ProcessRun.h"
#include "RosterProcess.h"
#include "TaggedSongs.h"
#include "TestSupport.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace follow_testing {

// dbus-daemon on a socket in the test's directory; the address goes into
// DBUS_SESSION_BUS_ADDRESS for every process started afterwards.
class SessionBus {
public:
	SessionBus();
	// On this socket path instead of one in a directory of its own.
	explicit SessionBus(const std::string& path);
	~SessionBus();
	bool Up() const { return fUp; }
	const std::string& Address() const { return fAddress; }

private:
	testing_support::TempDir fDirectory;
	std::string fAddress;
	std::string fOldAddress;
	std::unique_ptr<testing_support::ChildProcess> fDaemon;
	bool fUp = false;
};

class FollowHarness {
public:
	FollowHarness();
	~FollowHarness();

	// Starts OverhearServer and waits until it runs.
	bool StartServer();
	// Starts the follower with the real add-on and these options; waits
	// until it runs. With `errors`, its standard error goes to that file.
	bool StartFollower(const std::vector<std::string>& options, const std::string& errors = "");
	bool FollowerRunning();
	// One run of the follower as a command ("configure ..."), to its end.
	testing_support::ProcessResult FollowerCommand(const std::vector<std::string>& words);
	// Stops the follower with SIGTERM; its exit status, or -1 when it had
	// not ended `grace` after the signal (it is then killed).
	int StopFollower(std::chrono::milliseconds grace = std::chrono::seconds(10));

	// One run of the client: the document, checked to exit 0 and be whole.
	std::string Report();
	// Asks until the document lists `count` songs or `limit` passes.
	std::string ReportWithSongs(size_t count, std::chrono::milliseconds limit);
	void ExpectValid(const std::string& document);

	// A tagged FLAC file of `seconds` in the test's song directory.
	std::string Song(const std::string& name, double seconds,
		const testing_support::SongTags& tags);

	const testing_support::TempDir& Directory() const { return fDirectory; }
	// $XDG_CONFIG_HOME of the programs it starts.
	const testing_support::TempDir& ConfigDirectory() const { return fConfig; }

private:
	testing_support::TempDir fDirectory;
	// The add-on's settings (and so its log) are each test's own.
	testing_support::TempDir fConfig;
	std::string fOldConfig;
	std::unique_ptr<testing_support::RosterProcess> fServer;
	std::unique_ptr<testing_support::ChildProcess> fFollower;
};

// The <song> elements of a document, newest first, each as its text.
std::vector<std::string> songs_in(const std::string& document);
// What the document shows for a song logged with its tags.
std::string tagged_song_xml(const testing_support::SongTags& tags);

} // namespace follow_testing
