// Cross-process round trips, side by side in one run:
//
//   BM_TransportRoundTrip  a synchronous SendMessage of a small message to
//                          an application looper in a child process, which
//                          answers with SendReply;
//   BM_RawSocketPingPong   the same number of bytes as that request's frame
//                          written to a Unix stream socket and echoed back by
//                          a child process, with plain blocking read/write;
//   BM_PolledSocketPingPong the same, but each side waits as a port with a
//                          channel does: poll on the socket and an eventfd,
//                          then a read that does not block. The floor of a
//                          transport whose waiters can also be woken locally.
//   BM_SpunSocketPingPong  the same, but the asking side waits for the answer
//                          as the transport's reply port does: it asks
//                          without sleeping for up to kReplySpin, then sleeps
//                          in poll. The floor of the transport's own wait.
//
// Each also reports, per round trip, the processor time of both processes
// (cpu_us) and of the answering one alone (peer_cpu_us), and the context
// switches of both (switches): a wait that spins buys its speed with
// processor time, and each hand-over between threads costs a switch.
//
// The children are this very program started again (fork+exec through
// posix_spawn) with --peer-looper, --peer-raw or --peer-polled. The run uses a private
// machine directory unless OVERHEAR_MACHINE_DIR is set. See
// docs/performance.md.

#include <app/Application.h>
#include <app/Messenger.h>
#include <app/Roster.h>
#include <kernel/OS.h>
#include <private/app/Frame.h>
#include <private/app/Port.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kPeerSignature = "application/x-vnd.overhear-bench.transport-peer";
constexpr uint32 kPing = 'ping';

BMessage small_message()
{
	BMessage message(kPing);
	message.AddInt32("sequence", 1);
	message.AddString("text", "a small message");
	return message;
}

// Bytes of the frame that carries the small request.
size_t request_frame_size()
{
	return BPrivate::kFrameHeaderSize + static_cast<size_t>(small_message().FlattenedSize());
}

class PeerApp : public BApplication {
public:
	PeerApp()
		: BApplication(kPeerSignature)
	{
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what == kPing) {
			BMessage reply(B_REPLY);
			reply.AddInt32("sequence", message->GetInt32("sequence", 0));
			reply.AddString("text", "a small answer!");
			message->SendReply(&reply);
			return;
		}
		BApplication::MessageReceived(message);
	}
};

int run_looper_peer()
{
	PeerApp app;
	if (app.InitCheck() != B_OK)
		return 1;
	app.Run();
	return 0;
}

bool read_exactly(int fd, char* buffer, size_t size)
{
	size_t done = 0;
	while (done < size) {
		ssize_t got = read(fd, buffer + done, size - done);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return false;
		done += static_cast<size_t>(got);
	}
	return true;
}

bool write_exactly(int fd, const char* buffer, size_t size)
{
	size_t done = 0;
	while (done < size) {
		ssize_t put = write(fd, buffer + done, size - done);
		if (put < 0 && errno == EINTR)
			continue;
		if (put <= 0)
			return false;
		done += static_cast<size_t>(put);
	}
	return true;
}

// Waits for `fd` or `wake` to become readable, then reads what is there
// without blocking, until `size` bytes have come. With `spin` > 0 each wait
// first asks without sleeping for up to that many µs.
bool poll_read_exactly(int fd, int wake, char* buffer, size_t size, bigtime_t spin = 0)
{
	size_t done = 0;
	while (done < size) {
		pollfd entries[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
		int ready = 0;
		if (spin > 0) {
			bigtime_t until = system_time() + spin;
			do
				ready = poll(entries, 2, 0);
			while (ready == 0 && system_time() < until);
		}
		if (ready == 0 && poll(entries, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		ssize_t got = recv(fd, buffer + done, size - done, MSG_DONTWAIT);
		if (got < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (got <= 0)
			return false;
		done += static_cast<size_t>(got);
	}
	return true;
}

sockaddr_un socket_address(const std::string& path)
{
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
	return address;
}

int run_raw_peer(const char* path, size_t size, bool polled)
{
	int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un address = socket_address(path);
	if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
		|| listen(listener, 1) != 0)
		return 1;
	int fd = accept(listener, nullptr, nullptr);
	std::string buffer(size, '\0');
	while ((polled ? poll_read_exactly(fd, wake, buffer.data(), size)
				   : read_exactly(fd, buffer.data(), size))
		&& write_exactly(fd, buffer.data(), size)) {
	}
	close(fd);
	close(wake);
	close(listener);
	unlink(path);
	return 0;
}

pid_t start_self(std::vector<std::string> arguments)
{
	std::vector<char*> argv;
	// The link's target rather than the link: under valgrind the link names
	// valgrind, its target (as valgrind reports it) this program.
	std::error_code error;
	std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
	if (error)
		self = "/proc/self/exe";
	argv.push_back(self.data());
	for (std::string& argument : arguments)
		argv.push_back(argument.data());
	argv.push_back(nullptr);
	pid_t child;
	if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
		return -1;
	return child;
}

void stop(pid_t child)
{
	if (child <= 0)
		return;
	kill(child, SIGTERM);
	int status;
	waitpid(child, &status, 0);
}

// Processor time used so far by a process, in µs.
double process_cpu_micros(pid_t process)
{
	clockid_t clock;
	timespec used = {};
	if (clock_getcpuclockid(process, &clock) != 0 || clock_gettime(clock, &used) != 0)
		return 0;
	return static_cast<double>(used.tv_sec) * 1e6 + static_cast<double>(used.tv_nsec) / 1e3;
}

// Context switches, voluntary and not, of every thread of a process so far.
double process_switches(pid_t process)
{
	std::error_code error;
	std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(process) / "task";
	double switches = 0;
	for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
		std::ifstream status(task.path() / "status");
		std::string key;
		while (status >> key) {
			if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
				double count = 0;
				status >> count;
				switches += count;
			}
		}
	}
	return switches;
}

// Measures the processor time and the context switches of this process and
// of the peer over the timed loop, per round trip.
class CostPerRoundTrip {
public:
	explicit CostPerRoundTrip(pid_t peer)
		: fPeer(peer),
		  fOwnCpu(process_cpu_micros(0)),
		  fPeerCpu(process_cpu_micros(peer)),
		  fSwitches(process_switches(getpid()) + process_switches(peer))
	{
	}

	void Report(benchmark::State& state) const
	{
		if (state.iterations() == 0)
			return;
		double trips = static_cast<double>(state.iterations());
		double peerCpu = process_cpu_micros(fPeer) - fPeerCpu;
		state.counters["cpu_us"] = (process_cpu_micros(0) - fOwnCpu + peerCpu) / trips;
		state.counters["peer_cpu_us"] = peerCpu / trips;
		state.counters["switches"] =
			(process_switches(getpid()) + process_switches(fPeer) - fSwitches) / trips;
	}

private:
	pid_t fPeer;
	double fOwnCpu;
	double fPeerCpu;
	double fSwitches;
};

void BM_TransportRoundTrip(benchmark::State& state)
{
	pid_t child = start_self({"--peer-looper"});
	bigtime_t deadline = system_time() + 10000000;
	while (!be_roster->IsRunning(kPeerSignature) && system_time() < deadline)
		snooze(2000);
	BMessenger peer(kPeerSignature);
	if (!peer.IsValid()) {
		state.SkipWithError("the peer application did not start");
		stop(child);
		return;
	}
	BMessage request = small_message();
	BMessage reply;
	peer.SendMessage(&request, &reply); // connects
	CostPerRoundTrip cost(child);
	for (auto _ : state) {
		if (peer.SendMessage(&request, &reply) != B_OK || reply.what != B_REPLY) {
			state.SkipWithError("round trip failed");
			break;
		}
	}
	cost.Report(state);
	state.counters["bytes"] = static_cast<double>(request_frame_size());
	peer.SendMessage(B_QUIT_REQUESTED);
	int status;
	waitpid(child, &status, 0);
}
BENCHMARK(BM_TransportRoundTrip)->UseRealTime();

// How the asking side of a ping-pong waits for the answer.
enum class answer_wait { blocking, polled, spun };

void socket_ping_pong(benchmark::State& state, answer_wait wait)
{
	bool polled = wait != answer_wait::blocking;
	size_t size = request_frame_size();
	std::string path = std::string(getenv("OVERHEAR_MACHINE_DIR")) + "/bench-raw.sock";
	unlink(path.c_str());
	pid_t child = start_self({polled ? "--peer-polled" : "--peer-raw", path, std::to_string(size)});
	int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un address = socket_address(path);
	bigtime_t deadline = system_time() + 10000000;
	while (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
		if (system_time() > deadline) {
			state.SkipWithError("the raw peer did not start");
			stop(child);
			close(wake);
			return;
		}
		snooze(2000);
	}
	std::string buffer(size, 'x');
	bigtime_t spin = wait == answer_wait::spun ? BPrivate::kReplySpin : 0;
	CostPerRoundTrip cost(child);
	for (auto _ : state) {
		if (!write_exactly(fd, buffer.data(), size)
			|| !(polled ? poll_read_exactly(fd, wake, buffer.data(), size, spin)
						: read_exactly(fd, buffer.data(), size))) {
			state.SkipWithError("ping-pong failed");
			break;
		}
	}
	cost.Report(state);
	state.counters["bytes"] = static_cast<double>(size);
	close(fd);
	close(wake);
	int status;
	waitpid(child, &status, 0);
}

void BM_RawSocketPingPong(benchmark::State& state)
{
	socket_ping_pong(state, answer_wait::blocking);
}
BENCHMARK(BM_RawSocketPingPong)->UseRealTime();

void BM_PolledSocketPingPong(benchmark::State& state)
{
	socket_ping_pong(state, answer_wait::polled);
}
BENCHMARK(BM_PolledSocketPingPong)->UseRealTime();

void BM_SpunSocketPingPong(benchmark::State& state)
{
	socket_ping_pong(state, answer_wait::spun);
}
BENCHMARK(BM_SpunSocketPingPong)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
	if (argc >= 2 && strcmp(argv[1], "--peer-looper") == 0)
		return run_looper_peer();
	if (argc >= 4 && (strcmp(argv[1], "--peer-raw") == 0 || strcmp(argv[1], "--peer-polled") == 0))
		return run_raw_peer(argv[2], static_cast<size_t>(atoll(argv[3])),
			strcmp(argv[1], "--peer-polled") == 0);

	std::string privateDirectory;
	if (getenv("OVERHEAR_MACHINE_DIR") == nullptr) {
		std::string pattern =
			(std::filesystem::temp_directory_path() / "overhear-bench-XXXXXX").string();
		if (mkdtemp(pattern.data()) == nullptr) {
			perror("mkdtemp");
			return 1;
		}
		privateDirectory = pattern;
		setenv("OVERHEAR_MACHINE_DIR", privateDirectory.c_str(), 1);
		setenv("XDG_DATA_HOME", (privateDirectory + "/data").c_str(), 1);
	}
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	if (!privateDirectory.empty()) {
		std::error_code ignored;
		std::filesystem::remove_all(privateDirectory, ignored);
	}
	return 0;
}
