// A scripted MPRIS player for the follower's tests: it owns
// org.mpris.MediaPlayer2.NAME on the session bus, answers GetAll with what
// it plays, and works through its steps one after the other; then it serves
// calls until SIGTERM.
//
// Usage: FakePlayer NAME STEP...
//
// Steps, each KEY=VALUE, change what the next "send" and every GetAll carry:
//   status=Playing|Paused|Stopped   the playback status (default Playing)
//   track=ID       mpris:trackid, an object path
//   url=URL        xesam:url ("" for none)
//   title=TEXT     xesam:title
//   length=MS      mpris:length, in milliseconds
//   artist=TEXT    xesam:artist, a list of this one name ("" for none)
//   album=TEXT     xesam:album ("" for none)
//   number=N       xesam:trackNumber (0 for none)
//   artists=N      xesam:artist, a list of N names "Artist 0", "Artist 1"...
//                  (0 for none)
//   artist-bytes=B each of those names B bytes long instead
//   send           sends PropertiesChanged with the whole state
//   wait=MS        serves calls for MS milliseconds
//   ping           once the follower has asked for the properties, pings it
//                  (org.freedesktop.DBus.Peer, which sd-bus answers itself)
//                  and says on standard error how long the answer took: the
//                  time its event thread was held by what came before
//   touch=PATH     creates the file PATH, to say the steps before are done

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char kPath[] = "/org/mpris/MediaPlayer2";
constexpr const char kPlayer[] = "org.mpris.MediaPlayer2.Player";

struct State {
	std::string status = "Playing";
	std::string trackID = "/fake/none";
	std::string url;
	std::string title;
	int64_t lengthMs = 0;
	std::string artist;
	std::string album;
	int32_t number = 0;
	long artists = 0;
	long artistBytes = 0;
};

State gState;
// Who asked for the properties last: the follower.
std::string gAsker;

std::string artist_name(long index)
{
	std::string name = "Artist " + std::to_string(index);
	if (!gState.artist.empty())
		name = gState.artist;
	else if (gState.artistBytes > 0)
		name.resize(static_cast<size_t>(gState.artistBytes), 'a');
	return name;
}

int append_metadata(sd_bus_message* m)
{
	int r = sd_bus_message_open_container(m, 'e', "sv");
	r = r < 0 ? r : sd_bus_message_append(m, "s", "Metadata");
	r = r < 0 ? r : sd_bus_message_open_container(m, 'v', "a{sv}");
	r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "{sv}");
	r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "mpris:trackid", "o", gState.trackID.c_str());
	r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "mpris:length", "x", gState.lengthMs * 1000);
	if (!gState.url.empty())
		r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "xesam:url", "s", gState.url.c_str());
	if (!gState.title.empty())
		r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "xesam:title", "s", gState.title.c_str());
	if (!gState.album.empty())
		r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "xesam:album", "s", gState.album.c_str());
	if (gState.number > 0)
		r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "xesam:trackNumber", "i", gState.number);
	if (gState.artists > 0) {
		r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "sv");
		r = r < 0 ? r : sd_bus_message_append(m, "s", "xesam:artist");
		r = r < 0 ? r : sd_bus_message_open_container(m, 'v', "as");
		r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "s");
		for (long i = 0; r >= 0 && i < gState.artists; i++)
			r = sd_bus_message_append(m, "s", artist_name(i).c_str());
		r = r < 0 ? r : sd_bus_message_close_container(m);
		r = r < 0 ? r : sd_bus_message_close_container(m);
		r = r < 0 ? r : sd_bus_message_close_container(m);
	}
	r = r < 0 ? r : sd_bus_message_close_container(m);
	r = r < 0 ? r : sd_bus_message_close_container(m);
	return r < 0 ? r : sd_bus_message_close_container(m);
}

int append_properties(sd_bus_message* m)
{
	int r = sd_bus_message_open_container(m, 'a', "{sv}");
	r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "PlaybackStatus", "s", gState.status.c_str());
	r = r < 0 ? r : append_metadata(m);
	return r < 0 ? r : sd_bus_message_close_container(m);
}

int on_call(sd_bus_message* call, void*, sd_bus_error*)
{
	if (!sd_bus_message_is_method_call(call, "org.freedesktop.DBus.Properties", "GetAll"))
		return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_UNKNOWN_METHOD, "no");
	if (const char* sender = sd_bus_message_get_sender(call))
		gAsker = sender;
	sd_bus_message* reply = nullptr;
	int r = sd_bus_message_new_method_return(call, &reply);
	r = r < 0 ? r : append_properties(reply);
	r = r < 0 ? r : sd_bus_send(nullptr, reply, nullptr);
	sd_bus_message_unref(reply);
	return r < 0 ? r : 1;
}

int send_changed(sd_bus* bus)
{
	sd_bus_message* signal = nullptr;
	int r = sd_bus_message_new_signal(bus, &signal, kPath, "org.freedesktop.DBus.Properties",
		"PropertiesChanged");
	r = r < 0 ? r : sd_bus_message_append(signal, "s", kPlayer);
	r = r < 0 ? r : append_properties(signal);
	r = r < 0 ? r : sd_bus_message_append(signal, "as", 0);
	r = r < 0 ? r : sd_bus_send(bus, signal, nullptr);
	sd_bus_message_unref(signal);
	return r < 0 ? r : sd_bus_flush(bus);
}

void serve(sd_bus* bus, long milliseconds)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	while (std::chrono::steady_clock::now() < until) {
		int r = sd_bus_process(bus, nullptr);
		// The bus went away: so does the player.
		if (r < 0)
			exit(0);
		if (r == 0)
			sd_bus_wait(bus, 20 * 1000);
	}
}

void ping(sd_bus* bus)
{
	while (gAsker.empty())
		serve(bus, 20);
	auto start = std::chrono::steady_clock::now();
	sd_bus_message* call = nullptr;
	sd_bus_message* reply = nullptr;
	sd_bus_error error = SD_BUS_ERROR_NULL;
	int r = sd_bus_message_new_method_call(bus, &call, gAsker.c_str(), "/",
		"org.freedesktop.DBus.Peer", "Ping");
	r = r < 0 ? r : sd_bus_call(bus, call, 600ull * 1000 * 1000, &error, &reply);
	double seconds =
		std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	fprintf(stderr, "FakePlayer: ping answered in %.3f s (%s)\n", seconds,
		r < 0 ? strerror(-r) : "ok");
	sd_bus_message_unref(call);
	sd_bus_message_unref(reply);
	sd_bus_error_free(&error);
}

bool step(sd_bus* bus, const std::string& text)
{
	size_t equals = text.find('=');
	std::string key = text.substr(0, equals);
	std::string value = equals == std::string::npos ? "" : text.substr(equals + 1);
	if (key == "status")
		gState.status = value;
	else if (key == "track")
		gState.trackID = value;
	else if (key == "url")
		gState.url = value;
	else if (key == "title")
		gState.title = value;
	else if (key == "length")
		gState.lengthMs = atoll(value.c_str());
	else if (key == "artist") {
		gState.artist = value;
		gState.artists = value.empty() ? 0 : 1;
	} else if (key == "album")
		gState.album = value;
	else if (key == "number")
		gState.number = atoi(value.c_str());
	else if (key == "artists")
		gState.artists = atol(value.c_str());
	else if (key == "artist-bytes")
		gState.artistBytes = atol(value.c_str());
	else if (key == "send")
		return send_changed(bus) >= 0;
	else if (key == "wait")
		serve(bus, atol(value.c_str()));
	else if (key == "ping")
		ping(bus);
	else if (key == "touch") {
		int fd = open(value.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
		if (fd < 0)
			return false;
		close(fd);
	} else
		return false;
	return true;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: FakePlayer NAME STEP...\n");
		return 2;
	}
	sd_bus* bus = nullptr;
	std::string name = std::string("org.mpris.MediaPlayer2.") + argv[1];
	if (sd_bus_open_user(&bus) < 0 || sd_bus_add_object(bus, nullptr, kPath, on_call, nullptr) < 0
		|| sd_bus_request_name(bus, name.c_str(), 0) < 0) {
		fprintf(stderr, "FakePlayer: cannot get on the session bus\n");
		return 1;
	}
	for (int i = 2; i < argc; i++) {
		if (!step(bus, argv[i])) {
			fprintf(stderr, "FakePlayer: step '%s' failed\n", argv[i]);
			return 1;
		}
	}
	for (;;)
		serve(bus, 1000);
}
