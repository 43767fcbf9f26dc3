#include "MpdSource.h"

#include "linux/Connect.h"
#include "linux/LocalFile.h"
#include "linux/NameLookup.h"

#include <support/Errors.h>

#include <mpd/async.h>
#include <mpd/parser.h>
#include <mpd/settings.h>
#include <systemd/sd-event.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/epoll.h>
#include <utility>

namespace follow {

namespace {

// A connection, a greeting or an answer that takes longer drops the
// connection; only the wait in idle has no bound.
constexpr uint64_t kAnswerTimeout = 3 * 1000 * 1000;
constexpr unsigned kDefaultPort = 6600;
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

// A one-shot timer on the loop, disarmed; null when the loop refused it.
sd_event_source* make_timer(sd_event* loop, sd_event_time_handler_t callback, void* data)
{
	sd_event_source* timer = nullptr;
	if (sd_event_add_time(loop, &timer, CLOCK_MONOTONIC, UINT64_MAX, 0, callback, data) < 0)
		return nullptr;
	sd_event_source_set_enabled(timer, SD_EVENT_OFF);
	return timer;
}

// Arms `timer` to go off `delay` from now; false when the loop refused.
bool arm_timer(sd_event* loop, sd_event_source* timer, uint64_t delay)
{
	uint64_t now;
	return sd_event_now(loop, CLOCK_MONOTONIC, &now) >= 0
		&& sd_event_source_set_time(timer, now + delay) >= 0
		&& sd_event_source_set_enabled(timer, SD_EVENT_ONESHOT) >= 0;
}

// A tag's value, cut to what a name may hold.
std::string kept_name(const char* value)
{
	return cut_utf8(std::string(value, strnlen(value, kMaxNameBytes + 1)), kMaxNameBytes);
}

} // namespace

// What is kept of a song as MPD's answer to currentsong names it, pair by
// pair: libmpdclient's own song walks its list of a tag's values at every
// value it adds.
struct MpdSource::SongFields {
	bool present = false;
	std::string uri;
	unsigned id = 0;
	bigtime_t length = 0;
	ArtistList artists;
	std::string title;
	std::string album;
	int32 number = 0;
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
			title = kept_name(value);
		else if (strcmp(field, "Album") == 0 && album.empty())
			album = kept_name(value);
		else if (strcmp(field, "Track") == 0)
			number = static_cast<int32>(std::clamp(strtol(value, nullptr, 10), 0L, 0x7fffffffL));
		else if (strcmp(field, "Name") == 0 && name.empty())
			name = kept_name(value);
	}
};

namespace {

uint32_t epoll_events(mpd_async* async)
{
	int wanted = mpd_async_events(async);
	uint32_t events = 0;
	if ((wanted & MPD_ASYNC_EVENT_READ) != 0)
		events |= EPOLLIN;
	if ((wanted & MPD_ASYNC_EVENT_WRITE) != 0)
		events |= EPOLLOUT;
	return events;
}

mpd_async_event async_events(uint32_t events)
{
	int ready = 0;
	if ((events & EPOLLIN) != 0)
		ready |= MPD_ASYNC_EVENT_READ;
	if ((events & EPOLLOUT) != 0)
		ready |= MPD_ASYNC_EVENT_WRITE;
	if ((events & EPOLLHUP) != 0)
		ready |= MPD_ASYNC_EVENT_HUP;
	if ((events & EPOLLERR) != 0)
		ready |= MPD_ASYNC_EVENT_ERROR;
	return static_cast<mpd_async_event>(ready);
}

bool is_socket_path(const std::string& host)
{
	return !host.empty() && (host[0] == '/' || host[0] == '@');
}

} // namespace

MpdSource::MpdSource(std::string host, unsigned port, std::string musicDirectory)
	: fMusicDirectory(std::move(musicDirectory)),
	  fMusicDirectoryGiven(!fMusicDirectory.empty())
{
	// Where libmpdclient would connect: the address given, else MPD_HOST
	// and MPD_PORT, else its default socket and then localhost.
	mpd_settings* settings =
		mpd_settings_new(host.empty() ? nullptr : host.c_str(), port, 0, nullptr, nullptr);
	if (settings != nullptr && mpd_settings_get_host(settings) != nullptr) {
		const char* password = mpd_settings_get_password(settings);
		fPassword = password != nullptr ? password : "";
		std::string named = mpd_settings_get_host(settings);
		// "[::1]:6600" names the address without its brackets.
		if (named.size() > 2 && named.front() == '[' && named.back() == ']')
			named = named.substr(1, named.size() - 2);
		fAddresses.push_back({named, mpd_settings_get_port(settings)});
		if (host.empty() && getenv("MPD_HOST") == nullptr && is_socket_path(fAddresses[0].host))
			fAddresses.push_back({"localhost", port != 0 ? port : kDefaultPort});
	}
	if (settings != nullptr)
		mpd_settings_free(settings);
}

MpdSource::~MpdSource()
{
	_Close();
	if (fParser != nullptr)
		mpd_parser_free(fParser);
	sd_event_source_unref(fSteady);
	sd_event_source_unref(fTimeout);
}

status_t MpdSource::Start(sd_event* loop, ReportTrack report)
{
	fLoop = loop;
	fReport = std::move(report);
	if (fAddresses.empty())
		return B_NO_MEMORY;
	fParser = mpd_parser_new();
	fTimeout = make_timer(fLoop, &MpdSource::_OnTimeout, this);
	fSteady = make_timer(fLoop, &MpdSource::_OnSteady, this);
	if (fParser == nullptr || fTimeout == nullptr || fSteady == nullptr)
		return B_NO_MEMORY;
	if (status_t status = fRetry.Start(fLoop); status != B_OK)
		return status;
	fprintf(stderr, "overhear-follow: following MPD at %s\n", _Address(fAddresses[0]).c_str());
	_Connect();
	return B_OK;
}

std::string MpdSource::_Address(const Address& address)
{
	if (is_socket_path(address.host))
		return address.host;
	bool ipv6 = address.host.find(':') != std::string::npos;
	return (ipv6 ? "[" + address.host + "]" : address.host) + ":"
		+ std::to_string(address.port != 0 ? address.port : kDefaultPort);
}

void MpdSource::_Connect()
{
	fAddressIndex = 0;
	_ConnectTo(fAddresses[0]);
}

void MpdSource::_ConnectTo(const Address& address)
{
	// A failure from here on moves to the next address.
	fState = State::kConnecting;
	if (!arm_timer(fLoop, fTimeout, kAnswerTimeout)) {
		_Fail("cannot arm the timer for its answer");
		return;
	}
	if (is_socket_path(address.host)) {
		_BeginConnect(begin_connect_unix(address.host));
		return;
	}
	// A host name is looked up off the event thread.
	fLookup =
		std::make_unique<NameLookup>(address.host, address.port != 0 ? address.port : kDefaultPort);
	if (fLookup->Fd() < 0
		|| sd_event_add_io(fLoop, &fWatch, fLookup->Fd(), EPOLLIN, &MpdSource::_OnLookedUp, this)
			< 0) {
		_Fail("cannot look the host up");
		return;
	}
	fState = State::kLookingUp;
}

int MpdSource::_OnLookedUp(sd_event_source*, int, uint32_t, void* data)
{
	auto* self = static_cast<MpdSource*>(data);
	std::string why;
	self->fResolved = self->fLookup->Result(&why);
	self->fWatch = sd_event_source_unref(self->fWatch);
	self->fLookup.reset();
	self->fResolvedIndex = 0;
	if (self->fResolved.empty())
		self->_Fail(why.c_str());
	else
		self->_BeginConnect(
			begin_connect(reinterpret_cast<const sockaddr*>(&self->fResolved[0].address),
				self->fResolved[0].size));
	return 0;
}

void MpdSource::_BeginConnect(int connecting)
{
	BPrivate::UniqueFd fd(connecting);
	if (!fd.IsValid()) {
		_Fail(strerror(errno));
		return;
	}
	if (sd_event_add_io(fLoop, &fWatch, fd.Get(), EPOLLOUT, &MpdSource::_OnIo, this) < 0) {
		_Fail("cannot watch the connection");
		return;
	}
	fFd = std::move(fd);
	fState = State::kConnecting;
}

int MpdSource::_OnIo(sd_event_source*, int, uint32_t events, void* data)
{
	auto* self = static_cast<MpdSource*>(data);
	if (self->fState == State::kConnecting) {
		int error = connect_result(self->fFd.Get());
		if (error != 0) {
			self->_Fail(strerror(error));
			return 0;
		}
		self->fAsync = mpd_async_new(self->fFd.Get());
		if (self->fAsync == nullptr) {
			self->_Fail("out of memory");
			return 0;
		}
		self->fFd.Release();
		self->fState = State::kGreeting;
		sd_event_source_set_io_events(self->fWatch, EPOLLIN);
		return 0;
	}
	if ((events & EPOLLIN) == 0 && (events & (EPOLLHUP | EPOLLERR)) != 0) {
		self->_Fail("MPD closed the connection");
		return 0;
	}
	// What came before a hang-up is read first: the hang-up is seen as the
	// end of what can be read.
	if (!mpd_async_io(self->fAsync, async_events(events & (EPOLLIN | EPOLLOUT)))) {
		self->_Fail(mpd_async_get_error_message(self->fAsync));
		return 0;
	}
	// What has come so far, a line at a time; the rest waits for the next
	// turn of the loop.
	while (char* line = mpd_async_recv_line(self->fAsync)) {
		if (!self->_Take(line))
			return 0;
	}
	if (mpd_async_get_error(self->fAsync) != MPD_ERROR_SUCCESS) {
		self->_Fail(mpd_async_get_error_message(self->fAsync));
		return 0;
	}
	self->_Flush();
	return 0;
}

void MpdSource::_Flush()
{
	// The commands just asked are written at once: a socket with room takes
	// them without a turn of the loop to say it is writable. Only what it
	// does not take waits for EPOLLOUT.
	if ((mpd_async_events(fAsync) & MPD_ASYNC_EVENT_WRITE) != 0
		&& !mpd_async_io(fAsync, MPD_ASYNC_EVENT_WRITE)) {
		_Fail(mpd_async_get_error_message(fAsync));
		return;
	}
	if (sd_event_source_set_io_events(fWatch, epoll_events(fAsync)) < 0)
		_Fail("cannot watch the connection");
}

bool MpdSource::_Take(char* line)
{
	if (fState == State::kGreeting) {
		if (strncmp(line, "OK MPD ", 7) != 0) {
			_Fail("it does not greet as MPD does");
			return false;
		}
		fState = State::kAnswering;
		if (!fPassword.empty())
			_Send(Command::kPassword);
		if (!fMusicDirectoryGiven)
			_Send(Command::kConfig);
		_AskState();
		return fAsync != nullptr;
	}
	if (fPending.empty()) {
		_Fail("it says what was not asked");
		return false;
	}
	Command command = fPending.front();
	switch (mpd_parser_feed(fParser, line)) {
		case MPD_PARSER_PAIR:
			fAnswerBytes += strlen(line) + 1;
			if (fAnswerBytes > kMaxAnswerBytes) {
				_Fail("its answer is longer than 8 MiB");
				return false;
			}
			_TakePair(command, mpd_parser_get_name(fParser), mpd_parser_get_value(fParser));
			return true;
		case MPD_PARSER_SUCCESS:
			break;
		case MPD_PARSER_ERROR:
			// Only a local client is told the music directory.
			if (command != Command::kConfig) {
				_Fail(mpd_parser_get_message(fParser));
				return false;
			}
			break;
		case MPD_PARSER_MALFORMED:
			_Fail("its answer is malformed");
			return false;
	}
	fPending.pop_front();
	fAnswerBytes = 0;
	if (!fPending.empty())
		_AwaitAnswer();
	if (fAsync == nullptr)
		return false;
	if (command == Command::kCurrentSong)
		_Reported();
	else if (command == Command::kIdle)
		_AskState();
	// Sending may have failed and dropped the connection.
	return fAsync != nullptr;
}

void MpdSource::_TakePair(Command command, const char* field, const char* value)
{
	switch (command) {
		case Command::kConfig:
			if (strcmp(field, "music_directory") == 0 && strlen(value) <= kMaxUrlBytes)
				fMusicDirectory = value;
			break;
		case Command::kStatus:
			if (strcmp(field, "state") == 0) {
				fPaused = strcmp(value, "pause") == 0;
				fPlaying = fPaused || strcmp(value, "play") == 0;
			} else if (strcmp(field, "elapsed") == 0)
				fElapsed = microseconds(strtod(value, nullptr));
			break;
		case Command::kCurrentSong:
			fSong->Take(field, value);
			break;
		case Command::kPassword:
		case Command::kIdle:
			break;
	}
}

void MpdSource::_Send(Command command)
{
	if (fAsync == nullptr)
		return;
	static const char* const kCommands[] = {"password", "config", "status", "currentsong", "idle"};
	const char* name = kCommands[static_cast<int>(command)];
	bool sent;
	if (command == Command::kPassword)
		sent = mpd_async_send_command(fAsync, name, fPassword.c_str(), nullptr);
	else if (command == Command::kIdle)
		sent = mpd_async_send_command(fAsync, name, "player", nullptr);
	else
		sent = mpd_async_send_command(fAsync, name, nullptr);
	if (!sent) {
		_Fail(mpd_async_get_error_message(fAsync));
		return;
	}
	fPending.push_back(command);
	if (fPending.size() == 1)
		_AwaitAnswer();
}

void MpdSource::_AwaitAnswer()
{
	// An idle waits as long as nothing changes; any other answer is bounded.
	if (fPending.front() == Command::kIdle)
		sd_event_source_set_enabled(fTimeout, SD_EVENT_OFF);
	else if (!arm_timer(fLoop, fTimeout, kAnswerTimeout))
		_Fail("cannot arm the timer for its answer");
}

void MpdSource::_AskState()
{
	fPlaying = false;
	fPaused = false;
	fElapsed = kNoPosition;
	fSong = std::make_unique<SongFields>();
	// Asked together, in one write: the idle that follows the answers
	// reports a change made after them, as MPD keeps what changed while
	// a client was not idle.
	_Send(Command::kStatus);
	_Send(Command::kCurrentSong);
	_Send(Command::kIdle);
}

void MpdSource::_Reported()
{
	Track track;
	track.player = "mpd";
	if (fPlaying && fSong->present) {
		const SongFields& song = *fSong;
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
		track.artist = song.artists.Text();
		track.album = song.album;
		track.title = song.title;
		track.number = song.number;
		if (track.path.empty())
			split_stream_title(&track.artist, &track.title);
		track.length = song.length;
		track.paused = fPaused;
		track.position = fElapsed;
	}
	fSong.reset();
	fReport(track);
	if (!fConnected) {
		fConnected = true;
		// Unarmed, the outage's pause is kept for the next one.
		arm_timer(fLoop, fSteady, kSteadyAfter);
	}
}

int MpdSource::_OnTimeout(sd_event_source*, uint64_t, void* data)
{
	static_cast<MpdSource*>(data)->_Fail("no answer within 3 s");
	return 0;
}

int MpdSource::_OnSteady(sd_event_source*, uint64_t, void* data)
{
	auto* self = static_cast<MpdSource*>(data);
	if (self->fFailing)
		fprintf(stderr, "overhear-follow: connected to MPD\n");
	self->fFailing = false;
	self->fRetry.Reset();
	return 0;
}

void MpdSource::_Close()
{
	fWatch = sd_event_source_unref(fWatch);
	fLookup.reset();
	if (fAsync != nullptr)
		mpd_async_free(fAsync);
	fAsync = nullptr;
	fFd.Reset();
	fPending.clear();
	fAnswerBytes = 0;
	fSong.reset();
	fConnected = false;
	fState = State::kClosed;
}

void MpdSource::_Fail(const char* why)
{
	// Copied first: libmpdclient's texts go with the connection.
	std::string reason = why != nullptr ? why : "unknown error";
	// Before the greeting, the next address is tried: another address of the
	// name, then the fallback.
	bool connecting = fState == State::kLookingUp || fState == State::kConnecting;
	_Close();
	if (connecting && fResolvedIndex + 1 < fResolved.size()
		&& arm_timer(fLoop, fTimeout, kAnswerTimeout)) {
		fResolvedIndex++;
		fState = State::kConnecting;
		_BeginConnect(
			begin_connect(reinterpret_cast<const sockaddr*>(&fResolved[fResolvedIndex].address),
				fResolved[fResolvedIndex].size));
		return;
	}
	fResolved.clear();
	if (connecting && fAddressIndex + 1 < fAddresses.size()) {
		fAddressIndex++;
		_ConnectTo(fAddresses[fAddressIndex]);
		return;
	}
	if (!fFailing) {
		fprintf(stderr, "overhear-follow: no connection to MPD (%s); trying again\n",
			reason.c_str());
		fFailing = true;
	}
	// A connection that did not last leaves the outage on, and its pause.
	sd_event_source_set_enabled(fSteady, SD_EVENT_OFF);
	sd_event_source_set_enabled(fTimeout, SD_EVENT_OFF);
	Track gone;
	gone.player = "mpd";
	fReport(gone);
	if (status_t status = fRetry.Arm(); status != B_OK)
		fprintf(stderr, "overhear-follow: cannot wait to connect to MPD again (%s); MPD is no longer "
			"followed\n", strerror_status(status));
}

} // namespace follow
