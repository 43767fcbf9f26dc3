#include "MpdSource.h"

#include "linux/LocalFile.h"

#include <support/Errors.h>

#include <mpd/client.h>
#include <systemd/sd-event.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace follow {

namespace {

constexpr unsigned kConnectTimeoutMs = 3000;
constexpr bigtime_t kFirstRetryPause = 250 * 1000;
// MPD's own bound on what it holds for one client (max_output_buffer_size):
// a longer answer is not MPD's.
constexpr size_t kMaxAnswerBytes = 8 * 1024 * 1024;
// A connection that lasts this long ends an outage; one that drops sooner
// is part of it.
constexpr uint64_t kSteadyAfter = 5 * 1000 * 1000;

// Seconds as MPD gives them, in microseconds; none for what is no length.
bigtime_t microseconds(double seconds)
{
	constexpr double kLongest = 1e12;
	return seconds > 0 ? static_cast<bigtime_t>(std::min(seconds, kLongest) * 1e6) : 0;
}

// Arms the one-shot timer `*timer` to call `callback` `delay` from now.
void arm_timer(sd_event* loop, sd_event_source** timer, uint64_t delay,
	sd_event_time_handler_t callback, void* data)
{
	uint64_t now;
	sd_event_now(loop, CLOCK_MONOTONIC, &now);
	if (*timer == nullptr)
		sd_event_add_time(loop, timer, CLOCK_MONOTONIC, now + delay, 0, callback, data);
	else {
		sd_event_source_set_time(*timer, now + delay);
		sd_event_source_set_enabled(*timer, SD_EVENT_ONESHOT);
	}
}

// What is kept of a song as MPD's answer to currentsong names it, pair by
// pair: libmpdclient's own song walks its list of a tag's values at every
// value it adds.
struct SongFields {
	bool present = false;
	std::string uri;
	unsigned id = 0;
	bigtime_t length = 0;
	ArtistList artists;
	std::string title;
	std::string name;

	void Take(const char* field, const char* value)
	{
		present = true;
		if (strcmp(field, "file") == 0) {
			if (strlen(value) <= kMaxUrlBytes)
				uri = value;
		} else if (strcmp(field, "Id") == 0)
			id = static_cast<unsigned>(strtoul(value, nullptr, 10));
		else if (strcmp(field, "duration") == 0)
			length = microseconds(strtod(value, nullptr));
		else if (strcmp(field, "Time") == 0 && length == 0)
			length = microseconds(strtod(value, nullptr));
		else if (strcmp(field, "Artist") == 0)
			artists.Add(value);
		else if (strcmp(field, "Title") == 0 && title.empty())
			title = cut_utf8(std::string(value, strnlen(value, kMaxNameBytes + 1)), kMaxNameBytes);
		else if (strcmp(field, "Name") == 0 && name.empty())
			name = cut_utf8(std::string(value, strnlen(value, kMaxNameBytes + 1)), kMaxNameBytes);
	}
};

} // namespace

MpdSource::MpdSource(std::string host, unsigned port, std::string musicDirectory)
	: fHost(std::move(host)),
	  fPort(port),
	  fMusicDirectory(std::move(musicDirectory)),
	  fMusicDirectoryGiven(!fMusicDirectory.empty())
{
}

MpdSource::~MpdSource()
{
	sd_event_source_unref(fReadable);
	sd_event_source_unref(fRetry);
	sd_event_source_unref(fSteady);
	if (fConnection != nullptr)
		mpd_connection_free(fConnection);
}

status_t MpdSource::Start(sd_event* loop, ReportTrack report)
{
	fLoop = loop;
	fReport = std::move(report);
	fprintf(stderr, "overhear-follow: following MPD at %s\n", _Address().c_str());
	_Connect();
	return B_OK;
}

void MpdSource::_Connect()
{
	fConnection =
		mpd_connection_new(fHost.empty() ? nullptr : fHost.c_str(), fPort, kConnectTimeoutMs);
	if (fConnection == nullptr) {
		_Drop("out of memory");
		return;
	}
	fTooLong = false;
	if (mpd_connection_get_error(fConnection) != MPD_ERROR_SUCCESS) {
		_Drop(_Failure());
		return;
	}
	if (!fMusicDirectoryGiven)
		_AskMusicDirectory();
	if (fTooLong || !_ReadState() || !_WaitForChange()) {
		_Drop(_Failure());
		return;
	}
	if (sd_event_add_io(fLoop, &fReadable, mpd_connection_get_fd(fConnection), EPOLLIN,
			&MpdSource::_OnReadable, this)
		< 0) {
		_Drop("cannot watch the connection");
		return;
	}
	arm_timer(fLoop, &fSteady, kSteadyAfter, &MpdSource::_OnSteady, this);
}

int MpdSource::_OnSteady(sd_event_source*, uint64_t, void* data)
{
	auto* self = static_cast<MpdSource*>(data);
	if (self->fFailing)
		fprintf(stderr, "overhear-follow: connected to MPD\n");
	self->fFailing = false;
	self->fRetryPause = 0;
	return 0;
}

std::string MpdSource::_Address() const
{
	// Where libmpdclient connects: the address given, else MPD_HOST and
	// MPD_PORT, else its default.
	mpd_settings* settings =
		mpd_settings_new(fHost.empty() ? nullptr : fHost.c_str(), fPort, 0, nullptr, nullptr);
	const char* host = settings != nullptr ? mpd_settings_get_host(settings) : nullptr;
	std::string address = host != nullptr ? host : "its default address";
	if (host != nullptr && host[0] != '/' && host[0] != '@') {
		bool ipv6 = address.find(':') != std::string::npos;
		address = (ipv6 ? "[" + address + "]" : address) + ":"
			+ std::to_string(mpd_settings_get_port(settings));
	}
	if (settings != nullptr)
		mpd_settings_free(settings);
	return address;
}

const char* MpdSource::_Failure() const
{
	if (fTooLong)
		return "its answer is longer than 8 MiB";
	return mpd_connection_get_error_message(fConnection);
}

void MpdSource::_AskMusicDirectory()
{
	// MPD tells only clients on its local socket.
	if (!mpd_send_command(fConnection, "config", nullptr))
		return;
	bool read = _ReadAnswer([this](const char* field, const char* value) {
		if (strcmp(field, "music_directory") == 0 && strlen(value) <= kMaxUrlBytes)
			fMusicDirectory = value;
	});
	if (!read && !fTooLong)
		mpd_connection_clear_error(fConnection);
}

void MpdSource::_Drop(const char* why)
{
	if (!fFailing) {
		fprintf(stderr, "overhear-follow: no connection to MPD (%s); trying again\n",
			why != nullptr ? why : "unknown error");
		fFailing = true;
	}
	// A connection that did not last leaves the outage on, and its pause.
	if (fSteady != nullptr)
		sd_event_source_set_enabled(fSteady, SD_EVENT_OFF);
	fReadable = sd_event_source_unref(fReadable);
	if (fConnection != nullptr) {
		mpd_connection_free(fConnection);
		fConnection = nullptr;
	}
	fReport(Track{});
	_ScheduleRetry();
}

void MpdSource::_ScheduleRetry()
{
	fRetryPause =
		fRetryPause == 0 ? kFirstRetryPause : std::min(fRetryPause * 2, kMaxReconnectPause);
	arm_timer(fLoop, &fRetry, static_cast<uint64_t>(fRetryPause), &MpdSource::_OnRetry, this);
}

int MpdSource::_OnRetry(sd_event_source*, uint64_t, void* data)
{
	static_cast<MpdSource*>(data)->_Connect();
	return 0;
}

int MpdSource::_OnReadable(sd_event_source*, int, uint32_t events, void* data)
{
	auto* self = static_cast<MpdSource*>(data);
	if ((events & (EPOLLHUP | EPOLLERR)) != 0 && (events & EPOLLIN) == 0) {
		self->_Drop("MPD closed the connection");
		return 0;
	}
	if (mpd_recv_idle(self->fConnection, false) == 0
		&& mpd_connection_get_error(self->fConnection) != MPD_ERROR_SUCCESS) {
		self->_Drop(self->_Failure());
		return 0;
	}
	if (!self->_ReadState() || !self->_WaitForChange())
		self->_Drop(self->_Failure());
	return 0;
}

bool MpdSource::_WaitForChange()
{
	return mpd_send_idle_mask(fConnection, MPD_IDLE_PLAYER);
}

template<typename Take>
bool MpdSource::_ReadAnswer(Take take)
{
	size_t bytes = 0;
	while (mpd_pair* pair = mpd_recv_pair(fConnection)) {
		bytes += strlen(pair->name) + strlen(pair->value) + 3;
		if (bytes <= kMaxAnswerBytes)
			take(pair->name, pair->value);
		mpd_return_pair(fConnection, pair);
		if (bytes > kMaxAnswerBytes) {
			fTooLong = true;
			return false;
		}
	}
	return mpd_response_finish(fConnection);
}

bool MpdSource::_ReadState()
{
	bool playing = false;
	if (!mpd_send_command(fConnection, "status", nullptr)
		|| !_ReadAnswer([&](const char* field, const char* value) {
			   if (strcmp(field, "state") == 0)
				   playing = strcmp(value, "play") == 0 || strcmp(value, "pause") == 0;
		   }))
		return false;

	Track track;
	if (playing) {
		SongFields song;
		if (!mpd_send_command(fConnection, "currentsong", nullptr)
			|| !_ReadAnswer(
				[&song](const char* field, const char* value) { song.Take(field, value); }))
			return false;
		if (song.present) {
			track.stopped = false;
			track.key = "mpd\n" + std::to_string(song.id) + "\n" + song.uri;
			if (!song.uri.empty() && song.uri.find("://") == std::string::npos
				&& !fMusicDirectory.empty()) {
				std::string path = fMusicDirectory + "/" + song.uri;
				if (is_regular_file(path))
					track.path = path;
			}
			track.name = track_name(song.artists.Text(), song.title,
				song.name.empty() ? last_part(song.uri) : song.name);
			track.length = song.length;
		}
	}
	fReport(track);
	return true;
}

} // namespace follow
