#pragma once

// MpdSource: follows a music player daemon over its protocol, through
// libmpdclient's asynchronous connection and parser. It waits in
// "idle player" for the daemon to say something changed (nothing is
// polled), then reads the status and the current song. It says where at
// its start.
//
// Thread rule: the event thread only (Source).
//
// Rules:
//  1. Nothing blocks the event thread: the connect, a host name's lookup
//     (NameLookup), the greeting and every answer are waited for by the
//     loop, and a step that takes longer than 3 s (all but the wait in
//     idle) drops the connection. A hung daemon holds up no stop.
//  2. When the connection fails or drops, the player counts as gone (no
//     current entry) and the source connects again after a pause that
//     doubles up to kMaxReconnectPause. An outage ends when a connection
//     has lasted 5 s: that resets the pause. Each outage is said once,
//     and its end once; a daemon that hangs up at once after each
//     connection is one outage. When even the retry cannot be armed, the
//     source says so and follows MPD no more.
//  3. Songs are local files under the music directory: the one given, else
//     the one the daemon tells a local client ("config"); a song whose uri
//     is a url, or with no music directory known, has no path.
//  4. What the daemon answers is read pair by pair and kept bounded
//     (Track.h); an answer longer than MPD itself would send one client
//     drops the connection.
//  5. After each change the status, the current song and the next idle
//     are asked in one write, answered in one read.

#include "Source.h"
#include "linux/NameLookup.h"
#include "linux/RetryTimer.h"

#include <kernel/OS.h>
#include <private/support/UniqueFd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

struct mpd_async;
struct mpd_parser;
typedef struct sd_event_source sd_event_source;

namespace follow {

inline constexpr bigtime_t kFirstReconnectPause = 250 * 1000;
inline constexpr bigtime_t kMaxReconnectPause = 16 * 1000 * 1000;

class MpdSource : public Source {
public:
	// `host`: a host name, a socket path or empty for MPD_HOST's default;
	// `port` 0 for MPD_PORT's default; `musicDirectory` empty to ask MPD.
	MpdSource(std::string host, unsigned port, std::string musicDirectory);
	~MpdSource() override;

	status_t Start(sd_event* loop, ReportTrack report) override;

private:
	struct Address {
		std::string host; // a name, an address, a socket path or "@name"
		unsigned port;
	};
	enum class State { kClosed, kLookingUp, kConnecting, kGreeting, kAnswering };
	// In the order of the command names in _Send.
	enum class Command { kPassword, kConfig, kStatus, kCurrentSong, kIdle };
	struct SongFields;

	static int _OnSteady(sd_event_source*, uint64_t, void* data);
	static int _OnTimeout(sd_event_source*, uint64_t, void* data);
	static int _OnLookedUp(sd_event_source*, int, uint32_t events, void* data);
	static int _OnIo(sd_event_source*, int, uint32_t events, void* data);
	static std::string _Address(const Address& address);

	void _Connect();
	void _ConnectTo(const Address& address);
	void _BeginConnect(int fd);
	// Handles one line from the daemon; false when it dropped the
	// connection.
	bool _Take(char* line);
	void _TakePair(Command command, const char* field, const char* value);
	// Asks `command`, written by the next _Flush.
	void _Send(Command command);
	// Bounds the wait for the next answer, or lets an idle wait.
	void _AwaitAnswer();
	void _Flush();
	void _AskState();
	void _Reported();
	void _Close();
	void _Fail(const char* why);

	std::vector<Address> fAddresses;
	size_t fAddressIndex = 0;
	std::string fPassword;
	std::string fMusicDirectory;
	bool fMusicDirectoryGiven;
	sd_event* fLoop = nullptr;
	ReportTrack fReport;

	State fState = State::kClosed;
	std::unique_ptr<NameLookup> fLookup;
	std::vector<NameLookup::Address> fResolved;
	size_t fResolvedIndex = 0;
	BPrivate::UniqueFd fFd; // while connecting; then fAsync owns it
	mpd_async* fAsync = nullptr;
	mpd_parser* fParser = nullptr;
	std::deque<Command> fPending;
	size_t fAnswerBytes = 0;
	bool fPlaying = false;
	bool fPaused = false;
	bigtime_t fElapsed = kNoPosition;
	std::unique_ptr<SongFields> fSong;
	bool fConnected = false;

	sd_event_source* fWatch = nullptr;
	sd_event_source* fTimeout = nullptr;
	sd_event_source* fSteady = nullptr;
	RetryTimer fRetry{kFirstReconnectPause, kMaxReconnectPause, [this] { _Connect(); }};
	bool fFailing = false;
};

} // namespace follow
