#pragma once

// MprisSource: follows the media players on the D-Bus session bus through
// their MPRIS interface (sd-bus): every player, or those of one name, never
// one of the players it is told to ignore; each one's track is reported. It
// says which it follows: the one playing, else the one most recently
// active. Players coming and going are followed through
// NameOwnerChanged.
//
// Thread rule: the event thread only (Source).
//
// Rules:
//  1. Nothing is polled: the source wakes for bus messages only. Without a
//     session bus it says so once, then tries again with a growing pause
//     (up to kMaxRetryPause), so a missing bus costs next to nothing; when
//     even the retry cannot be armed, it says so and follows no more.
//  2. Every call to a player is asynchronous with a timeout: a player that
//     never answers cannot hold the follower up.
//  3. What players send is checked, never trusted: a property of the wrong
//     type is ignored; signals are handled as they come, and what plays is
//     reported once per batch of bus messages, not once per message.
//  4. It says which player it follows, or that it waits for one, at the
//     first report and whenever that changes.

#include "Source.h"
#include "linux/RetryTimer.h"

#include <kernel/OS.h>

#include <systemd/sd-bus.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace follow {

inline constexpr bigtime_t kFirstRetryPause = 500 * 1000;
inline constexpr bigtime_t kMaxRetryPause = 30 * 1000 * 1000;

class MprisSource : public Source {
public:
	// `player`: the bus name's last part to follow ("mpv" follows
	// org.mpris.MediaPlayer2.mpv and its instances), or empty for any;
	// `ignored`: such names never followed.
	MprisSource(std::string player, std::vector<std::string> ignored);
	~MprisSource() override;

	status_t Start(sd_event* loop, ReportTrack report) override;

	// The state of one player; public for the bus callbacks.
	struct Player {
		std::string owner; // its unique bus name
		std::string status; // "Playing", "Paused", "Stopped"
		std::string trackID;
		std::string url;
		std::string title;
		std::string artist;
		std::string album;
		int32 trackNumber = 0;
		bigtime_t length = 0;
		// Where it is, as it said since the last report.
		bigtime_t position = kNoPosition;
		uint64 lastActive = 0;
	};

private:
	static int _OnBatchEnd(sd_event_source*, void* data);
	static int _OnDisconnected(sd_bus_message*, void* data, sd_bus_error*);
	static int _OnNameOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*);
	static int _OnPropertiesChanged(sd_bus_message* message, void* data, sd_bus_error*);
	static int _OnSeeked(sd_bus_message* message, void* data, sd_bus_error*);
	static int _OnListNames(sd_bus_message* reply, void* data, sd_bus_error*);
	static int _OnGetAll(sd_bus_message* reply, void* data, sd_bus_error*);

	void _Connect();
	void _Disconnect();
	void _ScheduleRetry();
	void _Retry();
	void _AddPlayer(const std::string& name, const std::string& owner);
	void _AskProperties(const std::string& name);
	Player* _PlayerOwnedBy(const char* owner, std::string* name);
	void _ReadProperties(sd_bus_message* message, Player* player);
	void _ReadMetadata(sd_bus_message* message, Player* player);
	bool _Chosen(const std::string& name) const;
	void _Report();
	Track _TrackOf(const std::string& name, const Player& player) const;

	std::string fWanted;
	std::vector<std::string> fIgnored;
	sd_event* fLoop = nullptr;
	ReportTrack fReport;
	sd_bus* fBus = nullptr;
	RetryTimer fRetry{kFirstRetryPause, kMaxRetryPause, [this] { _Retry(); }};
	sd_event_source* fBatchEnd = nullptr;
	bool fSaidMissing = false;
	// The player last said to be followed (its name's last part), or empty
	// for none.
	std::string fFollowed;
	bool fSaidFollowed = false;
	uint64 fActivity = 0;
	// By well-known name (org.mpris.MediaPlayer2.*).
	std::map<std::string, Player> fPlayers;
	// The players whose tracks the last report gave.
	std::set<std::string> fReported;
};

} // namespace follow
