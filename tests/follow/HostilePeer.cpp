// A hostile MPRIS player for the follower's tests: it owns
// org.mpris.MediaPlayer2.evil on the session bus and sends, one after the
// other, properties of the wrong types, a huge title, a url to a FIFO, one
// to /dev/zero, a path that is no UTF-8, a flood of track changes, and then
// one good track, which it keeps until SIGTERM. The first GetAll it gets is
// never answered.
//
// Usage: HostilePeer GOOD_FILE FIFO ODD_FILE

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char kPath[] = "/org/mpris/MediaPlayer2";
constexpr const char kPlayer[] = "org.mpris.MediaPlayer2.Player";

// What the next GetAll or PropertiesChanged carries.
struct State {
	enum class Kind { kWrongTypes, kMetadataNotADictionary, kTrack } kind = Kind::kWrongTypes;
	std::string trackID = "/evil/none";
	std::string url;
	std::string title;
	int64_t length = 0;
};

// Main changes this and the call handler reads it, both on one thread. After a change emit runs
// before calls are served again, so a GetAll reply matches the latest signal.
State gState;
bool gAnsweredOnce = false;

// Encodes byte by byte, so a path that is no UTF-8 still gives a plain ASCII url: byte 0xff
// becomes %FF. The unsigned char keeps such bytes from becoming negative indexes into kHex.
std::string file_url(const std::string& path)
{
	static const char kHex[] = "0123456789ABCDEF";
	std::string url = "file://";
	for (unsigned char c : path) {
		if (isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_')
			url += static_cast<char>(c);
		else {
			url += '%';
			url += kHex[c >> 4];
			url += kHex[c & 15];
		}
	}
	return url;
}

// Writes the property dictionary that GetAll replies and PropertiesChanged signals share. Each
// step runs only while r is not negative, so the first error is kept and returned. Containers are
// closed in the reverse order of opening.
int append_properties(sd_bus_message* m)
{
	int r = sd_bus_message_open_container(m, 'a', "{sv}");
	if (gState.kind == State::Kind::kWrongTypes) {
		r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "PlaybackStatus", "i", 42);
		r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "sv");
		r = r < 0 ? r : sd_bus_message_append(m, "s", "Metadata");
		r = r < 0 ? r : sd_bus_message_open_container(m, 'v', "a{sv}");
		// The 5 counts the dictionary entries, and the 2 after ai is the length of the array
		// holding 1 and 2. These are varargs, so each value must match its type letter.
		r = r < 0
			? r
			: sd_bus_message_append(m, "a{sv}", 5, "mpris:trackid", "b", 1, "xesam:title", "i", 7,
				"xesam:artist", "ai", 2, 1, 2, "mpris:length", "s", "long", "xesam:url", "d", 2.5);
		r = r < 0 ? r : sd_bus_message_close_container(m);
		r = r < 0 ? r : sd_bus_message_close_container(m);
	} else if (gState.kind == State::Kind::kMetadataNotADictionary) {
		r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "PlaybackStatus", "s", "Playing");
		r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "Metadata", "s", "not a dictionary");
	} else {
		r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "PlaybackStatus", "s", "Playing");
		r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "sv");
		r = r < 0 ? r : sd_bus_message_append(m, "s", "Metadata");
		r = r < 0 ? r : sd_bus_message_open_container(m, 'v', "a{sv}");
		r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "{sv}");
		// Type o is a D-Bus object path, so trackID must keep to that syntax or the append fails.
		r = r < 0 ? r
				  : sd_bus_message_append(m, "{sv}", "mpris:trackid", "o", gState.trackID.c_str());
		r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "mpris:length", "x", gState.length);
		// An empty url or title is left out rather than sent as an empty string.
		if (!gState.url.empty())
			r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "xesam:url", "s", gState.url.c_str());
		if (!gState.title.empty())
			r = r < 0 ? r
					  : sd_bus_message_append(m, "{sv}", "xesam:title", "s", gState.title.c_str());
		r = r < 0 ? r : sd_bus_message_close_container(m);
		r = r < 0 ? r : sd_bus_message_close_container(m);
		r = r < 0 ? r : sd_bus_message_close_container(m);
	}
	return r < 0 ? r : sd_bus_message_close_container(m);
}

int on_call(sd_bus_message* call, void*, sd_bus_error*)
{
	if (!sd_bus_message_is_method_call(call, "org.freedesktop.DBus.Properties", "GetAll"))
		return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_UNKNOWN_METHOD, "no");
	// The first one is left unanswered: the follower must not wait for it.
	if (!gAnsweredOnce) {
		gAnsweredOnce = true;
		// Returning 1 marks the call as handled, so sd-bus sends no error reply and the caller
		// hears nothing.
		return 1;
	}
	sd_bus_message* reply = nullptr;
	int r = sd_bus_message_new_method_return(call, &reply);
	r = r < 0 ? r : append_properties(reply);
	r = r < 0 ? r : sd_bus_send(nullptr, reply, nullptr);
	sd_bus_message_unref(reply);
	return r < 0 ? r : 1;
}

// With invalidate set, Metadata is listed as invalidated although the same signal also carries its
// value.
int emit(sd_bus* bus, bool invalidate)
{
	sd_bus_message* signal = nullptr;
	int r = sd_bus_message_new_signal(bus, &signal, kPath, "org.freedesktop.DBus.Properties",
		"PropertiesChanged");
	r = r < 0 ? r : sd_bus_message_append(signal, "s", kPlayer);
	r = r < 0 ? r : append_properties(signal);
	if (invalidate)
		r = r < 0 ? r : sd_bus_message_append(signal, "as", 1, "Metadata");
	else
		r = r < 0 ? r : sd_bus_message_append(signal, "as", 0);
	r = r < 0 ? r : sd_bus_send(bus, signal, nullptr);
	sd_bus_message_unref(signal);
	return r;
}

// Serves calls for `milliseconds`.
void serve(sd_bus* bus, int milliseconds)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	while (std::chrono::steady_clock::now() < until) {
		int r = sd_bus_process(bus, nullptr);
		if (r < 0)
			return;
		// Zero means nothing was pending, so wait up to 50 ms for traffic; a positive result loops
		// at once for the next message.
		if (r == 0)
			sd_bus_wait(bus, 50 * 1000);
	}
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: HostilePeer GOOD_FILE FIFO ODD_FILE\n");
		return 2;
	}
	sd_bus* bus = nullptr;
	// The handler is added before the name is requested, so a peer that calls as soon as the name
	// appears finds the object.
	if (sd_bus_open_user(&bus) < 0 || sd_bus_add_object(bus, nullptr, kPath, on_call, nullptr) < 0
		|| sd_bus_request_name(bus, "org.mpris.MediaPlayer2.evil", 0) < 0) {
		fprintf(stderr, "HostilePeer: cannot get on the session bus\n");
		return 1;
	}
	serve(bus, 300);
	emit(bus, false);
	serve(bus, 300);
	gState.kind = State::Kind::kMetadataNotADictionary;
	emit(bus, true);
	serve(bus, 300);

	gState.kind = State::Kind::kTrack;
	const std::string huge(1 << 20, 'x');
	const struct {
		const char* id;
		std::string url;
		std::string title;
	} tracks[] = {
		{"/evil/huge", "", huge},
		{"/evil/fifo", file_url(argv[2]), ""},
		{"/evil/zero", "file:///dev/zero", ""},
		{"/evil/odd", file_url(argv[3]), ""},
	};
	for (const auto& track : tracks) {
		gState.trackID = track.id;
		gState.url = track.url;
		gState.title = track.title;
		// MPRIS lengths are in microseconds: one second here, less than the 1.2 s each track is
		// kept.
		gState.length = 1000 * 1000;
		emit(bus, false);
		serve(bus, 1200);
	}

	// Without this the odd file's url would stay in each flood signal.
	gState.url.clear();
	for (int i = 0; i < 20000; i++) {
		gState.trackID = "/evil/flood/" + std::to_string(i);
		gState.title = "flood " + std::to_string(i);
		gState.length = i;
		emit(bus, i % 100 == 0);
		// Flushing every 500 signals keeps unsent messages from piling up through all 20000.
		if (i % 500 == 0)
			sd_bus_flush(bus);
		sd_bus_process(bus, nullptr);
	}
	// Writes out what is left of the flood before the good track is sent.
	sd_bus_flush(bus);

	gState.trackID = "/good";
	gState.url = file_url(argv[1]);
	gState.title = "Good";
	gState.length = 2 * 1000 * 1000;
	emit(bus, false);
	// The loop has no exit of its own; SIGTERM's default action ends the process.
	for (;;)
		serve(bus, 1000);
}
