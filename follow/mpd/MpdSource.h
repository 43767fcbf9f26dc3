#pragma once

// MpdSource: follows a music player daemon through libmpdclient. It waits
// in "idle player" for the daemon to say something changed (nothing is
// polled), then reads the status and the current song. It says where at
// its start.
//
// Thread rule: the event thread only (Source).
//
// Rules:
//  1. When the connection fails or drops, the player counts as gone (no
//     current entry) and the source connects again after a pause that
//     doubles up to kMaxReconnectPause. An outage ends when a connection
//     has lasted 5 s: that resets the pause. Each outage is said
//     once, and its end once; a daemon that hangs up at once after each
//     connection is one outage.
//  2. Songs are local files under the music directory: the one given, else
//     the one the daemon tells a local client ("config"); a song whose uri
//     is a url, or with no music directory known, has no path.
//  3. What the daemon answers is read pair by pair and kept bounded
//     (Track.h); an answer longer than MPD itself would send one client
//     drops the connection.

#include "Source.h"

#include <kernel/OS.h>

#include <string>

struct mpd_connection;
typedef struct sd_event_source sd_event_source;

namespace follow {

inline constexpr bigtime_t kMaxReconnectPause = 16 * 1000 * 1000;

class MpdSource : public Source {
public:
	// `host`: a host name, a socket path or empty for MPD_HOST's default;
	// `port` 0 for MPD_PORT's default; `musicDirectory` empty to ask MPD.
	MpdSource(std::string host, unsigned port, std::string musicDirectory);
	~MpdSource() override;

	status_t Start(sd_event* loop, ReportTrack report) override;

private:
	static int _OnRetry(sd_event_source*, uint64_t, void* data);
	static int _OnSteady(sd_event_source*, uint64_t, void* data);
	static int _OnReadable(sd_event_source*, int, uint32_t events, void* data);

	void _Connect();
	void _Drop(const char* why);
	// Reads the answer to the command just sent, handing each pair to
	// `take`; false when it failed or was too long.
	template<typename Take>
	bool _ReadAnswer(Take take);
	bool _ReadState();
	const char* _Failure() const;
	std::string _Address() const;
	bool _WaitForChange();
	void _ScheduleRetry();
	void _AskMusicDirectory();

	std::string fHost;
	unsigned fPort;
	std::string fMusicDirectory;
	bool fMusicDirectoryGiven;
	sd_event* fLoop = nullptr;
	ReportTrack fReport;
	mpd_connection* fConnection = nullptr;
	sd_event_source* fReadable = nullptr;
	sd_event_source* fRetry = nullptr;
	sd_event_source* fSteady = nullptr;
	bigtime_t fRetryPause = 0;
	bool fFailing = false;
	bool fTooLong = false;
};

} // namespace follow
