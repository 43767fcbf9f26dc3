// Messages between real processes: replies both ways, messengers inside
// messages, both time-outs, B_NO_REPLY, IsValid of remote targets, and a
// team that keeps serving while bad frames and strangers are turned away.

#include "TransportTestSupport.h"

#include "linux/UnixSocket.h"

#include <app/Looper.h>
#include <kernel/OS.h>
#include <private/app/Frame.h>
#include <private/app/MachineDirectory.h>
#include <private/app/MessengerPrivate.h>
#include <private/app/Team.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace BPrivate;
using namespace std::chrono_literals;
using testing_support::Watchdog;
using transport_testing::Peer;
using transport_testing::UniqueSignature;

namespace {

// A looper of the test process that peers talk to.
class TestLooper : public BLooper {
public:
	TestLooper() : BLooper("test-looper") {}

	void MessageReceived(BMessage* message) override
	{
		if (message->what == kPeerEcho) {
			// Written on the looper's thread and read by the test's thread, hence the atomic. It
			// is set before the reply goes out, so a test that has the answer also sees the value.
			fRemoteSource = message->IsSourceRemote();
			BMessage reply(B_REPLY);
			// Returning the sender's own "from" lets the test see that the content made the round
			// trip; "?" would show that the field was lost on the way.
			reply.AddString("from", message->GetString("from", "?"));
			message->SendReply(&reply);
			return;
		}
		BLooper::MessageReceived(message);
	}

	std::atomic<bool> fRemoteSource{false};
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
	// B_OK alone is not enough, since a dropped request also returns B_OK with a B_NO_REPLY
	// message. The code and the "text" field together show a real echo.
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
	Peer peer(UniqueSignature("both"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	ASSERT_TRUE(app.IsValid());
	EXPECT_FALSE(app.IsTargetLocal());
	EXPECT_EQ(app.Team(), peer.Child().Pid());

	// Test process -> peer, with the reply coming back over the connection
	// this process opened (it does not listen itself).
	BMessage request = echo_request("hello");
	// Starts with a code the peer does not send, so a reply that was never filled in cannot pass
	// for an answer.
	BMessage reply('none');
	ASSERT_EQ(app.SendMessage(&request, &reply, 2000000, 2000000), B_OK);
	EXPECT_EQ(reply.what, uint32(B_REPLY));
	EXPECT_STREQ(reply.GetString("text", ""), "hello");
	EXPECT_EQ(reply.GetInt32("number", 0), 42);
	EXPECT_TRUE(reply.IsReply());
	EXPECT_TRUE(reply.IsSourceRemote());

	// Peer -> a looper of the test process, reached by a messenger that
	// travelled inside the request; the peer waits for our reply.
	TestLooper* looper = new TestLooper;
	looper->Run();
	BMessage relay(kPeerSendTo);
	relay.AddMessenger("target", BMessenger(looper));
	relay.AddInt32("command", kPeerEcho);
	BMessage report;
	// The peer answers only after it has heard from the looper, so the reply time-out of four
	// seconds is twice the one for delivery.
	ASSERT_EQ(app.SendMessage(&relay, &report, 2000000, 4000000), B_OK);
	// "status" is the result of the peer's own send and "answer" the code it got back. The
	// defaults -1 and 0 make a missing field fail.
	EXPECT_EQ(report.GetInt32("status", -1), B_OK);
	EXPECT_EQ(report.GetInt32("answer", 0), int32(B_REPLY));
	EXPECT_STREQ(report.GetString("from", ""), "peer");
	EXPECT_TRUE(looper->fRemoteSource.load());

	// Many in a row on the cached connection, from two threads at once.
	std::atomic<int> answered{0};
	// Failures are not asserted inside the loop, only left uncounted: two threads with 100
	// requests each must give exactly 200.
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
	// The other thread uses app and answered by reference, so it has to finish before the count is
	// read.
	other.join();
	EXPECT_EQ(answered.load(), 200);

	// Quit needs the looper locked and deletes it, so the pointer must not be used afterwards.
	looper->Lock();
	looper->Quit();
}

TEST(TransportTest, MessengerFromOneTeamReachesItsTargetFromAnother)
{
	Watchdog watchdog(30s, "MessengerFromOneTeamReachesItsTargetFromAnother");
	Peer first(UniqueSignature("first"));
	Peer second(UniqueSignature("second"));
	ASSERT_TRUE(first.WaitUntilRunning());
	ASSERT_TRUE(second.WaitUntilRunning());

	for (const char* name : {"small", "handler"}) {
		// This process only passes the messenger on. The second peer does the sending, so the
		// address has to hold in a team that neither owns the target nor looked it up.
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
	Peer peer(UniqueSignature("silent"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessage request(kPeerHang);
	BMessage reply('none');
	bigtime_t start = system_time();
	// Delivery may take one second and the reply 300 ms. Waiting at least 300 ms shows that the
	// reply time-out was honoured; the bound of five seconds leaves room for a slow machine.
	EXPECT_EQ(peer.Messenger().SendMessage(&request, &reply, 1000000, 300000), B_TIMED_OUT);
	bigtime_t waited = elapsed_since(start);
	EXPECT_GE(waited, 300000);
	EXPECT_LT(waited, 5000000);
	// A time-out leaves the caller's reply message untouched.
	EXPECT_EQ(reply.what, uint32('none'));
	// The unanswered request must not keep the peer from serving the next one.
	EXPECT_TRUE(echoes(peer.Messenger()));
}

TEST(TransportTest, FullQueueHoldsTheSenderUpToItsDeliveryTimeOut)
{
	Watchdog watchdog(30s, "FullQueueHoldsTheSenderUpToItsDeliveryTimeOut");
	Peer peer(UniqueSignature("full"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger small = peer.Extra("small");
	ASSERT_TRUE(small.IsValid());

	// Block the small looper's thread, then fill its one-message queue.
	BMessage block(kPeerBlock);
	// The looper's thread is held for 1.5 seconds, long enough for the full-queue checks below to
	// run before it reads on.
	block.AddInt32("ms", 1500);
	ASSERT_EQ(small.SendMessage(&block), B_OK);
	// Taken after the send, so the block may have begun slightly earlier. That is why the last
	// check asks for 1.4 seconds and not 1.5.
	bigtime_t blockedAt = system_time();
	BMessage filler('fill');
	// With a time-out of 0 the send never waits, so it is repeated until the queue has no room
	// left. The cast selects the overload with a reply handler; a bare nullptr would fit the one
	// with a reply message as well.
	ASSERT_TRUE(testing_support::WaitFor([&] { return small.SendMessage(&filler, (BHandler*)nullptr, 0) == B_WOULD_BLOCK; }, 1000ms));

	bigtime_t start = system_time();
	// A full queue gives two errors: B_TIMED_OUT after waiting the 200 ms granted, B_WOULD_BLOCK
	// when no wait was allowed.
	EXPECT_EQ(small.SendMessage(&filler, (BHandler*)nullptr, 200000), B_TIMED_OUT);
	EXPECT_GE(elapsed_since(start), 200000);
	EXPECT_EQ(small.SendMessage(&filler, (BHandler*)nullptr, 0), B_WOULD_BLOCK);

	// A long enough time-out gets through once the looper drains its queue.
	BMessage request = echo_request("after the wait");
	BMessage reply;
	ASSERT_EQ(small.SendMessage(&request, &reply, 10000000, 10000000), B_OK);
	EXPECT_EQ(reply.what, uint32(B_REPLY));
	EXPECT_GE(elapsed_since(blockedAt), 1400000);
}

TEST(TransportTest, DroppedRequestIsAnsweredWithNoReply)
{
	Watchdog watchdog(30s, "DroppedRequestIsAnsweredWithNoReply");
	Peer peer(UniqueSignature("drop"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessage request(kPeerDrop);
	BMessage reply('none');
	bigtime_t start = system_time();
	// The reply time-out is ten seconds but the call must return in under five, so B_NO_REPLY has
	// to come from the peer dropping the request and not from a time-out.
	ASSERT_EQ(peer.Messenger().SendMessage(&request, &reply, 2000000, 10000000), B_OK);
	EXPECT_EQ(reply.what, uint32(B_NO_REPLY));
	EXPECT_LT(elapsed_since(start), 5000000);
}

TEST(TransportTest, RemoteTargetsTurnInvalidWhenTheyGo)
{
	Watchdog watchdog(40s, "RemoteTargetsTurnInvalidWhenTheyGo");
	Peer peer(UniqueSignature("valid"));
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
	// The peer's answer is awaited so that the looper has quit before its messenger is checked.
	ASSERT_EQ(app.SendMessage(&quit, &done, 2000000, 2000000), B_OK);
	EXPECT_FALSE(small.IsValid());
	EXPECT_EQ(small.SendMessage(kPeerEcho), B_BAD_PORT_ID);
	EXPECT_TRUE(app.IsValid());

	// The same process id with another incarnation: a later process.
	messenger_address reused = MessengerPrivate::Address(app);
	// XOR with a nonzero constant always gives a different incarnation, while the team id stays
	// that of a running process. Only the incarnation can therefore tell the two apart.
	reused.incarnation ^= 0x5a5a;
	BMessenger stale = MessengerPrivate::FromAddress(reused);
	EXPECT_FALSE(stale.IsValid());
	EXPECT_EQ(stale.SendMessage(kPeerEcho), B_BAD_PORT_ID);

	// The process ends normally.
	ASSERT_EQ(app.SendMessage(B_QUIT_REQUESTED), B_OK);
	// Waiting for the exit comes first; the quit message is only delivered at this point, and the
	// messengers may still be valid.
	EXPECT_EQ(peer.Child().Wait(10s), 0);
	EXPECT_FALSE(app.IsValid());
	EXPECT_FALSE(handler.IsValid());
	EXPECT_EQ(app.SendMessage(kPeerEcho), B_BAD_PORT_ID);

	// And one killed outright.
	Peer killed(UniqueSignature("killed"));
	ASSERT_TRUE(killed.WaitUntilRunning());
	BMessenger victim = killed.Messenger();
	// The peer is shown to answer before it is killed, so the failures below can only come from
	// its death.
	ASSERT_TRUE(echoes(victim));
	kill(killed.Child().Pid(), SIGKILL);
	killed.Child().Wait(10s);
	EXPECT_FALSE(victim.IsValid());
	BMessage request = echo_request("to the dead");
	BMessage reply('none');
	EXPECT_EQ(victim.SendMessage(&request, &reply, 1000000, 1000000), B_BAD_PORT_ID);
	// As with a time-out, a failed send leaves the reply message as it was.
	EXPECT_EQ(reply.what, uint32('none'));
}

namespace {

// A hand-made connection to a peer's socket, for feeding it bad bytes.
class RawConnection {
public:
	// Finds the peer's socket by its team id, as "<team>.sock" in the teams directory, and
	// connects without the messenger code, which would not send malformed frames.
	explicit RawConnection(team_id team)
	{
		std::string directory;
		EXPECT_EQ(machine_subdirectory(kTeamsDirectory, &directory), B_OK);
		fPath = directory + "/" + std::to_string(team) + ".sock";
		EXPECT_EQ(unix_connect(fPath, deadline_after(2000000), &fFd), B_OK);
	}

	void Send(const void* data, size_t size)
	{
		// iovec has no const form, but writing only reads the data, so the cast changes nothing.
		iovec vector = {const_cast<void*>(data), size};
		EXPECT_EQ(write_fully(fFd.Get(), &vector, 1, deadline_after(2000000)), B_OK);
	}

	void Send(const frame_header& header, const std::string& payload = "")
	{
		uint8 bytes[kFrameHeaderSize];
		// The header is sent as given and its length is not checked against the payload, so a test
		// can announce more than it sends.
		encode_frame_header(header, bytes);
		Send(bytes, sizeof(bytes));
		if (!payload.empty())
			Send(payload.data(), payload.size());
	}

	void SayHello()
	{
		// Opens the conversation by naming this process and its incarnation, and waits for the
		// peer's own hello. Frames sent after this are judged as those of an introduced
		// connection.
		frame_header hello;
		hello.kind = frame_kind::hello;
		hello.target.team = current_team();
		hello.target.incarnation = current_incarnation();
		Send(hello);
		frame_header answer;
		ASSERT_TRUE(Receive(&answer));
		EXPECT_EQ(answer.kind, frame_kind::hello);
	}

	// The next frame from the peer; false when the connection ended first.
	bool Receive(frame_header* header)
	{
		// One deadline covers all rounds of the loop, so bytes that trickle in cannot extend the
		// wait beyond five seconds.
		bigtime_t deadline = deadline_after(5000000);
		for (;;) {
			const uint8* payload;
			// Tried before waiting, since one read may have brought several frames; a frame
			// already buffered would not make the socket readable again.
			if (fReader.Next(header, &payload) == B_OK)
				return true;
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
			// No event before the deadline means that the connection is still open. Bytes that do
			// arrive are thrown away, and only a failing read counts as the close.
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
	// The ack carries the same number, which is how the test tells its answers apart.
	header.sequence = 1;
	header.length = length;
	header.target = target;
	return header;
}

} // namespace

TEST(TransportTest, BadFramesCloseOnlyTheirConnection)
{
	Watchdog watchdog(60s, "BadFramesCloseOnlyTheirConnection");
	// Shortens the peer's patience with unfinished frames to 300 ms, so the half-frame case closes
	// well within the five seconds the test allows.
	Peer peer(UniqueSignature("frames"), {"--partial-timeout-ms", "300"});
	ASSERT_TRUE(peer.WaitUntilRunning());
	BMessenger app = peer.Messenger();
	// Makes sure that the ordinary connection works before the first bad frame, so a later failure
	// can be put down to the case just fed.
	ASSERT_TRUE(echoes(app));
	messenger_address target = MessengerPrivate::Address(app);
	team_id team = peer.Child().Pid();

	struct Case {
		const char* what;
		bool hello;
		// The lambdas in the table capture nothing and so convert to plain function pointers;
		// whatever they need comes in as arguments.
		void (*feed)(RawConnection&, const messenger_address&);
	};
	const Case cases[] = {
		{"garbage instead of a hello", false, [](RawConnection& raw, const messenger_address&) {
			// Exactly one header's worth of bytes, so the peer has a complete header to reject and
			// need not wait for more.
			std::string noise(kFrameHeaderSize, '\x5a');
			raw.Send(noise.data(), noise.size());
		}},
		{"a message before the hello", false, [](RawConnection& raw, const messenger_address& to) {
			// Header and payload agree, four bytes each way, so the missing hello is the only
			// thing wrong.
			raw.Send(message_frame(to, 4), "abcd");
		}},
		{"a frame over the size limit", true, [](RawConnection& raw, const messenger_address& to) {
			uint8 bytes[kFrameHeaderSize];
			encode_frame_header(message_frame(to, 16), bytes);
			// One byte over the limit, patched over the encoded length of 16. No payload follows,
			// so the peer has to refuse on the header alone.
			uint32 huge = kMaxFramePayload + 1;
			memcpy(bytes + 8, &huge, 4);
			raw.Send(bytes, sizeof(bytes));
		}},
		{"an unknown frame kind", true, [](RawConnection& raw, const messenger_address& to) {
			uint8 bytes[kFrameHeaderSize];
			encode_frame_header(message_frame(to, 16), bytes);
			// The frame is encoded correctly first and then only the kind is overwritten, so
			// nothing else can cause the refusal.
			bytes[6] = 42;
			raw.Send(bytes, sizeof(bytes));
		}},
		{"a second hello", true, [](RawConnection& raw, const messenger_address&) {
			frame_header hello;
			hello.kind = frame_kind::hello;
			hello.target.team = current_team();
			raw.Send(hello);
		}},
		{"half a frame, then nothing", true, [](RawConnection& raw, const messenger_address& to) {
			uint8 bytes[kFrameHeaderSize];
			// The header promises 1000 bytes and 13 follow. Nothing sent is invalid, so only the
			// partial time-out can end this connection.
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
		// Asked after each case over the ordinary messenger: closing the bad connection must leave
		// the others alone.
		EXPECT_TRUE(echoes(app)) << "after " << test.what;
	}

	// A well-formed frame whose payload is no message is refused by its ack;
	// the stream is intact, so the connection stays.
	{
		RawConnection raw(team);
		raw.SayHello();
		// "notamsg!" is exactly the eight bytes announced, so the peer still knows where the next
		// frame begins and can go on reading.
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
		// Sent on the same connection: an ack with sequence 2 proves that it was kept open and in
		// step after the refusal.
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
	Peer peer(UniqueSignature("foreign"));
	ASSERT_TRUE(peer.WaitUntilRunning());
	std::string directory;
	ASSERT_EQ(machine_subdirectory(kTeamsDirectory, &directory), B_OK);
	std::string socketPath = directory + "/" + std::to_string(peer.Child().Pid()) + ".sock";

	// The machine directory keeps other users out; to reach the credential
	// check at all, give the stranger a way in: a second name for the socket
	// in a directory it can search, and a socket mode that lets it connect.
	char outside[] = "/tmp/overhear-foreign-XXXXXX";
	ASSERT_NE(mkdtemp(outside), nullptr);
	// mkdtemp creates the directory with mode 0700, which would stop the stranger before the
	// socket.
	chmod(outside, 0755);
	std::string link = std::string(outside) + "/peer.sock";
	// A hard link is a second name for the same socket, and it can only be made within one file
	// system. The "::" is needed because the string named link hides the function.
	ASSERT_EQ(::link(socketPath.c_str(), link.c_str()), 0);
	ASSERT_EQ(chmod(link.c_str(), 0666), 0);

	testing_support::ChildProcess stranger({TRANSPORT_PEER_PATH, "foreign", "65534", link});
	// The stranger reports through its exit code: 0 means that it was refused as expected.
	EXPECT_EQ(stranger.Wait(10s), 0) << "the stranger was not refused with B_PERMISSION_DENIED";
	// Both names share one mode, so it has to be narrowed before the second name goes; otherwise
	// the peer's socket would stay at 0666 under its own name.
	chmod(link.c_str(), 0600);
	unlink(link.c_str());
	rmdir(outside);
	EXPECT_TRUE(echoes(peer.Messenger()));
}
