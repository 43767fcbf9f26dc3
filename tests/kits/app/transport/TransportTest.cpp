// Messages between real processes: replies both ways, messengers inside
// messages, both time-outs, B_NO_REPLY, IsValid of remote targets, and a
// team that keeps serving while bad frames and strangers are turned away.

#include "TransportTestSupport.h"

#include "ProcessRun.h"

#include "transport/Channel.h"
#include "transport/linux/UnixSocket.h"

#include <app/Looper.h>
#include <kernel/OS.h>
#include <private/app/Frame.h>
#include <private/app/MachineDirectory.h>
#include <private/app/MessagePrivate.h>
#include <private/app/MessengerPrivate.h>
#include <private/app/Team.h>
#include <private/app/Transport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace BPrivate;
using namespace std::chrono_literals;
using testing_support::Watchdog;
using transport_testing::Peer;
using transport_testing::unique_signature;

namespace {

// A looper of the test process that peers talk to.
class TestLooper : public BLooper {
public:
	TestLooper()
		: BLooper("test-looper")
	{
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what == kPeerEcho) {
			fRemoteSource = message->IsSourceRemote();
			BMessage reply(B_REPLY);
			reply.AddString("from", message->GetString("from", "?"));
			message->SendReply(&reply);
			// What went out was a copy: the reply itself was never delivered.
			// Told after the sender may have its answer, hence three states.
			fReplyState = !reply.WasDelivered() && !reply.IsReply() ? kKept : kChanged;
			return;
		}
		BLooper::MessageReceived(message);
	}

	std::atomic<bool> fRemoteSource{false};
	enum reply_state { kNotSent, kKept, kChanged };
	std::atomic<reply_state> fReplyState{kNotSent};
};

BMessage echo_request(const char* text)
{
	BMessage request(kPeerEcho);
	request.AddString("text", text);
	request.AddInt32("number", 42);
	return request;
}

bool echoes(const BMessenger& target)
{
	BMessage request = echo_request("still there");
	BMessage reply;
	return target.SendMessage(&request, &reply, 2000000, 2000000) == B_OK && reply.what == B_REPLY
		&& reply.GetString("text", nullptr) != nullptr;
}

bigtime_t elapsed_since(bigtime_t start)
{
	return system_time() - start;
}

} // namespace

TEST(TransportTest, RequestsAndRepliesTravelBothWays)
{
	Watchdog watchdog(30s, "RequestsAndRepliesTravelBothWays");
	Peer peer(unique_signature("both"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	ASSERT_TRUE(app.IsValid());
	EXPECT_FALSE(app.IsTargetLocal());
	EXPECT_EQ(app.Team(), peer.Child().Pid());

	// Test process -> peer, with the reply coming back over the connection
	// this process opened (it does not listen itself).
	BMessage request = echo_request("hello");
	BMessage reply('none');
	ASSERT_EQ(app.SendMessage(&request, &reply, 2000000, 2000000), B_OK);
	EXPECT_EQ(reply.what, uint32(B_REPLY));
	EXPECT_STREQ(reply.GetString("text", ""), "hello");
	EXPECT_EQ(reply.GetInt32("number", 0), 42);
	EXPECT_TRUE(reply.IsReply());
	EXPECT_TRUE(reply.IsSourceRemote());
	// The request went out as a copy; the caller's message keeps its own state.
	EXPECT_FALSE(request.WasDelivered());
	EXPECT_FALSE(request.IsSourceWaiting());
	EXPECT_STREQ(request.GetString("text", ""), "hello");

	// Peer -> a looper of the test process, reached by a messenger that
	// travelled inside the request; the peer waits for our reply.
	TestLooper* looper = new TestLooper;
	looper->Run();
	BMessage relay(kPeerSendTo);
	relay.AddMessenger("target", BMessenger(looper));
	relay.AddInt32("command", kPeerEcho);
	BMessage report;
	ASSERT_EQ(app.SendMessage(&relay, &report, 2000000, 4000000), B_OK);
	EXPECT_EQ(report.GetInt32("status", -1), B_OK);
	EXPECT_EQ(report.GetInt32("answer", 0), int32(B_REPLY));
	EXPECT_STREQ(report.GetString("from", ""), "peer");
	EXPECT_TRUE(looper->fRemoteSource.load());
	ASSERT_TRUE(testing_support::wait_for_condition(
		[&] { return looper->fReplyState != TestLooper::kNotSent; }));
	EXPECT_EQ(looper->fReplyState.load(), TestLooper::kKept);

	// Many in a row on the cached connection, from two threads at once.
	std::atomic<int> answered{0};
	auto burst = [&] {
		for (int i = 0; i < 100; i++) {
			BMessage ping = echo_request("burst");
			BMessage pong;
			if (app.SendMessage(&ping, &pong, 2000000, 2000000) == B_OK && pong.what == B_REPLY)
				answered++;
		}
	};
	std::thread other(burst);
	burst();
	other.join();
	EXPECT_EQ(answered.load(), 200);

	looper->Lock();
	looper->Quit();
}

TEST(TransportTest, MessengerFromOneTeamReachesItsTargetFromAnother)
{
	Watchdog watchdog(30s, "MessengerFromOneTeamReachesItsTargetFromAnother");
	Peer first(unique_signature("first"));
	Peer second(unique_signature("second"));
	ASSERT_TRUE(first.WaitUntilRunning());
	ASSERT_TRUE(second.WaitUntilRunning());

	for (const char* name : {"small", "handler"}) {
		BMessenger target = first.Extra(name);
		ASSERT_TRUE(target.IsValid()) << name;
		BMessage relay(kPeerSendTo);
		relay.AddMessenger("target", target);
		relay.AddInt32("command", kPeerEcho);
		BMessage report;
		ASSERT_EQ(second.Messenger().SendMessage(&relay, &report, 2000000, 4000000), B_OK);
		EXPECT_EQ(report.GetInt32("status", -1), B_OK) << name;
		// Delivered and answered: the small looper echoes; the plain handler
		// either passes it on to its looper or drops it (B_NO_REPLY).
		int32 answer = report.GetInt32("answer", 0);
		if (strcmp(name, "small") == 0)
			EXPECT_EQ(answer, int32(B_REPLY));
		else
			EXPECT_TRUE(answer == int32(B_REPLY) || answer == int32(B_NO_REPLY)) << answer;
	}
}

TEST(TransportTest, ReplyTimeOutAgainstAPeerThatNeverAnswers)
{
	Watchdog watchdog(30s, "ReplyTimeOutAgainstAPeerThatNeverAnswers");
	Peer peer(unique_signature("silent"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessage request(kPeerHang);
	BMessage reply('none');
	bigtime_t start = system_time();
	EXPECT_EQ(peer.Messenger().SendMessage(&request, &reply, 1000000, 300000), B_TIMED_OUT);
	bigtime_t waited = elapsed_since(start);
	EXPECT_GE(waited, 300000);
	EXPECT_LT(waited, 5000000);
	EXPECT_EQ(reply.what, uint32('none'));
	EXPECT_TRUE(echoes(peer.Messenger()));
}

TEST(TransportTest, FullQueueHoldsTheSenderUpToItsDeliveryTimeOut)
{
	Watchdog watchdog(30s, "FullQueueHoldsTheSenderUpToItsDeliveryTimeOut");
	Peer peer(unique_signature("full"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger small = peer.Extra("small");
	ASSERT_TRUE(small.IsValid());

	// Block the small looper's thread until released, then fill its
	// one-message queue.
	testing_support::TempDir dir;
	const std::string release = dir / "release";
	BMessage block(kPeerBlock);
	block.AddString("until", release.c_str());
	ASSERT_EQ(small.SendMessage(&block), B_OK);
	// Until the looper has taken the block message, that message is what
	// fills the queue: only a refusal after one filler got in shows the
	// looper blocked with a full queue.
	BMessage filler('fill');
	bool fillerQueued = false;
	ASSERT_TRUE(testing_support::wait_for_condition(
		[&] {
			status_t status = small.SendMessage(&filler, (BHandler*)nullptr, 0);
			fillerQueued = fillerQueued || status == B_OK;
			return fillerQueued && status == B_WOULD_BLOCK;
		},
		1000ms));

	bigtime_t start = system_time();
	EXPECT_EQ(small.SendMessage(&filler, (BHandler*)nullptr, 200000), B_TIMED_OUT);
	EXPECT_GE(elapsed_since(start), 200000);
	EXPECT_EQ(small.SendMessage(&filler, (BHandler*)nullptr, 0), B_WOULD_BLOCK);

	// A long enough time-out gets through once the looper drains its queue,
	// which stays full until the release.
	BMessage request = echo_request("after the wait");
	BMessage reply;
	start = system_time();
	std::thread releaser([&] {
		snooze(300000);
		std::ofstream(release).put('\n');
	});
	status_t status = small.SendMessage(&request, &reply, 10000000, 10000000);
	releaser.join();
	ASSERT_EQ(status, B_OK);
	EXPECT_EQ(reply.what, uint32(B_REPLY));
	EXPECT_GE(elapsed_since(start), 300000);
}

TEST(TransportTest, DroppedRequestIsAnsweredWithNoReply)
{
	Watchdog watchdog(30s, "DroppedRequestIsAnsweredWithNoReply");
	Peer peer(unique_signature("drop"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessage request(kPeerDrop);
	BMessage reply('none');
	bigtime_t start = system_time();
	ASSERT_EQ(peer.Messenger().SendMessage(&request, &reply, 2000000, 10000000), B_OK);
	EXPECT_EQ(reply.what, uint32(B_NO_REPLY));
	EXPECT_LT(elapsed_since(start), 5000000);
}

TEST(TransportTest, RemoteTargetsTurnInvalidWhenTheyGo)
{
	Watchdog watchdog(40s, "RemoteTargetsTurnInvalidWhenTheyGo");
	Peer peer(unique_signature("valid"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	BMessenger small = peer.Extra("small");
	BMessenger handler = peer.Extra("handler");
	EXPECT_TRUE(app.IsValid());
	EXPECT_TRUE(small.IsValid());
	EXPECT_TRUE(handler.IsValid());

	// Looper gone, team still there.
	BMessage quit(kPeerQuitSmall);
	BMessage done;
	ASSERT_EQ(app.SendMessage(&quit, &done, 2000000, 2000000), B_OK);
	EXPECT_FALSE(small.IsValid());
	EXPECT_EQ(small.SendMessage(kPeerEcho), B_BAD_PORT_ID);
	EXPECT_TRUE(app.IsValid());

	// The same process id with another incarnation: a later process.
	messenger_address reused = MessengerPrivate::Address(app);
	reused.incarnation ^= 0x5a5a;
	BMessenger stale = MessengerPrivate::FromAddress(reused);
	EXPECT_FALSE(stale.IsValid());
	EXPECT_EQ(stale.SendMessage(kPeerEcho), B_BAD_PORT_ID);

	// The process ends normally.
	ASSERT_EQ(app.SendMessage(B_QUIT_REQUESTED), B_OK);
	EXPECT_EQ(peer.Child().Wait(10s), 0);
	EXPECT_FALSE(app.IsValid());
	EXPECT_FALSE(handler.IsValid());
	EXPECT_EQ(app.SendMessage(kPeerEcho), B_BAD_PORT_ID);

	// And one killed outright.
	Peer killed(unique_signature("killed"));
	ASSERT_TRUE(killed.WaitUntilRunning());
	BMessenger victim = killed.Messenger();
	ASSERT_TRUE(echoes(victim));
	kill(killed.Child().Pid(), SIGKILL);
	killed.Child().Wait(10s);
	EXPECT_FALSE(victim.IsValid());
	BMessage request = echo_request("to the dead");
	BMessage reply('none');
	EXPECT_EQ(victim.SendMessage(&request, &reply, 1000000, 1000000), B_BAD_PORT_ID);
	EXPECT_EQ(reply.what, uint32('none'));
}

namespace {

// A hand-made connection to a peer's socket, for feeding it bad bytes.
class RawConnection {
public:
	explicit RawConnection(team_id team)
	{
		std::string directory;
		EXPECT_EQ(machine_subdirectory(kTeamsDirectory, &directory), B_OK);
		fPath = directory + "/" + std::to_string(team) + ".sock";
		EXPECT_EQ(unix_connect(fPath, deadline_after(2000000), &fFd), B_OK);
	}

	void Send(const void* data, size_t size) { EXPECT_TRUE(TrySend(data, size)); }

	// Writes what the socket takes; false when the peer has closed it
	// already (a refusal sent at the accept can still be read).
	bool TrySend(const void* data, size_t size)
	{
		iovec vector = {const_cast<void*>(data), size};
		return write_fully(fFd.Get(), &vector, 1, deadline_after(2000000)) == B_OK;
	}

	void Send(const frame_header& header, const std::string& payload = "")
	{
		uint8 bytes[kFrameHeaderSize];
		encode_frame_header(header, bytes);
		Send(bytes, sizeof(bytes));
		if (!payload.empty())
			Send(payload.data(), payload.size());
	}

	// Offers hello (naming `port` for a direct channel); false when the
	// peer closed the connection before it went out.
	bool OfferHello(port_id port = -1)
	{
		frame_header hello;
		hello.kind = frame_kind::hello;
		hello.target.team = current_team();
		hello.target.port = port;
		hello.target.incarnation = current_incarnation();
		uint8 bytes[kFrameHeaderSize];
		encode_frame_header(hello, bytes);
		return TrySend(bytes, sizeof(bytes));
	}

	// Says hello and gives the answer. A peer that refuses at the accept may
	// have closed before the hello is out; its answer is read all the same.
	frame_header Hello(port_id port = -1)
	{
		OfferHello(port);
		frame_header answer;
		answer.kind = frame_kind::ack;
		EXPECT_TRUE(Receive(&answer));
		return answer;
	}

	void SayHello(port_id port = -1) { EXPECT_EQ(Hello(port).kind, frame_kind::hello); }

	// The next frame from the peer; false when the connection ended first.
	bool Receive(frame_header* header, std::string* body = nullptr)
	{
		bigtime_t deadline = deadline_after(5000000);
		for (;;) {
			const uint8* payload;
			if (fReader.Next(header, &payload) == B_OK) {
				if (body != nullptr)
					body->assign(reinterpret_cast<const char*>(payload), header->length);
				return true;
			}
			if (wait_for_fd(fFd.Get(), POLLIN, deadline) != B_OK)
				return false;
			uint8 buffer[4096];
			size_t got;
			if (read_now(fFd.Get(), buffer, sizeof(buffer), &got) != B_OK)
				return false;
			fReader.Append(buffer, got);
		}
	}

	// Whether the peer closes the connection within the time given.
	bool ClosedWithin(bigtime_t timeout)
	{
		bigtime_t deadline = deadline_after(timeout);
		for (;;) {
			if (wait_for_fd(fFd.Get(), POLLIN, deadline) != B_OK)
				return false;
			uint8 buffer[4096];
			size_t got;
			if (read_now(fFd.Get(), buffer, sizeof(buffer), &got) != B_OK)
				return true;
		}
	}

	const std::string& Path() const { return fPath; }

private:
	std::string fPath;
	UniqueFd fFd;
	FrameReader fReader;
};

frame_header message_frame(const messenger_address& target, uint32 length)
{
	frame_header header;
	header.kind = frame_kind::message;
	header.sequence = 1;
	header.length = length;
	header.target = target;
	return header;
}

} // namespace

TEST(TransportTest, BadFramesCloseOnlyTheirConnection)
{
	Watchdog watchdog(60s, "BadFramesCloseOnlyTheirConnection");
	Peer peer(unique_signature("frames"), {"--partial-timeout-ms", "300"});
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	ASSERT_TRUE(echoes(app));
	messenger_address target = MessengerPrivate::Address(app);
	team_id team = peer.Child().Pid();

	struct Case {
		const char* what;
		bool hello;
		void (*feed)(RawConnection&, const messenger_address&);
	};
	const Case cases[] = {
		{"garbage instead of a hello", false,
			[](RawConnection& raw, const messenger_address&) {
				std::string noise(kFrameHeaderSize, '\x5a');
				raw.Send(noise.data(), noise.size());
			}},
		{"a message before the hello", false,
			[](RawConnection& raw, const messenger_address& to) {
				raw.Send(message_frame(to, 4), "abcd");
			}},
		{"a frame over the size limit", true,
			[](RawConnection& raw, const messenger_address& to) {
				uint8 bytes[kFrameHeaderSize];
				encode_frame_header(message_frame(to, 16), bytes);
				uint32 huge = kMaxFramePayload + 1;
				memcpy(bytes + 8, &huge, 4);
				raw.Send(bytes, sizeof(bytes));
			}},
		{"an unknown frame kind", true,
			[](RawConnection& raw, const messenger_address& to) {
				uint8 bytes[kFrameHeaderSize];
				encode_frame_header(message_frame(to, 16), bytes);
				bytes[6] = 42;
				raw.Send(bytes, sizeof(bytes));
			}},
		{"a second hello", true,
			[](RawConnection& raw, const messenger_address&) {
				frame_header hello;
				hello.kind = frame_kind::hello;
				hello.target.team = current_team();
				raw.Send(hello);
			}},
		{"half a frame, then nothing", true,
			[](RawConnection& raw, const messenger_address& to) {
				uint8 bytes[kFrameHeaderSize];
				encode_frame_header(message_frame(to, 1000), bytes);
				raw.Send(bytes, sizeof(bytes));
				raw.Send("only a little", 13);
			}},
	};
	for (const Case& test : cases) {
		RawConnection raw(team);
		if (test.hello)
			raw.SayHello();
		test.feed(raw, target);
		EXPECT_TRUE(raw.ClosedWithin(5000000)) << test.what;
		EXPECT_TRUE(echoes(app)) << "after " << test.what;
	}

	// A well-formed frame whose payload is no message is refused by its ack;
	// the stream is intact, so the connection stays.
	{
		RawConnection raw(team);
		raw.SayHello();
		raw.Send(message_frame(target, 8), "notamsg!");
		frame_header ack;
		ASSERT_TRUE(raw.Receive(&ack));
		EXPECT_EQ(ack.kind, frame_kind::ack);
		EXPECT_EQ(ack.sequence, 1u);
		EXPECT_EQ(ack.status, B_BAD_DATA);
		frame_header query;
		query.kind = frame_kind::query;
		query.sequence = 2;
		query.target = target;
		raw.Send(query);
		ASSERT_TRUE(raw.Receive(&ack));
		EXPECT_EQ(ack.sequence, 2u);
		EXPECT_EQ(ack.status, B_OK);
	}
	EXPECT_TRUE(echoes(app));
}

TEST(TransportTest, ConnectionsFromAnotherUserAreRefused)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to start a child as another user";
	Watchdog watchdog(30s, "ConnectionsFromAnotherUserAreRefused");
	Peer peer(unique_signature("foreign"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	std::string directory;
	ASSERT_EQ(machine_subdirectory(kTeamsDirectory, &directory), B_OK);
	std::string socketPath = directory + "/" + std::to_string(peer.Child().Pid()) + ".sock";

	// The machine directory keeps other users out; to reach the credential
	// check at all, give the stranger a way in: a second name for the socket
	// in a directory it can search, and a socket mode that lets it connect.
	testing_support::TempDir outside("/tmp");
	ASSERT_FALSE(outside.Path().empty());
	chmod(outside.Path().c_str(), 0755);
	std::string link = outside / "peer.sock";
	ASSERT_EQ(::link(socketPath.c_str(), link.c_str()), 0);
	ASSERT_EQ(chmod(link.c_str(), 0666), 0);

	testing_support::ChildProcess stranger({TRANSPORT_PEER_PATH, "foreign", "65534", link});
	EXPECT_EQ(stranger.Wait(10s), 0) << "the stranger was not refused with B_PERMISSION_DENIED";
	chmod(link.c_str(), 0600);
	EXPECT_TRUE(echoes(peer.Messenger()));
}

// #pragma mark - Direct channels

namespace {

// How many direct channels the peer has on its application's port and on
// its small looper's port.
struct ChannelCounts {
	int32 app = -2;
	int32 small = -2;
};

ChannelCounts channel_counts(const BMessenger& app)
{
	BMessage request(kPeerChannels);
	BMessage reply;
	ChannelCounts counts;
	if (app.SendMessage(&request, &reply, 2000000, 2000000) == B_OK) {
		counts.app = reply.GetInt32("app", -2);
		counts.small = reply.GetInt32("small", -2);
	}
	return counts;
}

// Lets threads that hold a channel stay alive until the test lets them go.
class Gate {
public:
	void Open()
	{
		std::lock_guard<std::mutex> guard(fLock);
		fOpen = true;
		fChanged.notify_all();
	}
	void Arrive()
	{
		std::unique_lock<std::mutex> guard(fLock);
		fArrived++;
		fChanged.notify_all();
		fChanged.wait_for(guard, 20s, [this] { return fOpen; });
	}
	bool WaitForArrivals(int count)
	{
		std::unique_lock<std::mutex> guard(fLock);
		return fChanged.wait_for(guard, 20s, [&] { return fArrived >= count; });
	}

private:
	std::mutex fLock;
	std::condition_variable fChanged;
	int fArrived = 0;
	bool fOpen = false;
};

// The flattened form of a request that waits for its reply at `replyPort`
// of this process.
std::string waiting_request(port_id replyPort)
{
	BMessage request = echo_request("over a raw channel");
	MessagePrivate access(&request);
	access.SetFlags(MessagePrivate::kWasDelivered | MessagePrivate::kSourceWaiting
		| MessagePrivate::kReplyRequired);
	messenger_address returnAddress;
	returnAddress.team = current_team();
	returnAddress.port = replyPort;
	returnAddress.incarnation = current_incarnation();
	access.SetReturnAddress(returnAddress);
	std::string flat(static_cast<size_t>(request.FlattenedSize()), '\0');
	EXPECT_EQ(request.Flatten(flat.data(), static_cast<ssize_t>(flat.size())), B_OK);
	return flat;
}

} // namespace

TEST(TransportChannelTest, EachWaitingThreadHasItsOwnChannelUntilItEnds)
{
	Watchdog watchdog(60s, "EachWaitingThreadHasItsOwnChannelUntilItEnds");
	Peer peer(unique_signature("channels"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	ASSERT_TRUE(echoes(app));
	// This thread's exchanges share one channel; asynchronous sends use the
	// team connection.
	ASSERT_EQ(app.SendMessage(kPeerEcho), B_OK);
	EXPECT_EQ(channel_counts(app).app, 1);

	constexpr int kThreads = 6;
	Gate gate;
	std::atomic<int> answered{0};
	std::vector<std::thread> threads;
	for (int i = 0; i < kThreads; i++) {
		threads.emplace_back([&] {
			for (int round = 0; round < 20; round++) {
				if (echoes(app))
					answered++;
			}
			gate.Arrive();
		});
	}
	ASSERT_TRUE(gate.WaitForArrivals(kThreads));
	EXPECT_EQ(answered.load(), kThreads * 20);
	EXPECT_EQ(channel_counts(app).app, kThreads + 1);

	// A thread that ends closes its channels; the peer's looper detaches them.
	gate.Open();
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_TRUE(
		testing_support::wait_for_condition([&] { return channel_counts(app).app == 1; }, 10s))
		<< channel_counts(app).app;
	EXPECT_TRUE(echoes(app));
}

TEST(TransportChannelTest, RequestLeftUnreadByALooperThatQuitsIsAnsweredWithNoReply)
{
	Watchdog watchdog(30s, "RequestLeftUnreadByALooperThatQuitsIsAnsweredWithNoReply");
	Peer peer(unique_signature("unread"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger small = peer.Extra("small");
	ASSERT_TRUE(small.IsValid());
	// That question took this thread's own channel to the looper's port.
	const int32 before = channel_counts(peer.Messenger()).small;
	ASSERT_GE(before, 0);

	// The small looper blocks until released, then quits without reading on.
	testing_support::TempDir dir;
	const std::string release = dir / "release";
	BMessage block(kPeerBlock);
	block.AddString("until", release.c_str());
	block.AddBool("quit", true);
	ASSERT_EQ(small.SendMessage(&block), B_OK);

	std::atomic<status_t> status{B_ERROR};
	std::atomic<uint32> answer{0};
	std::atomic<pid_t> waiterThread{0};
	std::thread waiter([&] {
		waiterThread = gettid();
		BMessage request = echo_request("never read");
		BMessage reply('none');
		status = small.SendMessage(&request, &reply, 2000000, 10000000);
		answer = reply.what;
	});
	// The request waits on a channel to the blocked looper's port.
	EXPECT_TRUE(testing_support::
			wait_for_condition([&] { return channel_counts(peer.Messenger()).small == before + 1; },
				5s));
	// The request is written once its thread sleeps on the answer: in poll on
	// that channel and its wake descriptor. A looper that quit before it was
	// written would leave it undelivered instead.
	EXPECT_TRUE(testing_support::wait_for_condition(
		[&] { return testing_support::thread_sleeps_in_poll(waiterThread, 2); }, 5s));
	std::ofstream(release).close();
	bigtime_t start = system_time();
	waiter.join();
	EXPECT_EQ(status.load(), B_OK);
	EXPECT_EQ(answer.load(), uint32(B_NO_REPLY));
	EXPECT_LT(elapsed_since(start), 5000000);
	EXPECT_EQ(channel_counts(peer.Messenger()).small, -1);
	EXPECT_TRUE(echoes(peer.Messenger()));
}

TEST(TransportChannelTest, LateReplyOfATimedOutExchangeIsNotTakenForTheNext)
{
	Watchdog watchdog(30s, "LateReplyOfATimedOutExchangeIsNotTakenForTheNext");
	Peer peer(unique_signature("late"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	ASSERT_TRUE(echoes(app));

	for (int round = 0; round < 3; round++) {
		BMessage late(kPeerLate);
		late.AddInt32("ms", 300);
		late.AddString("text", "late");
		BMessage reply('none');
		EXPECT_EQ(app.SendMessage(&late, &reply, 2000000, 50000), B_TIMED_OUT);
		EXPECT_EQ(reply.what, uint32('none'));

		// The late answer comes in on the same channel while this waits.
		BMessage next = echo_request("next");
		ASSERT_EQ(app.SendMessage(&next, &reply, 2000000, 5000000), B_OK);
		EXPECT_EQ(reply.what, uint32(B_REPLY));
		EXPECT_STREQ(reply.GetString("text", ""), "next") << "round " << round;
	}
	EXPECT_EQ(channel_counts(app).app, 1);
}

TEST(TransportChannelTest, ReplyFromAThirdTeamWakesTheWaiter)
{
	Watchdog watchdog(30s, "ReplyFromAThirdTeamWakesTheWaiter");
	Peer first(unique_signature("forwarder"));
	Peer second(unique_signature("answerer"));
	ASSERT_TRUE(first.WaitUntilRunning());
	ASSERT_TRUE(second.WaitUntilRunning());
	// The answering team reaches this process (which does not listen) over
	// the team connection this process opens to it.
	ASSERT_EQ(second.Messenger().SendMessage(kPeerDrop), B_OK);

	BMessage request(kPeerForward);
	request.AddMessenger("target", second.Messenger());
	request.AddString("text", "handed on");
	BMessage reply('none');
	ASSERT_EQ(first.Messenger().SendMessage(&request, &reply, 2000000, 5000000), B_OK);
	EXPECT_EQ(reply.what, uint32(B_REPLY));
	EXPECT_EQ(reply.GetInt32("echoed-by", -1), second.Child().Pid());
	EXPECT_STREQ(reply.GetString("text", ""), "handed on");
	EXPECT_TRUE(echoes(first.Messenger()));
}

namespace {

// A looper of this process that keeps one request unanswered, so that the
// peer that sent it waits on a reply port of its own.
class HoldingLooper : public BLooper {
public:
	HoldingLooper()
		: BLooper("holding")
	{
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what != kPeerEcho) {
			BLooper::MessageReceived(message);
			return;
		}
		std::lock_guard<std::mutex> guard(fLock);
		fReplyPort = MessengerPrivate::Address(message->ReturnAddress()).port;
		fHeld.reset(DetachCurrentMessage());
		fChanged.notify_all();
	}

	port_id WaitForReplyPort()
	{
		std::unique_lock<std::mutex> guard(fLock);
		fChanged.wait_for(guard, 10s, [this] { return fHeld != nullptr; });
		return fReplyPort;
	}

	void Release()
	{
		std::lock_guard<std::mutex> guard(fLock);
		fHeld.reset();
	}

private:
	std::mutex fLock;
	std::condition_variable fChanged;
	std::unique_ptr<BMessage> fHeld;
	port_id fReplyPort = -1;
};

} // namespace

TEST(TransportChannelTest, HostileChannelsCloseOnlyThemselves)
{
	Watchdog watchdog(60s, "HostileChannelsCloseOnlyThemselves");
	Peer peer(unique_signature("hostile"), {"--partial-timeout-ms", "300"});
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	ASSERT_TRUE(echoes(app));
	messenger_address appAddress = MessengerPrivate::Address(app);
	messenger_address smallAddress = MessengerPrivate::Address(peer.Extra("small"));
	team_id team = peer.Child().Pid();

	// Only a looper's port takes a channel.
	{
		RawConnection raw(team);
		frame_header answer = raw.Hello(987654);
		EXPECT_EQ(answer.kind, frame_kind::refuse);
		EXPECT_EQ(answer.status, B_BAD_PORT_ID);
		EXPECT_TRUE(raw.ClosedWithin(5000000));
	}
	{
		HoldingLooper* holding = new HoldingLooper;
		holding->Run();
		std::thread sender([&] {
			BMessage relay(kPeerSendTo);
			relay.AddMessenger("target", BMessenger(holding));
			relay.AddInt32("command", kPeerEcho);
			BMessage report;
			app.SendMessage(&relay, &report, 2000000, 10000000);
		});
		port_id replyPort = holding->WaitForReplyPort();
		EXPECT_GE(replyPort, 0);
		RawConnection raw(team);
		frame_header answer = raw.Hello(replyPort);
		EXPECT_EQ(answer.kind, frame_kind::refuse);
		EXPECT_TRUE(raw.ClosedWithin(5000000));
		holding->Release();
		sender.join();
		holding->Lock();
		holding->Quit();
	}

	// A channel speaks message frames for its own port, or it is closed.
	struct Case {
		const char* what;
		void (*feed)(RawConnection&, const messenger_address& app, const messenger_address& small);
	};
	const Case cases[] = {
		{"garbage",
			[](RawConnection& raw, const messenger_address&, const messenger_address&) {
				std::string noise(kFrameHeaderSize, '\x5a');
				raw.Send(noise.data(), noise.size());
			}},
		{"half a frame, then nothing",
			[](RawConnection& raw, const messenger_address& to, const messenger_address&) {
				uint8 bytes[kFrameHeaderSize];
				encode_frame_header(message_frame(to, 1000), bytes);
				raw.Send(bytes, sizeof(bytes));
				raw.Send("only a little", 13);
			}},
		{"a message for another port",
			[](RawConnection& raw, const messenger_address&, const messenger_address& small) {
				std::string flat = waiting_request(4242);
				raw.Send(message_frame(small, static_cast<uint32>(flat.size())), flat);
			}},
		{"a query",
			[](RawConnection& raw, const messenger_address& to, const messenger_address&) {
				frame_header query;
				query.kind = frame_kind::query;
				query.target = to;
				raw.Send(query);
			}},
		{"a payload that is no message",
			[](RawConnection& raw, const messenger_address& to, const messenger_address&) {
				raw.Send(message_frame(to, 8), "notamsg!");
			}},
	};
	for (const Case& test : cases) {
		RawConnection raw(team);
		raw.SayHello(appAddress.port);
		test.feed(raw, appAddress, smallAddress);
		EXPECT_TRUE(raw.ClosedWithin(5000000)) << test.what;
		EXPECT_TRUE(echoes(app)) << "after " << test.what;
	}

	// A well-formed request is answered on the channel it came by.
	{
		RawConnection raw(team);
		raw.SayHello(appAddress.port);
		std::string flat = waiting_request(4242);
		raw.Send(message_frame(appAddress, static_cast<uint32>(flat.size())), flat);
		frame_header header;
		std::string body;
		ASSERT_TRUE(raw.Receive(&header, &body));
		EXPECT_EQ(header.kind, frame_kind::message);
		EXPECT_EQ(header.target.team, current_team());
		EXPECT_EQ(header.target.port, 4242);
		BMessage reply;
		ASSERT_EQ(reply.Unflatten(body.data(), static_cast<ssize_t>(body.size())), B_OK);
		EXPECT_EQ(reply.what, uint32(B_REPLY));
		EXPECT_STREQ(reply.GetString("text", ""), "over a raw channel");
	}
	EXPECT_TRUE(
		testing_support::wait_for_condition([&] { return channel_counts(app).app == 1; }, 5s))
		<< channel_counts(app).app;
}

TEST(TransportChannelTest, RequestWaitingOnAChannelKeepsItsPlaceBeforeLaterPosts)
{
	Watchdog watchdog(30s, "RequestWaitingOnAChannelKeepsItsPlaceBeforeLaterPosts");
	Peer peer(unique_signature("order"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	ASSERT_TRUE(echoes(app));
	messenger_address appAddress = MessengerPrivate::Address(app);

	// The looper is busy; a request waits in a channel, then a message is
	// posted through the team connection.
	BMessage late(kPeerLate);
	late.AddInt32("ms", 400);
	ASSERT_EQ(app.SendMessage(&late), B_OK);
	RawConnection raw(peer.Child().Pid());
	raw.SayHello(appAddress.port);
	std::string flat = waiting_request(4242);
	raw.Send(message_frame(appAddress, static_cast<uint32>(flat.size())), flat);
	ASSERT_EQ(app.SendMessage(kPeerDrop), B_OK);

	frame_header header;
	ASSERT_TRUE(raw.Receive(&header));
	EXPECT_EQ(header.target.port, 4242);
	BMessage request(kPeerSeen);
	BMessage reply;
	ASSERT_EQ(app.SendMessage(&request, &reply, 2000000, 2000000), B_OK);
	std::vector<uint32> seen;
	int32 what;
	for (int32 i = 0; reply.FindInt32("what", i, &what) == B_OK; i++)
		seen.push_back(static_cast<uint32>(what));
	ASSERT_GE(seen.size(), 4u);
	const std::vector<uint32> last(seen.end() - 4, seen.end());
	const std::vector<uint32> expected = {kPeerLate, kPeerEcho, kPeerDrop, kPeerSeen};
	EXPECT_EQ(last, expected);
}

TEST(TransportChannelTest, WhetherALooperExistsIsAnsweredByTheChannelItsExchangesTake)
{
	Watchdog watchdog(30s, "WhetherALooperExistsIsAnsweredByTheChannelItsExchangesTake");
	Peer peer(unique_signature("reach"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	BMessenger small = peer.Extra("small");
	ASSERT_TRUE(small.IsValid());
	// The small looper's port, aimed at its preferred handler.
	messenger_address address = MessengerPrivate::Address(small);
	address.token = B_PREFERRED_TOKEN;
	BMessenger looper = MessengerPrivate::FromAddress(address);

	// Another handler's token on that port needs the question.
	address.token = 987654;
	BMessenger stranger = MessengerPrivate::FromAddress(address);

	// This thread's own question opened a channel already.
	const int32 before = channel_counts(app).small;
	ASSERT_GE(before, 0);

	// A thread of its own, whose channel cache starts empty.
	std::thread asker([&] {
		EXPECT_TRUE(looper.IsValid());
		EXPECT_EQ(channel_counts(app).small, before + 1);
		EXPECT_TRUE(small.IsValid());
		EXPECT_FALSE(stranger.IsValid());
		EXPECT_TRUE(echoes(looper));
		EXPECT_EQ(channel_counts(app).small, before + 1);

		BMessage quit(kPeerBlock);
		quit.AddBool("quit", true);
		ASSERT_EQ(small.SendMessage(&quit), B_OK);
		// The peer closes the channel with the port: no question needed.
		EXPECT_TRUE(testing_support::wait_for_condition([&] { return !looper.IsValid(); }, 5s));
		EXPECT_FALSE(small.IsValid());
	});
	asker.join();
	EXPECT_TRUE(echoes(app));
}

TEST(TransportTest, ATeamsSocketIsPrivateAndTakesThePlaceOfALeftOverOne)
{
	testing_support::TempDir dir;
	const std::string name = "4242.sock";
	const std::string path = dir / name;
	// A process that had this id left its socket behind.
	{
		UniqueFd old;
		ASSERT_EQ(unix_listen(dir.Path().string(), name, &old), B_OK);
	}
	UniqueFd listener;
	ASSERT_EQ(unix_listen(dir.Path().string(), name, &listener), B_OK);
	struct stat info;
	ASSERT_EQ(lstat(path.c_str(), &info), 0);
	EXPECT_TRUE(S_ISSOCK(info.st_mode));
	// Under the usual umask a bound socket file is open to the group and
	// others unless the socket itself was made private first.
	EXPECT_EQ(info.st_mode & 0777, 0600u);
	UniqueFd client;
	EXPECT_EQ(unix_connect(path, deadline_after(2000000), &client), B_OK);
}

TEST(TransportTest, AOneShotApplicationStartsNoAcceptThread)
{
	Watchdog watchdog(30s, "AOneShotApplicationStartsNoAcceptThread");
	Peer peer(unique_signature("asked"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	// Its looper never waits with nothing queued and nobody connects while
	// it waits for the answer, which comes back on the channel it opened:
	// its own thread is all it ever has.
	testing_support::ProcessResult result = testing_support::run_process(
		{TRANSPORT_PEER_PATH, "oneshot", unique_signature("oneshot"), peer.Signature()});
	EXPECT_EQ(result.exitCode, 0) << result.err;
	EXPECT_EQ(result.out, "status 0 threads 1\n");
}

TEST(TransportTest, ChildForkedWithoutExecLeavesTheParentsTransportAlone)
{
	Watchdog watchdog(60s, "ChildForkedWithoutExecLeavesTheParentsTransportAlone");
	Peer peer(unique_signature("fork"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	ASSERT_TRUE(echoes(app));
	ASSERT_EQ(app.SendMessage(kPeerEcho), B_OK);
	// Accepting at once, as a team whose looper waits: the child must leave
	// the accept thread alone too.
	ASSERT_EQ(Transport::Default().Listen(), B_OK);
	Transport::Default().StartAccepting();
	std::string directory;
	ASSERT_EQ(machine_subdirectory(kTeamsDirectory, &directory), B_OK);
	std::string socket = directory + "/" + std::to_string(getpid()) + ".sock";
	ASSERT_TRUE(std::filesystem::exists(socket));

	// Other threads keep taking the locks that sending and exit would take:
	// one the child took after fork would never be released there.
	messenger_address goneAddress = MessengerPrivate::Address(app);
	goneAddress.team = current_team();
	goneAddress.incarnation = current_incarnation() ^ 0x5a5a;
	BMessenger gone = MessengerPrivate::FromAddress(goneAddress);
	messenger_address peerAddress = MessengerPrivate::Address(app);
	std::atomic<bool> stop{false};
	std::atomic<int> sends{0};
	std::atomic<int> routes{0};
	std::vector<std::thread> busy;
	busy.emplace_back([&] {
		while (!stop.load()) {
			gone.SendMessage('ping');
			sends++;
		}
	});
	busy.emplace_back([&] {
		while (!stop.load()) {
			take_reply_route(peerAddress);
			routes++;
		}
	});
	// The forks begin once both threads are at it.
	EXPECT_TRUE(testing_support::wait_for_condition([&] { return sends > 0 && routes > 0; }, 10s));
	int hung = 0;
	int failed = 0;
	for (int round = 0; round < 20 && hung + failed == 0; round++) {
		testing_support::ChildProcess child([&] {
			// Sending would write into the parent's streams; then what exit
			// does, with this thread's channel to the peer still held.
			BMessage request('ping');
			BMessage reply;
			bool refused = app.SendMessage(kPeerEcho) == B_NOT_ALLOWED
				&& app.SendMessage(&request, &reply, 100000, 100000) == B_NOT_ALLOWED
				&& !app.IsValid();
			Transport::Default().StopListening();
			return refused ? 0 : 1;
		});
		if (!child.Started()) {
			failed++;
			break;
		}
		int code = child.Wait(5s);
		if (code == -1 && child.IsRunning())
			hung++;
		else if (code != 0)
			failed++;
	}
	stop = true;
	for (std::thread& thread : busy)
		thread.join();
	EXPECT_EQ(hung, 0);
	EXPECT_EQ(failed, 0);

	EXPECT_TRUE(std::filesystem::exists(socket));
	EXPECT_TRUE(echoes(app));
	EXPECT_EQ(app.SendMessage(kPeerEcho), B_OK);
	// Still accepting: a new connection gets our hello.
	RawConnection raw(current_team());
	raw.SayHello();
}

namespace {

// A looper of the test process that keeps the first reply it gets.
class ReplyCatcher : public BLooper {
public:
	ReplyCatcher()
		: BLooper("reply-catcher")
	{
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what != B_REPLY) {
			BLooper::MessageReceived(message);
			return;
		}
		std::lock_guard<std::mutex> guard(fLock);
		if (fReply == nullptr)
			fReply = std::make_unique<BMessage>(*message);
		fArrived.notify_all();
	}

	// The reply, or null when none came within `limit`.
	std::unique_ptr<BMessage> Wait(std::chrono::milliseconds limit)
	{
		std::unique_lock<std::mutex> lock(fLock);
		fArrived.wait_for(lock, limit, [this] { return fReply != nullptr; });
		return std::move(fReply);
	}

private:
	std::mutex fLock;
	std::condition_variable fArrived;
	std::unique_ptr<BMessage> fReply;
};

// `size` bytes that tell their positions apart, so a piece out of place or
// missing shows.
std::string numbered_bytes(size_t size)
{
	std::string bytes(size, '\0');
	for (size_t at = 0; at < size; at += 8) {
		uint64 value = at;
		memcpy(bytes.data() + at, &value, min_c<size_t>(8, size - at));
	}
	return bytes;
}

bool same_bytes(const BMessage& message, const std::string& expected)
{
	const void* data;
	ssize_t size;
	return message.FindData("bytes", B_RAW_TYPE, &data, &size) == B_OK
		&& static_cast<size_t>(size) == expected.size() && memcmp(data, expected.data(), size) == 0;
}

} // namespace

// A message of 100 MiB, past one frame, goes out and its echo comes back
// whole, on a team connection (an asynchronous send, answered over the
// connection it came by) and on a direct channel (a synchronous exchange).
TEST(TransportTest, MessagesLargerThanAFrameTravelWhole)
{
#if defined(__SANITIZE_THREAD__)
	// The race detector copies 100 MiB across processes at about the write
	// deadline's floor of 8 MiB/s, so a loaded machine decides this case.
	GTEST_SKIP() << "copies run near the write deadline's floor under the race detector";
#endif
	Watchdog watchdog(120s, "MessagesLargerThanAFrameTravelWhole");
	Peer peer(unique_signature("large"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	const std::string bytes = numbered_bytes(100u * 1024 * 1024 + 12345);

	{
		ReplyCatcher* catcher = new ReplyCatcher;
		catcher->Run();
		BMessage request(kPeerEcho);
		request.AddData("bytes", B_RAW_TYPE, bytes.data(), static_cast<ssize_t>(bytes.size()));
		ASSERT_EQ(app.SendMessage(&request, BMessenger(catcher), 20000000), B_OK);
		std::unique_ptr<BMessage> reply = catcher->Wait(60s);
		ASSERT_NE(reply, nullptr) << "over a team connection";
		EXPECT_TRUE(reply->IsSourceRemote());
		EXPECT_TRUE(same_bytes(*reply, bytes)) << "over a team connection";
		catcher->Lock();
		catcher->Quit();
	}
	{
		BMessage request(kPeerEcho);
		request.AddData("bytes", B_RAW_TYPE, bytes.data(), static_cast<ssize_t>(bytes.size()));
		BMessage reply;
		ASSERT_EQ(app.SendMessage(&request, &reply, 20000000, 60000000), B_OK);
		EXPECT_EQ(reply.what, uint32(B_REPLY));
		EXPECT_TRUE(same_bytes(reply, bytes)) << "on a direct channel";
		BMessage channels(kPeerChannels);
		BMessage count;
		ASSERT_EQ(app.SendMessage(&channels, &count, 2000000, 2000000), B_OK);
		EXPECT_GE(count.GetInt32("app", 0), 1) << "the exchange did not take a channel";
	}
	EXPECT_TRUE(echoes(app));
}

// A peer that asks for replies and never reads them: the replying looper
// gives up on it at the write deadline, the peer is disconnected, and
// everybody else is answered meanwhile.
TEST(TransportTest, APeerThatNeverReadsIsCutOffAndHoldsUpNobody)
{
	Watchdog watchdog(60s, "APeerThatNeverReadsIsCutOffAndHoldsUpNobody");
	Peer peer(unique_signature("unread"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	messenger_address target = MessengerPrivate::Address(app);

	// Before anything else of this process reaches the peer, so that this is
	// the connection the peer answers this team on.
	RawConnection raw(peer.Child().Pid());
	raw.SayHello();
	// Echoes of a MiB each, far more than the socket holds unread.
	BMessage request(kPeerEcho);
	std::string filler(1024 * 1024, 'f');
	request.AddData("bytes", B_RAW_TYPE, filler.data(), static_cast<ssize_t>(filler.size()));
	MessagePrivate access(&request);
	access.SetFlags(MessagePrivate::kWasDelivered | MessagePrivate::kReplyRequired);
	access.SetReturnAddress({current_team(), 0x3fffffff, B_NULL_TOKEN, current_incarnation()});
	std::string flat(static_cast<size_t>(request.FlattenedSize()), '\0');
	ASSERT_EQ(request.Flatten(flat.data(), static_cast<ssize_t>(flat.size())), B_OK);
	for (uint32 sequence = 1; sequence <= 4; sequence++) {
		frame_header header = message_frame(target, static_cast<uint32>(flat.size()));
		header.sequence = sequence;
		raw.Send(header, flat);
	}

	// The peer's looper answers the next one in line; without a write
	// deadline it would wait on the full socket for good.
	BMessage echo = echo_request("meanwhile");
	BMessage reply;
	EXPECT_EQ(app.SendMessage(&echo, &reply, 2000000, 30000000), B_OK);
	EXPECT_EQ(reply.what, uint32(B_REPLY));
	EXPECT_TRUE(raw.ClosedWithin(30000000));
	EXPECT_TRUE(echoes(app));
}

// Each team connection holds a thread of the peer: past the cap a process
// is refused, and gets in again once it has closed some.
TEST(TransportTest, ConnectionsPastTheCapPerTeamAreRefused)
{
	Watchdog watchdog(60s, "ConnectionsPastTheCapPerTeamAreRefused");
	Peer peer(unique_signature("cap"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	team_id team = peer.Child().Pid();

	std::vector<std::unique_ptr<RawConnection>> held;
	for (size_t i = 0; i < kConnectionsPerTeam; i++) {
		held.push_back(std::make_unique<RawConnection>(team));
		ASSERT_EQ(held.back()->Hello().kind, frame_kind::hello) << "connection " << i;
	}
	for (int extra = 0; extra < 3; extra++) {
		RawConnection refused(team);
		frame_header answer = refused.Hello();
		EXPECT_EQ(answer.kind, frame_kind::refuse);
		EXPECT_EQ(answer.status, B_BUSY);
	}
	held.clear();
	EXPECT_TRUE(testing_support::wait_for_condition([&] { return echoes(app); }, 10s));
}

// A frame in progress must be whole within the partial-frame time-out of its
// first byte: a byte now and then does not keep it open. The same for a
// hello, and for a frame on a direct channel.
TEST(TransportTest, ATricklingPeerIsCutAtTheDeadlineOfItsFrame)
{
	Watchdog watchdog(60s, "ATricklingPeerIsCutAtTheDeadlineOfItsFrame");
	Peer peer(unique_signature("trickle"), {"--partial-timeout-ms", "1000"});
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	messenger_address target = MessengerPrivate::Address(app);
	team_id team = peer.Child().Pid();

	std::string frame(kFrameHeaderSize, '\0');
	encode_frame_header(message_frame(target, 1000), reinterpret_cast<uint8*>(frame.data()));
	frame.append(1000, 'x');
	frame_header hello;
	hello.kind = frame_kind::hello;
	hello.target.team = current_team();
	hello.target.incarnation = current_incarnation();
	std::string helloBytes(kFrameHeaderSize, '\0');
	encode_frame_header(hello, reinterpret_cast<uint8*>(helloBytes.data()));

	struct Case {
		const char* what;
		port_id channelPort; // -2: no hello first
	};
	const Case cases[] = {
		{"a hello", -2},
		{"a frame on a team connection", -1},
		{"a frame on a direct channel", target.port},
	};
	for (const Case& test : cases) {
		RawConnection raw(team);
		const std::string& trickled = test.channelPort == -2 ? helloBytes : frame;
		if (test.channelPort != -2)
			raw.SayHello(test.channelPort);
		// A byte every 100 ms: ten times within the time-out, and the whole
		// would take far longer than the watch below.
		bool closed = false;
		// The peer may close between a wait and the next byte: a byte it
		// no longer takes shows the close as well.
		for (size_t at = 0; at < 150 && !closed; at++) {
			closed =
				!raw.TrySend(trickled.data() + at % trickled.size(), 1) || raw.ClosedWithin(100000);
		}
		EXPECT_TRUE(closed) << test.what;
	}
	EXPECT_TRUE(echoes(app));
}

// A team for which no thread can be made any more refuses connections that
// would need one, and lives on: its loopers still answer on direct
// channels, which need none.
TEST(TransportTest, ATeamOutOfThreadsRefusesConnectionsAndLivesOn)
{
	Watchdog watchdog(60s, "ATeamOutOfThreadsRefusesConnectionsAndLivesOn");
	Peer peer(unique_signature("nothreads"), {"--limitable"});
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	BMessage forbid(kPeerNoThreads);
	BMessage answer;
	ASSERT_EQ(app.SendMessage(&forbid, &answer, 2000000, 2000000), B_OK);
	ASSERT_EQ(answer.GetInt32("status", B_ERROR), B_OK);

	// A new team connection needs a reader thread of the peer.
	for (int i = 0; i < 3; i++) {
		// Closed at once or after its greeting, before or after our hello.
		RawConnection raw(peer.Child().Pid());
		raw.OfferHello();
		EXPECT_TRUE(raw.ClosedWithin(5000000)) << "connection " << i;
	}
	// Nor can a message runner start its timer thread.
	BMessage runner(kPeerRunner);
	answer.MakeEmpty();
	ASSERT_EQ(app.SendMessage(&runner, &answer, 2000000, 2000000), B_OK);
	EXPECT_EQ(answer.GetInt32("status", B_OK), B_NO_MORE_THREADS);
	EXPECT_TRUE(peer.Child().IsRunning());
	EXPECT_TRUE(echoes(app));
}

namespace {

// A looper of the test process that notes a message of one kind.
class MarkLooper : public BLooper {
public:
	explicit MarkLooper(uint32 what)
		: BLooper("mark-looper"),
		  fWhat(what)
	{
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what == fWhat)
			fSeen = true;
		else
			BLooper::MessageReceived(message);
	}

	std::atomic<bool> fSeen{false};

private:
	const uint32 fWhat;
};

// The fake team's half of the case below.
struct FakeTeamScript {
	std::string teams; // the machine's teams directory
	messenger_address mark; // where the marker goes, in the test process
	std::string markBytes; // the marker message, flattened
	int control = -1; // 'g': go on; 'd': done
	int queries = 0;
};

bool read_frame(int fd, FrameReader& reader, frame_header* header, std::string* body,
	bigtime_t timeout)
{
	bigtime_t deadline = deadline_after(timeout);
	for (;;) {
		const uint8* payload;
		if (reader.Next(header, &payload) == B_OK) {
			if (body != nullptr)
				body->assign(reinterpret_cast<const char*>(payload), header->length);
			return true;
		}
		if (wait_for_fd(fd, POLLIN, deadline) != B_OK)
			return false;
		uint8 buffer[4096];
		size_t got;
		if (read_now(fd, buffer, sizeof(buffer), &got) != B_OK)
			return false;
		reader.Append(buffer, got);
	}
}

bool write_frame(int fd, const frame_header& header, const std::string& payload = "")
{
	uint8 bytes[kFrameHeaderSize];
	encode_frame_header(header, bytes);
	iovec vectors[2] = {{bytes, sizeof(bytes)},
		{const_cast<char*>(payload.data()), payload.size()}};
	return write_fully(fd, vectors, payload.empty() ? 1 : 2, deadline_after(5000000)) == B_OK;
}

// Greets a connection this fake team accepted, as a team does.
bool greet(int fd, FrameReader& reader)
{
	frame_header hello;
	if (!read_frame(fd, reader, &hello, nullptr, 5000000) || hello.kind != frame_kind::hello)
		return false;
	frame_header answer;
	answer.kind = frame_kind::hello;
	answer.target.team = getpid();
	answer.target.port = -1;
	answer.target.token = B_NULL_TOKEN;
	answer.target.incarnation = incarnation_of(getpid());
	return write_frame(fd, answer);
}

char wait_for_word(int control)
{
	char word = 0;
	if (wait_for_fd(control, POLLIN, deadline_after(20000000)) != B_OK
		|| read(control, &word, 1) != 1)
		return 0;
	return word;
}

// A team made by hand in a child forked without exec: it takes a first
// message and acks it; for the second, it sends queries while that message
// is being written, reads it to its last byte on the word 'g', and goes
// without an ack. A message on any later connection is acked. Its exit
// status is the number of messages that arrived, 100 + a step when one
// failed.
int fake_team(const FakeTeamScript& script)
{
	UniqueFd listener;
	if (unix_listen(script.teams, std::to_string(getpid()) + ".sock", &listener) != B_OK)
		return 100;
	int arrived = 0;
	{
		if (wait_until_readable(listener.Get(), deadline_after(10000000)) != B_OK)
			return 101;
		UniqueFd first;
		FrameReader reader;
		if (unix_accept(listener.Get(), &first) != B_OK || !greet(first.Get(), reader))
			return 102;
		frame_header header;
		if (!read_frame(first.Get(), reader, &header, nullptr, 5000000)
			|| header.kind != frame_kind::message)
			return 103;
		arrived++;
		frame_header ack;
		ack.kind = frame_kind::ack;
		ack.sequence = header.sequence;
		if (!write_frame(first.Get(), ack))
			return 104;

		// The second message has begun: it is too large for the socket, so
		// its writer holds the stream while the queries come in.
		if (wait_until_readable(first.Get(), deadline_after(10000000)) != B_OK)
			return 105;
		frame_header query;
		query.kind = frame_kind::query;
		query.target = script.mark;
		for (int i = 0; i < script.queries; i++) {
			query.sequence = static_cast<uint32>(1000 + i);
			if (!write_frame(first.Get(), query))
				return 106;
		}
		// Behind them: once the test has it, every query was answered.
		frame_header mark;
		mark.kind = frame_kind::message;
		mark.sequence = 999;
		mark.length = static_cast<uint32>(script.markBytes.size());
		mark.target = script.mark;
		if (!write_frame(first.Get(), mark, script.markBytes))
			return 107;
		if (wait_for_word(script.control) != 'g')
			return 108;
		// To its last byte, and nothing behind it.
		uint8 head[kFrameHeaderSize];
		size_t done = 0;
		while (done < sizeof(head)) {
			size_t got = 0;
			if (read_now(first.Get(), head + done, sizeof(head) - done, &got) != B_OK
				|| (got == 0 && wait_until_readable(first.Get(), deadline_after(5000000)) != B_OK))
				return 109;
			done += got;
		}
		if (decode_frame_header(head, &header) != B_OK || header.kind != frame_kind::message)
			return 110;
		std::string body(header.length, '\0');
		for (done = 0; done < body.size();) {
			size_t got = 0;
			if (read_now(first.Get(), body.data() + done, body.size() - done, &got) != B_OK
				|| (got == 0 && wait_until_readable(first.Get(), deadline_after(5000000)) != B_OK))
				return 111;
			done += got;
		}
		arrived++;
	}
	// Gone from that connection; a sender that tries again is served.
	std::vector<UniqueFd> later;
	for (;;) {
		struct pollfd waits[2] = {{listener.Get(), POLLIN, 0}, {script.control, POLLIN, 0}};
		if (poll(waits, 2, 20000) <= 0)
			return 112;
		if (waits[1].revents != 0)
			return wait_for_word(script.control) == 'd' ? arrived : 113;
		UniqueFd again;
		FrameReader reader;
		if (unix_accept(listener.Get(), &again) != B_OK || !greet(again.Get(), reader))
			continue;
		frame_header header;
		while (read_frame(again.Get(), reader, &header, nullptr, 2000000)) {
			if (header.kind != frame_kind::message)
				continue;
			arrived++;
			frame_header ack;
			ack.kind = frame_kind::ack;
			ack.sequence = header.sequence;
			write_frame(again.Get(), ack);
		}
		later.push_back(std::move(again));
	}
}

} // namespace

// A team that goes just after it took the whole of a message, before its
// ack: the message was delivered, so the transport must not send it again on
// a new connection. The window is held open by a small send buffer on the
// test's connection: the acks it owes for the fake team's queries wait there
// behind the message, and writing them meets the broken pipe (rule 7 of
// Connection.h).
TEST(TransportTest, AMessageThePeerTookWholeIsNotSentAgainWhenItGoesBeforeItsAck)
{
	Watchdog watchdog(60s, "AMessageThePeerTookWholeIsNotSentAgainWhenItGoesBeforeItsAck");
	constexpr uint32 kMark = 'mark';
	auto* looper = new MarkLooper(kMark);
	looper->Run();
	FakeTeamScript script;
	ASSERT_EQ(machine_subdirectory(kTeamsDirectory, &script.teams), B_OK);
	script.mark = MessengerPrivate::Address(BMessenger(looper));
	ASSERT_EQ(BMessage(kMark).Flatten(&script.markBytes), B_OK);
	script.queries = 1200;
	int control[2];
	ASSERT_EQ(pipe2(control, O_CLOEXEC), 0);
	script.control = control[0];
	testing_support::ChildProcess fake([&] { return fake_team(script); });
	close(control[0]);
	UniqueFd say(control[1]);
	ASSERT_TRUE(fake.Started());
	const std::string socket = script.teams + "/" + std::to_string(fake.Pid()) + ".sock";
	ASSERT_TRUE(
		testing_support::wait_for_condition([&] { return access(socket.c_str(), F_OK) == 0; },
			10s));

	BMessenger target = MessengerPrivate::FromAddress(
		{fake.Pid(), 3, B_PREFERRED_TOKEN, incarnation_of(fake.Pid())});
	BMessage first('frst');
	ASSERT_EQ(target.SendMessage(&first), B_OK);
	// The connection that took it: a small send buffer from now on.
	int found = 0;
	for (const auto& item : std::filesystem::directory_iterator("/proc/self/fd")) {
		int fd = atoi(item.path().filename().c_str());
		peer_credentials credentials;
		if (unix_peer_credentials(fd, &credentials) == B_OK && credentials.pid == fake.Pid()) {
			int small = 4096;
			ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
			found++;
		}
	}
	ASSERT_EQ(found, 1);

	BMessage second('scnd');
	std::string filler(256 * 1024, 's');
	second.AddData("bytes", B_RAW_TYPE, filler.data(), static_cast<ssize_t>(filler.size()));
	std::future<status_t> sent = std::async(std::launch::async,
		[&] { return target.SendMessage(&second, static_cast<BHandler*>(nullptr), 5000000); });
	ASSERT_TRUE(testing_support::wait_for_condition([&] { return looper->fSeen.load(); }, 10s));
	ASSERT_EQ(write(say.Get(), "g", 1), 1);
	ASSERT_EQ(sent.wait_for(15s), std::future_status::ready);
	status_t status = sent.get();
	ASSERT_EQ(write(say.Get(), "d", 1), 1);
	int arrived = fake.Wait(10s);
	EXPECT_EQ(arrived, 2) << "the second message arrived " << arrived - 1 << " times";
	// Nothing says whether the team had it before it went.
	EXPECT_EQ(status, B_BAD_PORT_ID);
	if (looper->Lock())
		looper->Quit();
}
