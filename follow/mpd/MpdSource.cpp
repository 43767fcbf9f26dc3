/*
 * Keeps one libmpdclient connection to the daemon and turns its playback state into Track reports.
 * A successful connect reads the state, sends an idle command and watches the socket; when the
 * idle answer arrives, the same read and idle steps run again. Failures after Start go through one
 * path that frees the connection, reports an empty track and arms a timer for the next attempt.
 * The library calls are synchronous and run on the event thread, so the order of command and
 * answer on the connection must be kept strictly.
 */
#include "MpdSource.h"

#include "linux/LocalFile.h"

#include <support/Errors.h>

#include <mpd/client.h>
#include <systemd/sd-event.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace follow {

namespace {

// Bounds how long a synchronous call to the daemon can hold up the event thread.
constexpr unsigned kConnectTimeoutMs = 3000;
// In microseconds. Repeated failures wait 250 ms, 500 ms, 1 s and so on, reaching the 16 s cap at
// the seventh.
constexpr bigtime_t kFirstRetryPause = 250 * 1000;

// Takes the first value of the tag. A missing tag becomes an empty string, since a std::string
// must not be built from null.
std::string song_tag(const mpd_song* song, mpd_tag_type type)
{
	const char* value = mpd_song_get_tag(song, type, 0);
	return value != nullptr ? value : "";
}

} // namespace

// The flag is kept apart from the directory because _AskMusicDirectory fills that in later, and a
// reconnect must still know to ask again.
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
	if (fConnection != nullptr)
		mpd_connection_free(fConnection);
}

// A daemon that is not there yet is no error here, as _Connect has already scheduled a retry.
status_t MpdSource::Start(sd_event* loop, ReportTrack report)
{
	fLoop = loop;
	fReport = std::move(report);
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
	if (mpd_connection_get_error(fConnection) != MPD_ERROR_SUCCESS) {
		_Drop(mpd_connection_get_error_message(fConnection));
		return;
	}
	if (!fMusicDirectoryGiven)
		_AskMusicDirectory();
	// The state is read before idling, since no other command may be sent while idle is pending.
	if (!_ReadState() || !_WaitForChange()) {
		_Drop(mpd_connection_get_error_message(fConnection));
		return;
	}
	if (sd_event_add_io(fLoop, &fReadable, mpd_connection_get_fd(fConnection), EPOLLIN,
			&MpdSource::_OnReadable, this)
		< 0) {
		_Drop("cannot watch the connection");
		return;
	}
	if (fFailing)
		fprintf(stderr, "overhear-follow: connected to MPD\n");
	fFailing = false;
	fRetryPause = 0;
}

void MpdSource::_AskMusicDirectory()
{
	// MPD tells only clients on its local socket.
	if (!mpd_send_command(fConnection, "config", nullptr))
		return;
	mpd_pair* pair = mpd_recv_pair_named(fConnection, "music_directory");
	if (pair != nullptr) {
		fMusicDirectory = pair->value;
		mpd_return_pair(fConnection, pair);
	}
	// A refusal by the daemon is cleared so that the connection stays usable. An error that cannot
	// be cleared makes _ReadState fail next.
	if (!mpd_response_finish(fConnection))
		mpd_connection_clear_error(fConnection);
}

void MpdSource::_Drop(const char* why)
{
	if (!fFailing) {
		// The reason may be text owned by the connection, so it is printed before the connection
		// is freed.
		fprintf(stderr, "overhear-follow: no connection to MPD (%s); trying again\n",
			why != nullptr ? why : "unknown error");
		fFailing = true;
	}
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
	uint64_t now;
	sd_event_now(fLoop, CLOCK_MONOTONIC, &now);
	uint64_t at = now + static_cast<uint64_t>(fRetryPause);
	// The timer is made once and fires once; later failures set a new time and enable it again.
	if (fRetry == nullptr)
		sd_event_add_time(fLoop, &fRetry, CLOCK_MONOTONIC, at, 0, &MpdSource::_OnRetry, this);
	else {
		sd_event_source_set_time(fRetry, at);
		sd_event_source_set_enabled(fRetry, SD_EVENT_ONESHOT);
	}
}

int MpdSource::_OnRetry(sd_event_source*, uint64_t, void* data)
{
	static_cast<MpdSource*>(data)->_Connect();
	return 0;
}

int MpdSource::_OnReadable(sd_event_source*, int, uint32_t events, void* data)
{
	auto* self = static_cast<MpdSource*>(data);
	// A hangup with input still pending goes on to the read below.
	if ((events & (EPOLLHUP | EPOLLERR)) != 0 && (events & EPOLLIN) == 0) {
		self->_Drop("MPD closed the connection");
		return 0;
	}
	// The idle answer must be consumed before _ReadState may send its commands.
	if (mpd_recv_idle(self->fConnection, false) == 0
		&& mpd_connection_get_error(self->fConnection) != MPD_ERROR_SUCCESS) {
		self->_Drop(mpd_connection_get_error_message(self->fConnection));
		return 0;
	}
	if (!self->_ReadState() || !self->_WaitForChange())
		self->_Drop(mpd_connection_get_error_message(self->fConnection));
	return 0;
}

bool MpdSource::_WaitForChange()
{
	return mpd_send_idle_mask(fConnection, MPD_IDLE_PLAYER);
}

bool MpdSource::_ReadState()
{
	mpd_status* status = mpd_run_status(fConnection);
	if (status == nullptr)
		return false;
	mpd_state state = mpd_status_get_state(status);
	mpd_status_free(status);

	Track track;
	if (state == MPD_STATE_PLAY || state == MPD_STATE_PAUSE) {
		mpd_song* song = mpd_run_current_song(fConnection);
		// Null without an error means there is no current song, which is reported as an empty
		// track.
		if (song == nullptr && mpd_connection_get_error(fConnection) != MPD_ERROR_SUCCESS)
			return false;
		if (song != nullptr) {
			std::string uri = mpd_song_get_uri(song);
			track.stopped = false;
			// The queue id is part of the key, so one file queued twice gives two keys.
			track.key = "mpd\n" + std::to_string(mpd_song_get_id(song)) + "\n" + uri;
			if (uri.find("://") == std::string::npos && !fMusicDirectory.empty()) {
				std::string path = fMusicDirectory + "/" + uri;
				if (is_regular_file(path))
					track.path = path;
			}
			track.name = track_name(song_tag(song, MPD_TAG_ARTIST), song_tag(song, MPD_TAG_TITLE),
				song_tag(song, MPD_TAG_NAME).empty() ? last_part(uri)
													 : song_tag(song, MPD_TAG_NAME));
			// The library gives milliseconds and Track holds microseconds: 215000 becomes
			// 215000000.
			track.length = static_cast<bigtime_t>(mpd_song_get_duration_ms(song)) * 1000;
			mpd_song_free(song);
		}
	}
	fReport(track);
	return true;
}

} // namespace follow
