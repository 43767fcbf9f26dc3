// transport_peer: a small program that the transport tests start as a real
// child process.
//
//   transport_peer [serve SIGNATURE] [--partial-timeout-ms N] [--limitable] [extra...]
//       An application that answers the commands of TransportPeerProtocol.h.
//       Without arguments it serves under the signature of its resources.
//       --limitable: run so that kPeerNoThreads can hold it to its process
//       limit, also when started as root.
//   transport_peer oneshot SIGNATURE TARGET
//       A one-shot application: on its first message it sends kPeerEcho to
//       the application TARGET, waits for the answer, prints "status S
//       threads N" (the send's status, the process's threads then) and quits.
//   transport_peer clip-increment NAME COUNT
//       COUNT times: lock the clipboard, add one to its int32 "counter",
//       commit, unlock.
//   transport_peer clip-write NAME TEXT
//       Commits a clipboard holding the string "text".
//   transport_peer foreign UID SOCKET
//       Drops to UID, connects to SOCKET and says hello; exit status 0 when
//       the peer refused with B_PERMISSION_DENIED, 1 when it did not, 2 when
//       the connection could not be made.

#include "TransportPeerProtocol.h"

#include "transport/linux/UnixSocket.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <app/AppResources.h>
#include <app/Application.h>
#include <app/Clipboard.h>
#include <app/Looper.h>
#include <app/MessageRunner.h>
#include <app/Messenger.h>
#include <app/Roster.h>
#include <kernel/OS.h>
#include <private/app/Frame.h>
#include <private/app/MessengerPrivate.h>
#include <private/app/Port.h>
#include <private/app/Team.h>
#include <private/app/Transport.h>

#include <cstdio>
#include <dirent.h>
#include <poll.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

OVERHEAR_APP_RESOURCES(.signature = kPeerResourceSignature,
	.type = "application/x-vnd.Be-elfexecutable", .flags = B_SINGLE_LAUNCH | B_BACKGROUND_APP,
	.appVersion = {2, 1, 3, B_BETA_VERSION, 7, "peer", "Test peer of the transport tests."});

namespace {

// The process limit counts the tasks of the real user, and the kernel lets
// root, or a thread that may lift limits, past it. So a peer run as root
// takes user 65534 as its real user (its effective user stays, so the test's
// connections still pass its checks) and gives up the capabilities that
// lift limits, before it makes any thread: capabilities are per thread and
// new threads inherit them.
bool become_limitable()
{
	if (geteuid() != 0)
		return true;
	if (setresuid(65534, 0, 0) != 0)
		return false;
	__user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct data[2] = {};
	if (syscall(SYS_capget, &header, data) != 0)
		return false;
	for (int capability : {CAP_SYS_RESOURCE, CAP_SYS_ADMIN}) {
		data[capability / 32].effective &= ~(1u << (capability % 32));
		data[capability / 32].permitted &= ~(1u << (capability % 32));
	}
	return syscall(SYS_capset, &header, data) == 0;
}

// Allows the real user one task: the peer has more already.
status_t forbid_new_threads()
{
	rlimit limit;
	if (getrlimit(RLIMIT_NPROC, &limit) != 0)
		return B_ERROR;
	limit.rlim_cur = 1;
	return setrlimit(RLIMIT_NPROC, &limit) == 0 ? B_OK : B_NOT_ALLOWED;
}

// Direct channels attached to the port of `messenger`'s looper; -1 when the
// port is gone.
int32 channels_of(port_id port)
{
	std::shared_ptr<BPrivate::Port> found = BPrivate::find_port(port);
	return found != nullptr ? found->CountChannels() : -1;
}

port_id port_of(const BMessenger& messenger)
{
	return BPrivate::MessengerPrivate::Address(messenger).port;
}

BMessage echo_of(const BMessage& message)
{
	BMessage reply(message);
	reply.what = B_REPLY;
	reply.AddInt32("echoed-by", BPrivate::current_team());
	return reply;
}

// A looper with a one-message queue, to fill up.
class SmallLooper : public BLooper {
public:
	SmallLooper()
		: BLooper("small", B_NORMAL_PRIORITY, 1)
	{
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what == kPeerBlock) {
			if (const char* release = message->GetString("until", nullptr)) {
				// Bounded, so that a peer nobody releases still ends.
				bigtime_t deadline = system_time() + 20000000;
				while (access(release, F_OK) != 0 && system_time() < deadline)
					snooze(2000);
			} else
				snooze(static_cast<bigtime_t>(message->GetInt32("ms", 0)) * 1000);
			// Ends after this message, without reading what waits for it.
			if (message->GetBool("quit", false))
				Quit();
			return;
		}
		if (message->what == kPeerEcho) {
			BMessage reply = echo_of(*message);
			message->SendReply(&reply);
			return;
		}
		BLooper::MessageReceived(message);
	}
};

class PeerApp : public BApplication {
public:
	explicit PeerApp(const char* signature)
		: BApplication(signature)
	{
	}

	~PeerApp() override
	{
		for (BMessage* kept : fKept)
			delete kept;
	}

	void ReadyToRun() override
	{
		fSmall = new SmallLooper;
		fSmallPort = port_of(BMessenger(fSmall));
		fSmall->Run();
		fHandler = new BHandler("peer-handler");
		Lock();
		AddHandler(fHandler);
		Unlock();
	}

	void DispatchMessage(BMessage* message, BHandler* handler) override
	{
		fSeen.push_back(message->what);
		BApplication::DispatchMessage(message, handler);
	}

	void MessageReceived(BMessage* message) override
	{
		switch (message->what) {
			case kPeerEcho: {
				BMessage reply = echo_of(*message);
				message->SendReply(&reply);
				break;
			}
			case kPeerLate: {
				snooze(static_cast<bigtime_t>(message->GetInt32("ms", 0)) * 1000);
				BMessage reply = echo_of(*message);
				message->SendReply(&reply);
				break;
			}
			case kPeerForward: {
				BMessenger target;
				message->FindMessenger("target", &target);
				message->what = kPeerEcho;
				// The copy takes over the reply that the sender waits for.
				target.SendMessage(message);
				break;
			}
			case kPeerChannels: {
				BMessage reply(B_REPLY);
				reply.AddInt32("app", channels_of(port_of(BMessenger(this))));
				reply.AddInt32("small", channels_of(fSmallPort));
				message->SendReply(&reply);
				break;
			}
			case kPeerDrop:
				break;
			case kPeerHang:
				fKept.push_back(DetachCurrentMessage());
				break;
			case kPeerMessengers: {
				BMessage reply(B_REPLY);
				reply.AddMessenger("small", BMessenger(fSmall));
				reply.AddMessenger("handler", BMessenger(fHandler, this));
				reply.AddInt32("team", BPrivate::current_team());
				message->SendReply(&reply);
				break;
			}
			case kPeerQuitSmall:
				if (fSmall != nullptr && fSmall->Lock()) {
					fSmall->Quit();
					fSmall = nullptr;
				}
				message->SendReply(B_REPLY);
				break;
			case kPeerSendTo: {
				// Sends "command" to the messenger "target" and reports.
				BMessenger target;
				BMessage reply(B_REPLY);
				BMessage answer('none');
				status_t status = message->FindMessenger("target", &target);
				if (status == B_OK) {
					BMessage request(static_cast<uint32>(message->GetInt32("command", kPeerEcho)));
					request.AddString("from", "peer");
					status = target.SendMessage(&request, &answer, 2000000, 2000000);
				}
				reply.AddInt32("status", status);
				reply.AddInt32("answer", static_cast<int32>(answer.what));
				reply.AddString("from", answer.GetString("from", ""));
				message->SendReply(&reply);
				break;
			}
			case kPeerNoThreads: {
				BMessage reply(B_REPLY);
				reply.AddInt32("status", forbid_new_threads());
				message->SendReply(&reply);
				break;
			}
			case kPeerRunner: {
				BMessage tick('tick');
				BMessageRunner runner(BMessenger(this), &tick, 1000000, 1);
				BMessage reply(B_REPLY);
				reply.AddInt32("status", runner.InitCheck());
				message->SendReply(&reply);
				break;
			}
			case kPeerSeen: {
				BMessage reply(B_REPLY);
				for (uint32 what : fSeen)
					reply.AddInt32("what", static_cast<int32>(what));
				for (const std::string& argument : fArguments)
					reply.AddString("argv", argument.c_str());
				message->SendReply(&reply);
				break;
			}
			case B_SILENT_RELAUNCH:
				break;
			default:
				BApplication::MessageReceived(message);
		}
	}

	void ArgvReceived(int32 argc, char** argv) override
	{
		for (int32 i = 0; i < argc; i++)
			fArguments.emplace_back(argv[i]);
	}

private:
	SmallLooper* fSmall = nullptr;
	port_id fSmallPort = -1;
	BHandler* fHandler = nullptr;
	std::vector<uint32> fSeen;
	std::vector<std::string> fArguments;
	std::vector<BMessage*> fKept;
};

int count_threads()
{
	DIR* tasks = opendir("/proc/self/task");
	if (tasks == nullptr)
		return -1;
	int count = 0;
	while (dirent* task = readdir(tasks))
		count += task->d_name[0] != '.';
	closedir(tasks);
	return count;
}

// Runs on the application's thread only.
class OneShotApp : public BApplication {
public:
	static constexpr uint32 kStart = 'once';

	OneShotApp(const char* signature, const char* target)
		: BApplication(signature),
		  fTarget(target)
	{
		PostMessage(kStart);
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what != kStart) {
			BApplication::MessageReceived(message);
			return;
		}
		BMessage request(kPeerEcho);
		BMessage reply;
		status_t status =
			BMessenger(fTarget.c_str()).SendMessage(&request, &reply, 2000000, 2000000);
		printf("status %d threads %d\n", static_cast<int>(status), count_threads());
		fflush(stdout);
		PostMessage(B_QUIT_REQUESTED);
	}

private:
	std::string fTarget;
};

int one_shot(const char* signature, const char* target)
{
	OneShotApp app(signature, target);
	if (app.InitCheck() != B_OK)
		return 3;
	app.Run();
	return 0;
}

int serve(int argc, char** argv)
{
	const char* signature = kPeerResourceSignature;
	int next = 1;
	if (argc > 2 && strcmp(argv[1], "serve") == 0) {
		signature = argv[2];
		next = 3;
	}
	for (int i = next; i + 1 < argc; i++) {
		if (strcmp(argv[i], "--partial-timeout-ms") == 0)
			BPrivate::Transport::Default().SetPartialFrameTimeout(atoll(argv[i + 1]) * 1000);
	}
	for (int i = next; i < argc; i++) {
		if (strcmp(argv[i], "--limitable") == 0 && !become_limitable()) {
			perror("transport_peer: --limitable");
			return 3;
		}
	}
	PeerApp app(signature);
	if (app.InitCheck() != B_OK) {
		fprintf(stderr, "transport_peer: %s\n", strerror_status(app.InitCheck()));
		return 3;
	}
	app.Run();
	return 0;
}

int clip_increment(const char* name, int count)
{
	for (int i = 0; i < count; i++) {
		BClipboard clipboard(name);
		if (!clipboard.Lock())
			return 1;
		int32 counter = clipboard.Data()->GetInt32("counter", 0);
		clipboard.Clear();
		clipboard.Data()->AddInt32("counter", counter + 1);
		status_t status = clipboard.Commit();
		clipboard.Unlock();
		if (status != B_OK)
			return 1;
	}
	return 0;
}

int clip_write(const char* name, const char* text)
{
	BClipboard clipboard(name);
	if (!clipboard.Lock())
		return 1;
	clipboard.Clear();
	clipboard.Data()->AddString("text", text);
	status_t status = clipboard.Commit();
	clipboard.Unlock();
	return status == B_OK ? 0 : 1;
}

int foreign(uid_t uid, const char* path)
{
	if (setgid(uid) != 0 || setuid(uid) != 0) {
		perror("transport_peer: setuid");
		return 2;
	}
	BPrivate::UniqueFd fd;
	if (BPrivate::unix_connect(path, BPrivate::deadline_after(2000000), &fd) != B_OK)
		return 2;
	BPrivate::frame_header hello;
	hello.kind = BPrivate::frame_kind::hello;
	hello.target.team = getpid();
	hello.target.incarnation = BPrivate::incarnation_of(getpid());
	uint8 bytes[BPrivate::kFrameHeaderSize];
	BPrivate::encode_frame_header(hello, bytes);
	iovec vector = {bytes, sizeof(bytes)};
	bigtime_t deadline = BPrivate::deadline_after(2000000);
	// The refusal may come, and the peer hang up, before the hello is out:
	// what counts is what can be read.
	BPrivate::write_fully(fd.Get(), &vector, 1, deadline);
	BPrivate::FrameReader reader;
	for (;;) {
		BPrivate::frame_header header;
		const uint8* payload;
		if (reader.Next(&header, &payload) == B_OK) {
			return header.kind == BPrivate::frame_kind::refuse
					&& header.status == B_PERMISSION_DENIED
				? 0
				: 1;
		}
		if (BPrivate::wait_for_fd(fd.Get(), POLLIN, deadline) != B_OK)
			return 1;
		uint8 buffer[256];
		size_t got;
		if (BPrivate::read_now(fd.Get(), buffer, sizeof(buffer), &got) != B_OK)
			return 1;
		reader.Append(buffer, got);
	}
}

} // namespace

int main(int argc, char** argv)
{
	if (argc >= 4 && strcmp(argv[1], "oneshot") == 0)
		return one_shot(argv[2], argv[3]);
	if (argc >= 4 && strcmp(argv[1], "clip-increment") == 0)
		return clip_increment(argv[2], atoi(argv[3]));
	if (argc >= 4 && strcmp(argv[1], "clip-write") == 0)
		return clip_write(argv[2], argv[3]);
	if (argc >= 4 && strcmp(argv[1], "foreign") == 0)
		return foreign(static_cast<uid_t>(atoi(argv[2])), argv[3]);
	return serve(argc, argv);
}
