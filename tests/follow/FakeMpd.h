#pragma once

// An MPD for the follower's tests that behaves as told: it speaks the
// protocol's few commands the follower sends (status, currentsong, config,
// idle, noidle) on a Unix socket or on loopback TCP, with a song the test
// sets, and can answer
// with a huge song, hang up soon after each connection, or greet and never
// answer.
//
// Thread rule: its own thread serves the socket; the setters are safe from
// any thread.

#include <atomic>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace follow_testing {

class FakeMpd {
public:
	enum class Mode {
		kAnswer, // answers every command
		kHangUp, // answers, and closes each connection 10 ms after it came
		kSilent, // greets, then never answers
	};

	explicit FakeMpd(std::string socketPath);
	// On 127.0.0.1, at a port of its own (Port()).
	FakeMpd();
	~FakeMpd();
	FakeMpd(const FakeMpd&) = delete;
	FakeMpd& operator=(const FakeMpd&) = delete;

	bool Up() const { return fListener >= 0; }
	unsigned Port() const { return fPort; }

	// What currentsong answers from now on (the lines between the command
	// and "OK"); empty: stopped. Clients waiting in idle are told the player
	// changed.
	void SetSong(const std::string& lines);
	void SetMode(Mode mode);
	// Connections accepted so far.
	int Connections() const { return fConnections; }
	// Command lines received so far, answered or not.
	int CommandsReceived() const { return fCommands; }
	// Answers to currentsong given so far.
	int SongsServed() const { return fSongsServed; }

private:
	void _Serve();

	void _Listen(int listener, const sockaddr* address, socklen_t size);

	std::string fPath;
	unsigned fPort = 0;
	int fListener = -1;
	int fWake[2] = {-1, -1};
	std::mutex fLock;
	std::string fSong;
	Mode fMode = Mode::kAnswer;
	unsigned fGeneration = 0;
	std::atomic<int> fConnections{0};
	std::atomic<int> fSongsServed{0};
	std::atomic<int> fCommands{0};
	std::atomic<bool> fQuit{false};
	std::thread fThread;
};

// The lines of a song of `seconds` at `uri`, with these tags.
std::string mpd_song_lines(const std::string& uri, int id, double seconds,
	const std::string& artist, const std::string& title, const std::string& album = "",
	int track = 0);

} // namespace follow_testing
