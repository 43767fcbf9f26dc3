#include "MprisSource.h"

#include "FileUrl.h"
#include "linux/LocalFile.h"

#include <support/Errors.h>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace follow {

namespace {

constexpr const char kPrefix[] = "org.mpris.MediaPlayer2.";
constexpr const char kObjectPath[] = "/org/mpris/MediaPlayer2";
constexpr const char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr const char kNoTrack[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// A player that does not answer within this is left as it was.
constexpr uint64_t kCallTimeout = 2 * 1000 * 1000;

constexpr const char kNameOwnerMatch[] =
	"type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
	"member='NameOwnerChanged',arg0namespace='org.mpris.MediaPlayer2'";
constexpr const char kPropertiesMatch[] =
	"type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
	"path='/org/mpris/MediaPlayer2',arg0='org.mpris.MediaPlayer2.Player'";
// A seek, and a loop back to the start (mpv's loop-file), are said by this.
constexpr const char kSeekedMatch[] =
	"type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked',"
	"path='/org/mpris/MediaPlayer2'";

// The prefix is 23 characters without its terminator, so name[23] must hold something. _Chosen
// relies on this when it cuts the prefix off.
bool is_player_name(const char* name)
{
	return name != nullptr && strncmp(name, kPrefix, sizeof(kPrefix) - 1) == 0
		&& name[sizeof(kPrefix) - 1] != '\0';
}

// Reads an array of strings element by element, handing each to `take`
// while it returns true; the rest are read and dropped. sd-bus's own
// sd_bus_message_read_strv counts its list from the start at every string
// it adds (systemd 252), so a million strings took two minutes.
template <typename Take> bool read_string_array(sd_bus_message* message, Take take)
{
	if (sd_bus_message_enter_container(message, 'a', "s") < 0)
		return false;
	const char* text;
	bool taking = true;
	int result;
	while ((result = sd_bus_message_read_basic(message, 's', &text)) > 0) {
		if (taking)
			taking = take(text);
	}
	return result >= 0 && sd_bus_message_exit_container(message) >= 0;
}

// What becomes of a text longer than its bound: a track id or url is
// dropped (a cut would make it name another), a title is cut at a character
// boundary.
enum class Longer { kDropped, kCut };

// A variant holding a string or object path, at most `maxBytes` of it kept;
// anything else is skipped.
bool read_variant_text(sd_bus_message* message, std::string* out, Longer longer = Longer::kDropped,
	size_t maxBytes = kMaxUrlBytes)
{
	char type;
	const char* contents;
	if (sd_bus_message_peek_type(message, &type, &contents) < 0 || type != 'v')
		return false;
	if (contents != nullptr && (strcmp(contents, "s") == 0 || strcmp(contents, "o") == 0)) {
		const char* text;
		if (sd_bus_message_read(message, "v", contents, &text) >= 0) {
			size_t size = strnlen(text, maxBytes + 1);
			if (size <= maxBytes)
				out->assign(text, size);
			else if (longer == Longer::kCut)
				*out = cut_utf8(std::string(text, maxBytes + 1), maxBytes);
			else
				out->clear();
			return true;
		}
		return false;
	}
	sd_bus_message_skip(message, "v");
	return false;
}

// Artists come as a list of strings (or, from some players, one string);
// at most kMaxArtists are kept, kMaxNameBytes in all.
bool read_variant_artists(sd_bus_message* message, std::string* out)
{
	char type;
	const char* contents;
	if (sd_bus_message_peek_type(message, &type, &contents) < 0 || type != 'v')
		return false;
	if (contents == nullptr || strcmp(contents, "as") != 0)
		return read_variant_text(message, out, Longer::kCut, kMaxNameBytes);
	if (sd_bus_message_enter_container(message, 'v', "as") < 0)
		return false;
	ArtistList artists;
	bool read = read_string_array(message, [&](const char* artist) { return artists.Add(artist); });
	sd_bus_message_exit_container(message);
	if (!read)
		return false;
	*out = artists.Text();
	return true;
}

// Lengths are microseconds, signed as the interface says; some players send
// them unsigned or 32 bits wide.
bool read_variant_length(sd_bus_message* message, bigtime_t* out)
{
	char type;
	const char* contents;
	if (sd_bus_message_peek_type(message, &type, &contents) < 0 || type != 'v')
		return false;
	bool read = false;
	// Only one-letter signatures are looked at, so "as" or "a{sv}" falls through to the skip. So
	// does a double, which has no case here.
	if (contents != nullptr && strlen(contents) == 1) {
		switch (contents[0]) {
			// A negative length is passed on as it is; _Report raises it to 0.
			case 'x': {
				int64_t value;
				read = sd_bus_message_read(message, "v", "x", &value) >= 0;
				*out = read ? value : 0;
				return read;
			}
			// Clamped before the cast, since 2^64 - 1 would otherwise turn into -1.
			case 't': {
				uint64_t value;
				read = sd_bus_message_read(message, "v", "t", &value) >= 0;
				*out = read ? static_cast<bigtime_t>(std::min<uint64_t>(value, INT64_MAX)) : 0;
				return read;
			}
			case 'i': {
				int32_t value;
				read = sd_bus_message_read(message, "v", "i", &value) >= 0;
				*out = read ? value : 0;
				return read;
			}
			case 'u': {
				uint32_t value;
				read = sd_bus_message_read(message, "v", "u", &value) >= 0;
				*out = read ? value : 0;
				return read;
			}
		}
	}
	sd_bus_message_skip(message, "v");
	return false;
}

} // namespace

MprisSource::MprisSource(std::string player, std::vector<std::string> ignored)
	: fWanted(std::move(player)),
	  fIgnored(std::move(ignored))
{
}

MprisSource::~MprisSource()
{
	_Disconnect();
	sd_event_source_unref(fBatchEnd);
}

status_t MprisSource::Start(sd_event* loop, ReportTrack report)
{
	fLoop = loop;
	fReport = std::move(report);
	// Below the bus's own priority: it runs once the queued messages are
	// all handled.
	if (sd_event_add_defer(fLoop, &fBatchEnd, &MprisSource::_OnBatchEnd, this) < 0
		|| sd_event_source_set_priority(fBatchEnd, SD_EVENT_PRIORITY_IDLE) < 0
		|| sd_event_source_set_enabled(fBatchEnd, SD_EVENT_OFF) < 0)
		return B_NO_MEMORY;
	if (status_t status = fRetry.Start(fLoop); status != B_OK)
		return status;
	_Connect();
	return B_OK;
}

void MprisSource::_Connect()
{
	sd_bus* bus = nullptr;
	int result = sd_bus_open_user(&bus);
	if (result >= 0)
		result = sd_bus_set_method_call_timeout(bus, kCallTimeout);
	if (result >= 0)
		result = sd_bus_attach_event(bus, fLoop, SD_EVENT_PRIORITY_NORMAL);
	if (result >= 0)
		result = sd_bus_match_signal(bus, nullptr, nullptr, "/org/freedesktop/DBus/Local",
			"org.freedesktop.DBus.Local", "Disconnected", &MprisSource::_OnDisconnected, this);
	if (result >= 0)
		result = sd_bus_add_match(bus, nullptr, kNameOwnerMatch, &MprisSource::_OnNameOwnerChanged,
			this);
	if (result >= 0)
		result = sd_bus_add_match(bus, nullptr, kPropertiesMatch,
			&MprisSource::_OnPropertiesChanged, this);
	if (result >= 0)
		result = sd_bus_add_match(bus, nullptr, kSeekedMatch, &MprisSource::_OnSeeked, this);
	if (result >= 0)
		result =
			sd_bus_call_method_async(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
				"org.freedesktop.DBus", "ListNames", &MprisSource::_OnListNames, this, "");
	if (result < 0) {
		if (!fSaidMissing) {
			fprintf(stderr,
				"overhear-follow: no D-Bus session bus (%s); trying again until there "
				"is one\n",
				strerror(-result));
			fSaidMissing = true;
		}
		if (bus != nullptr) {
			sd_bus_detach_event(bus);
			sd_bus_flush_close_unref(bus);
		}
		_ScheduleRetry();
		return;
	}
	if (fSaidMissing)
		fprintf(stderr, "overhear-follow: connected to the D-Bus session bus\n");
	fSaidMissing = false;
	fRetry.Reset();
	fBus = bus;
}

void MprisSource::_Disconnect()
{
	// Does nothing without a bus, so the destructor and the retry timer may both call it at any
	// time.
	if (fBus == nullptr)
		return;
	sd_bus_detach_event(fBus);
	sd_bus_flush_close_unref(fBus);
	fBus = nullptr;
	fPlayers.clear();
}

void MprisSource::_ScheduleRetry()
{
	if (status_t status = fRetry.Arm(); status != B_OK)
		fprintf(stderr, "overhear-follow: cannot wait to connect to the D-Bus session bus again "
			"(%s); MPRIS players are no longer followed\n", strerror_status(status));
}

void MprisSource::_Retry()
{
	// A bus that went away is let go here, outside its own callbacks.
	_Disconnect();
	_Connect();
}

// The map is emptied before reporting, so the report is an empty track. The bus object stays until
// the retry timer fires, since this runs from within its own dispatch. Setting fSaidMissing keeps
// failed attempts quiet from here on and has the next success announced.
int MprisSource::_OnDisconnected(sd_bus_message*, void* data, sd_bus_error*)
{
	auto* self = static_cast<MprisSource*>(data);
	fprintf(stderr, "overhear-follow: the D-Bus session bus went away\n");
	self->fPlayers.clear();
	self->fSaidMissing = true;
	self->_Report();
	self->_ScheduleRetry();
	return 0;
}

int MprisSource::_OnListNames(sd_bus_message* reply, void* data, sd_bus_error*)
{
	auto* self = static_cast<MprisSource*>(data);
	if (sd_bus_message_is_method_error(reply, nullptr))
		return 0;
	read_string_array(reply, [self](const char* name) {
		if (is_player_name(name)) {
			// The bus itself answers this; the players are asked asynchronously.
			sd_bus_error error = SD_BUS_ERROR_NULL;
			sd_bus_message* owner = nullptr;
			const char* unique;
			if (sd_bus_call_method(self->fBus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
					"org.freedesktop.DBus", "GetNameOwner", &error, &owner, "s", name)
					>= 0
				&& sd_bus_message_read(owner, "s", &unique) >= 0)
				self->_AddPlayer(name, unique);
			sd_bus_message_unref(owner);
			sd_bus_error_free(&error);
		}
		return true;
	});
	sd_event_source_set_enabled(self->fBatchEnd, SD_EVENT_ONESHOT);
	return 0;
}

int MprisSource::_OnNameOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*)
{
	auto* self = static_cast<MprisSource*>(data);
	const char* name;
	const char* oldOwner;
	const char* newOwner;
	if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0
		|| !is_player_name(name))
		return 0;
	// Erasing first covers all three cases: an empty new owner means the player left, an empty old
	// one that it arrived, and two owners that the name changed hands. State from the old owner
	// must not carry over.
	self->fPlayers.erase(name);
	if (newOwner[0] != '\0')
		self->_AddPlayer(name, newOwner);
	sd_event_source_set_enabled(self->fBatchEnd, SD_EVENT_ONESHOT);
	return 0;
}

// Starts the entry from scratch, so adding a name twice is harmless. Until the properties arrive
// the status is empty, and _Report gives no track for such a player.
void MprisSource::_AddPlayer(const std::string& name, const std::string& owner)
{
	Player& player = fPlayers[name];
	player = Player{};
	player.owner = owner;
	player.lastActive = ++fActivity;
	_AskProperties(name);
}

// The reply comes to _OnGetAll without a hint of which request it answers, so it is matched by its
// sender.
void MprisSource::_AskProperties(const std::string& name)
{
	sd_bus_call_method_async(fBus, nullptr, name.c_str(), kObjectPath,
		"org.freedesktop.DBus.Properties", "GetAll", &MprisSource::_OnGetAll, this, "s",
		kPlayerInterface);
}

MprisSource::Player* MprisSource::_PlayerOwnedBy(const char* owner, std::string* name)
{
	if (owner == nullptr)
		return nullptr;
	for (auto& [playerName, player] : fPlayers) {
		if (player.owner == owner) {
			if (name != nullptr)
				*name = playerName;
			return &player;
		}
	}
	return nullptr;
}

int MprisSource::_OnGetAll(sd_bus_message* reply, void* data, sd_bus_error*)
{
	auto* self = static_cast<MprisSource*>(data);
	// An error reply, a timeout included, leaves the entry as it was.
	if (sd_bus_message_is_method_error(reply, nullptr))
		return 0;
	Player* player = self->_PlayerOwnedBy(sd_bus_message_get_sender(reply), nullptr);
	// The player may have left, or its name may have changed hands, since the request was sent.
	if (player == nullptr)
		return 0;
	self->_ReadProperties(reply, player);
	sd_event_source_set_enabled(self->fBatchEnd, SD_EVENT_ONESHOT);
	return 0;
}

int MprisSource::_OnPropertiesChanged(sd_bus_message* message, void* data, sd_bus_error*)
{
	auto* self = static_cast<MprisSource*>(data);
	std::string name;
	Player* player = self->_PlayerOwnedBy(sd_bus_message_get_sender(message), &name);
	const char* interface;
	if (player == nullptr || sd_bus_message_read(message, "s", &interface) < 0)
		return 0;
	self->_ReadProperties(message, player);
	// Properties said to have changed without their values are asked for.
	bool ask = false;
	if (read_string_array(message,
			[&ask](const char* property) {
				ask = strcmp(property, "Metadata") == 0 || strcmp(property, "PlaybackStatus") == 0;
				return !ask;
			})
		&& ask)
		self->_AskProperties(name);
	sd_event_source_set_enabled(self->fBatchEnd, SD_EVENT_ONESHOT);
	return 0;
}

int MprisSource::_OnSeeked(sd_bus_message* message, void* data, sd_bus_error*)
{
	auto* self = static_cast<MprisSource*>(data);
	Player* player = self->_PlayerOwnedBy(sd_bus_message_get_sender(message), nullptr);
	int64_t position;
	if (player == nullptr || sd_bus_message_read(message, "x", &position) < 0)
		return 0;
	player->position = position;
	sd_event_source_set_enabled(self->fBatchEnd, SD_EVENT_ONESHOT);
	return 0;
}

void MprisSource::_ReadProperties(sd_bus_message* message, Player* player)
{
	if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0)
		return;
	while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
		const char* key;
		if (sd_bus_message_read(message, "s", &key) < 0)
			return;
		if (strcmp(key, "PlaybackStatus") == 0) {
			std::string status;
			if (read_variant_text(message, &status) && status != player->status) {
				player->status = status;
				player->lastActive = ++fActivity;
			}
		} else if (strcmp(key, "Metadata") == 0)
			_ReadMetadata(message, player);
		else if (strcmp(key, "Position") == 0)
			read_variant_length(message, &player->position);
		else
			sd_bus_message_skip(message, "v");
		if (sd_bus_message_exit_container(message) < 0)
			return;
	}
	sd_bus_message_exit_container(message);
}

void MprisSource::_ReadMetadata(sd_bus_message* message, Player* player)
{
	if (sd_bus_message_enter_container(message, 'v', "a{sv}") < 0) {
		sd_bus_message_skip(message, "v");
		return;
	}
	Player read;
	if (sd_bus_message_enter_container(message, 'a', "{sv}") >= 0) {
		while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
			const char* key;
			if (sd_bus_message_read(message, "s", &key) < 0)
				break;
			if (strcmp(key, "mpris:trackid") == 0)
				read_variant_text(message, &read.trackID);
			else if (strcmp(key, "xesam:url") == 0)
				read_variant_text(message, &read.url);
			else if (strcmp(key, "xesam:title") == 0)
				read_variant_text(message, &read.title, Longer::kCut, kMaxNameBytes);
			else if (strcmp(key, "xesam:artist") == 0)
				read_variant_artists(message, &read.artist);
			else if (strcmp(key, "xesam:album") == 0)
				read_variant_text(message, &read.album, Longer::kCut, kMaxNameBytes);
			else if (strcmp(key, "xesam:trackNumber") == 0) {
				bigtime_t number = 0;
				read_variant_length(message, &number);
				read.trackNumber = static_cast<int32>(std::clamp<bigtime_t>(number, 0, INT32_MAX));
			}
			else if (strcmp(key, "mpris:length") == 0)
				read_variant_length(message, &read.length);
			else
				sd_bus_message_skip(message, "v");
			if (sd_bus_message_exit_container(message) < 0)
				break;
		}
		sd_bus_message_exit_container(message);
	}
	sd_bus_message_exit_container(message);
	if (read.trackID != player->trackID || read.url != player->url)
		player->lastActive = ++fActivity;
	player->trackID = read.trackID;
	player->url = read.url;
	player->title = read.title;
	player->artist = read.artist;
	player->album = read.album;
	player->trackNumber = read.trackNumber;
	player->length = read.length;
}

bool MprisSource::_Chosen(const std::string& name) const
{
	std::string part = name.substr(sizeof(kPrefix) - 1);
	// An instance suffix (".instance1234") still names the player.
	auto names = [&part](const std::string& player) {
		return part == player || part.compare(0, player.size() + 1, player + ".") == 0;
	};
	if (std::any_of(fIgnored.begin(), fIgnored.end(), names))
		return false;
	return fWanted.empty() || names(fWanted);
}

int MprisSource::_OnBatchEnd(sd_event_source*, void* data)
{
	static_cast<MprisSource*>(data)->_Report();
	return 0;
}

void MprisSource::_Report()
{
	const std::string* chosenName = nullptr;
	const Player* chosen = nullptr;
	for (const auto& [name, player] : fPlayers) {
		if (!_Chosen(name))
			continue;
		auto rank = [](const Player& p) {
			return std::make_pair(p.status == "Playing", p.lastActive);
		};
		if (chosen == nullptr || rank(player) > rank(*chosen)) {
			chosen = &player;
			chosenName = &name;
		}
	}
	std::string followed = chosenName != nullptr ? chosenName->substr(sizeof(kPrefix) - 1) : "";
	if (!fSaidFollowed || followed != fFollowed) {
		if (!followed.empty())
			fprintf(stderr, "overhear-follow: following %s\n", followed.c_str());
		else if (fWanted.empty())
			fprintf(stderr, "overhear-follow: waiting for an MPRIS player\n");
		else
			fprintf(stderr, "overhear-follow: waiting for the MPRIS player %s\n", fWanted.c_str());
		fFollowed = followed;
		fSaidFollowed = true;
	}
	// Every player chosen is counted, the one named above and any other
	// playing at the same time; one that stops or goes is reported so.
	std::set<std::string> reported;
	for (auto& [name, player] : fPlayers) {
		Track track = _Chosen(name) ? _TrackOf(name, player) : Track{};
		player.position = kNoPosition;
		if (track.stopped)
			continue;
		reported.insert(name);
		fReport(track);
	}
	for (const std::string& name : fReported) {
		if (reported.count(name) == 0) {
			Track gone;
			gone.player = name;
			fReport(gone);
		}
	}
	fReported = std::move(reported);
}

Track MprisSource::_TrackOf(const std::string& name, const Player& player) const
{
	Track track;
	track.player = name;
	if (player.status != "Playing" && player.status != "Paused")
		return track;
	std::string id =
		!player.trackID.empty() && player.trackID != kNoTrack ? player.trackID : player.url;
	if (id.empty())
		id = player.title;
	if (id.empty())
		return track;
	track.stopped = false;
	track.key = name + "\n" + player.owner + "\n" + id + "\n" + player.url;
	std::string local;
	std::string why;
	if (player::path_from_file_url(player.url, &local, &why) != B_OK)
		local.clear();
	if (is_regular_file(local))
		track.path = local;
	track.name =
		track_name(player.artist, player.title, last_part(local.empty() ? player.url : local));
	track.artist = player.artist;
	track.album = player.album;
	track.title = player.title;
	track.number = player.trackNumber;
	if (track.path.empty())
		split_stream_title(&track.artist, &track.title);
	track.length = std::max<bigtime_t>(player.length, 0);
	track.paused = player.status == "Paused";
	track.position = player.position;
	return track;
}

} // namespace follow
