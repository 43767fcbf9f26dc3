// D-Bus method calls through sd-bus, the peers of the transport's
// cross-process round trip (bench_transport):
//
//   BM_SdBusPeerToPeer     a synchronous call of Ping(is) -> (is) over a
//                          direct connection (a socket pair) to a child
//                          process serving the method;
//   BM_SdBusThroughDaemon  the same call through a private dbus-daemon, to a
//                          child that owns a well-known name on that bus.
//
// The arguments are the transport benchmark's small message: an int32 and a
// 16-byte string, answered with the same shapes. The daemon is started by
// this program with a socket in a private temporary directory and ended with
// it. Built only where libsystemd's development files are installed
// (bench/scripts/install-bench-deps.sh).

#include <benchmark/benchmark.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kPath = "/org/overhear/Bench";
constexpr const char* kInterface = "org.overhear.Bench";
constexpr const char* kName = "org.overhear.Bench";

std::string sPrivateDirectory;

int ping(sd_bus_message* call, void*, sd_bus_error* error)
{
	int32_t sequence;
	const char* text;
	int result = sd_bus_message_read(call, "is", &sequence, &text);
	if (result < 0)
		return sd_bus_error_set_errno(error, -result);
	return sd_bus_reply_method_return(call, "is", sequence, "a small answer!");
}

const sd_bus_vtable sVtable[] = {
	SD_BUS_VTABLE_START(0),
	SD_BUS_METHOD("Ping", "is", "is", ping, SD_BUS_VTABLE_UNPRIVILEGED),
	SD_BUS_VTABLE_END,
};

// Serves Ping on `bus` until the connection ends.
[[noreturn]] void serve(sd_bus* bus)
{
	sd_bus_slot* slot = nullptr;
	if (sd_bus_add_object_vtable(bus, &slot, kPath, kInterface, sVtable, nullptr) < 0)
		_exit(1);
	for (;;) {
		int result = sd_bus_process(bus, nullptr);
		if (result < 0)
			_exit(0);
		if (result > 0)
			continue;
		if (sd_bus_wait(bus, UINT64_MAX) < 0)
			_exit(0);
	}
}

void call_loop(benchmark::State& state, sd_bus* bus, const char* destination)
{
	for (auto _ : state) {
		sd_bus_error error = SD_BUS_ERROR_NULL;
		sd_bus_message* reply = nullptr;
		int result = sd_bus_call_method(bus, destination, kPath, kInterface, "Ping", &error, &reply,
			"is", 1, "a small message");
		sd_bus_error_free(&error);
		sd_bus_message_unref(reply);
		if (result < 0) {
			state.SkipWithError("the call failed");
			break;
		}
	}
}

void BM_SdBusPeerToPeer(benchmark::State& state)
{
	int fds[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
		state.SkipWithError("socketpair failed");
		return;
	}
	pid_t child = fork();
	if (child == 0) {
		close(fds[0]);
		sd_bus* bus = nullptr;
		sd_id128_t id;
		if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fds[1], fds[1]) < 0
			|| sd_id128_randomize(&id) < 0 || sd_bus_set_server(bus, 1, id) < 0
			|| sd_bus_start(bus) < 0)
			_exit(1);
		serve(bus);
	}
	close(fds[1]);
	sd_bus* bus = nullptr;
	if (child < 0 || sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fds[0], fds[0]) < 0
		|| sd_bus_start(bus) < 0) {
		state.SkipWithError("cannot connect to the peer");
	} else {
		call_loop(state, bus, nullptr);
	}
	sd_bus_flush_close_unref(bus);
	if (child > 0) {
		kill(child, SIGTERM);
		waitpid(child, nullptr, 0);
	}
}
BENCHMARK(BM_SdBusPeerToPeer)->UseRealTime();

pid_t start_daemon(const std::string& address)
{
	std::string addressArgument = "--address=" + address;
	const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
		addressArgument.c_str(), nullptr};
	pid_t daemon;
	if (posix_spawnp(&daemon, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ)
		!= 0)
		return -1;
	return daemon;
}

// Opens a connection to the bus at `address`, retrying while the daemon
// starts (at most about 10 s).
sd_bus* connect_bus(const std::string& address)
{
	for (int attempt = 0; attempt < 1000; attempt++) {
		sd_bus* bus = nullptr;
		if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0
			&& sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0)
			return bus;
		sd_bus_unref(bus);
		timespec pause = {0, 10000000};
		nanosleep(&pause, nullptr);
	}
	return nullptr;
}

void BM_SdBusThroughDaemon(benchmark::State& state)
{
	std::string address = "unix:path=" + sPrivateDirectory + "/bus";
	pid_t daemon = start_daemon(address);
	if (daemon < 0) {
		state.SkipWithError("cannot start dbus-daemon");
		return;
	}
	pid_t child = fork();
	if (child == 0) {
		sd_bus* bus = connect_bus(address);
		if (bus == nullptr || sd_bus_request_name(bus, kName, 0) < 0)
			_exit(1);
		serve(bus);
	}
	sd_bus* bus = connect_bus(address);
	bool ready = false;
	for (int attempt = 0; bus != nullptr && attempt < 1000 && !ready; attempt++) {
		sd_bus_error error = SD_BUS_ERROR_NULL;
		int owned = 0;
		sd_bus_message* reply = nullptr;
		if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
				"org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", kName)
				>= 0
			&& sd_bus_message_read(reply, "b", &owned) >= 0)
			ready = owned != 0;
		sd_bus_message_unref(reply);
		sd_bus_error_free(&error);
		if (!ready) {
			timespec pause = {0, 10000000};
			nanosleep(&pause, nullptr);
		}
	}
	if (!ready)
		state.SkipWithError("the serving peer did not appear on the bus");
	else
		call_loop(state, bus, kName);
	sd_bus_flush_close_unref(bus);
	if (child > 0) {
		kill(child, SIGTERM);
		waitpid(child, nullptr, 0);
	}
	kill(daemon, SIGTERM);
	waitpid(daemon, nullptr, 0);
}
BENCHMARK(BM_SdBusThroughDaemon)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
	std::string pattern =
		(std::filesystem::temp_directory_path() / "overhear-bench-dbus-XXXXXX").string();
	if (mkdtemp(pattern.data()) == nullptr) {
		perror("mkdtemp");
		return 1;
	}
	sPrivateDirectory = pattern;
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	std::error_code ignored;
	std::filesystem::remove_all(sPrivateDirectory, ignored);
	return 0;
}
