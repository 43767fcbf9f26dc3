// A team connection closing while its reader hands a peer's frame over, a
// peer that goes once a whole message of ours is out, and an accepted peer
// that must be reachable back as soon as it is answered: the other end of a
// socket pair plays the peer, and an owner that holds the frame until told
// (or a small send buffer that holds our acks back, or an owner that looks
// at the peer's end when it is handed the connection) fixes the moment.

#include "transport/Connection.h"
#include "transport/FrameWriter.h"

#include <kernel/OS.h>
#include <private/app/Team.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace BPrivate;

namespace {

// What the accepting side reads of a socket before adopting it.
peer_credentials credentials_of(int fd)
{
	peer_credentials credentials;
	EXPECT_EQ(unix_peer_credentials(fd, &credentials), B_OK);
	return credentials;
}

// Thread rule: the connection's reader calls FrameArrived; the test thread
// the rest.
class HoldingOwner : public ConnectionOwner {
public:
	status_t Admit(const peer_credentials&, const frame_header&) override { return B_OK; }

	frame_header OwnHello() override
	{
		frame_header hello;
		hello.kind = frame_kind::hello;
		hello.target.team = current_team();
		hello.target.port = -1;
		hello.target.incarnation = current_incarnation();
		return hello;
	}

	void ConnectionReady(const std::shared_ptr<Connection>&) override {}
	void ConnectionClosed(const std::shared_ptr<Connection>&) override {}
	void ChannelOffered(UniqueFd, FrameReader, const frame_header&) override {}

	// Takes the frame, waits to be released, then acks it with B_OK.
	void FrameArrived(Connection& connection, const frame_header& header, const uint8*) override
	{
		std::unique_lock<std::mutex> lock(fLock);
		fArrived++;
		fChanged.notify_all();
		fChanged.wait(lock, [this] { return fReleased; });
		lock.unlock();
		connection.Answer(header.sequence, B_OK);
	}

	bool WaitForFirstFrame()
	{
		std::unique_lock<std::mutex> lock(fLock);
		return fChanged.wait_for(lock, std::chrono::seconds(10), [this] { return fArrived > 0; });
	}

	void Release()
	{
		std::lock_guard<std::mutex> guard(fLock);
		fReleased = true;
		fChanged.notify_all();
	}

	int Arrived()
	{
		std::lock_guard<std::mutex> guard(fLock);
		return fArrived;
	}

private:
	std::mutex fLock;
	std::condition_variable fChanged;
	int fArrived = 0;
	bool fReleased = false;
};

void send_frame(int fd, const frame_header& header, const std::string& payload = "")
{
	uint8 encoded[kFrameHeaderSize];
	encode_frame_header(header, encoded);
	iovec vectors[2] = {{encoded, sizeof(encoded)},
		{const_cast<char*>(payload.data()), payload.size()}};
	ASSERT_EQ(write_fully(fd, vectors, payload.empty() ? 1 : 2, deadline_after(2000000)), B_OK);
}

// The next frame from `reader`'s socket; false when the stream ended first.
bool receive_frame(int fd, FrameReader& reader, frame_header* header)
{
	bigtime_t deadline = deadline_after(5000000);
	for (;;) {
		const uint8* payload;
		status_t status = reader.Next(header, &payload);
		if (status == B_OK)
			return true;
		EXPECT_EQ(status, B_WOULD_BLOCK);
		if (status != B_WOULD_BLOCK || wait_until_readable(fd, deadline) != B_OK)
			return false;
		uint8* space;
		size_t available;
		size_t got;
		if (reader.Space(kFrameHeaderSize, &space, &available) != B_OK
			|| read_now(fd, space, available, &got) != B_OK || got == 0)
			return false;
		reader.Commit(got);
	}
}

// Reads `size` bytes and not one more; false when the stream ends first or
// they do not come within 5 s.
bool read_exactly(int fd, size_t size, std::string* out)
{
	bigtime_t deadline = deadline_after(5000000);
	out->assign(size, '\0');
	for (size_t done = 0; done < size;) {
		size_t got = 0;
		if (read_now(fd, out->data() + done, size - done, &got) != B_OK)
			return false;
		if (got == 0 && wait_until_readable(fd, deadline) != B_OK)
			return false;
		done += got;
	}
	return true;
}

frame_header message_frame(uint32 sequence, uint32 length)
{
	frame_header header;
	header.kind = frame_kind::message;
	header.length = length;
	header.sequence = sequence;
	header.target = {current_team(), 1, B_PREFERRED_TOKEN, current_incarnation()};
	return header;
}

} // namespace

TEST(ConnectionTest, CloseWhenAnsweredAcksTheFrameInHandAndTakesNoMore)
{
	int ends[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
	UniqueFd peer(ends[1]);
	HoldingOwner owner;
	send_frame(peer.Get(), owner.OwnHello());
	std::shared_ptr<Connection> connection =
		Connection::Adopt(UniqueFd(ends[0]), credentials_of(ends[0]), &owner, 10000000);
	ASSERT_TRUE(connection->GreetIfReady());
	ASSERT_TRUE(connection->IsOpen());
	ASSERT_EQ(connection->Start(), B_OK);
	FrameReader reader;
	frame_header answer;
	ASSERT_TRUE(receive_frame(peer.Get(), reader, &answer));
	EXPECT_EQ(answer.kind, frame_kind::hello);

	// Two messages back to back: the first is held in the owner's hands
	// while the team closes the connection.
	send_frame(peer.Get(), message_frame(7, 3), "one");
	send_frame(peer.Get(), message_frame(8, 3), "two");
	ASSERT_TRUE(owner.WaitForFirstFrame());
	connection->CloseWhenAnswered();
	owner.Release();
	connection->Join();

	frame_header ack;
	ASSERT_TRUE(receive_frame(peer.Get(), reader, &ack));
	EXPECT_EQ(ack.kind, frame_kind::ack);
	EXPECT_EQ(ack.sequence, 7u);
	EXPECT_EQ(ack.status, B_OK);
	EXPECT_FALSE(receive_frame(peer.Get(), reader, &ack));
	EXPECT_EQ(owner.Arrived(), 1);
	EXPECT_FALSE(connection->IsOpen());
}

namespace {

// Acks every frame of the peer at once, and counts them.
class AckingOwner : public HoldingOwner {
public:
	void FrameArrived(Connection& connection, const frame_header& header, const uint8*) override
	{
		connection.Answer(header.sequence, B_OK);
		std::lock_guard<std::mutex> guard(fLock);
		fAnswered++;
		fChanged.notify_all();
	}

	bool WaitForAnswered(int count)
	{
		std::unique_lock<std::mutex> lock(fLock);
		return fChanged.wait_for(lock, std::chrono::seconds(10),
			[&] { return fAnswered >= count; });
	}

private:
	std::mutex fLock;
	std::condition_variable fChanged;
	int fAnswered = 0;
};

} // namespace

// Rule 7 of Connection.h. Our message goes out whole, and the acks our
// reader queued for the peer's queries meanwhile wait behind it (a small
// send buffer holds them back); the peer reads the message, perhaps acks it,
// and goes. Writing those acks then meets a broken pipe. That must not read
// as "not sent", which the transport sends again: the peer had the whole
// message, so it would arrive twice.
TEST(ConnectionTest, APeerThatGoesAfterTheWholeMessageIsNotTakenForOneThatGotNothing)
{
	constexpr size_t kMessageSize = 256 * 1024;
	// Acks that the socket cannot all take while the peer reads nothing,
	// within the connection's queue limit.
	constexpr int kQueries = 1200;
	static_assert(kQueries * kFrameHeaderSize < kAckQueueLimit);
	const std::string message(kMessageSize, 'm');
	for (bool peerAcks : {true, false}) {
		SCOPED_TRACE(peerAcks ? "the peer acks, then goes" : "the peer goes without an ack");
		int ends[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
		UniqueFd peer(ends[1]);
		int small = 4096;
		ASSERT_EQ(setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
		AckingOwner owner;
		send_frame(peer.Get(), owner.OwnHello());
		std::shared_ptr<Connection> connection =
			Connection::Adopt(UniqueFd(ends[0]), credentials_of(ends[0]), &owner, 10000000);
		ASSERT_TRUE(connection->GreetIfReady());
		ASSERT_EQ(connection->Start(), B_OK);
		FrameReader reader;
		frame_header answer;
		ASSERT_TRUE(receive_frame(peer.Get(), reader, &answer));
		ASSERT_EQ(answer.kind, frame_kind::hello);

		// Far more than the socket takes: the writer waits for the peer.
		std::future<status_t> sent = std::async(std::launch::async, [&] {
			byte_span span;
			return connection->Request(message_frame(0, 0), one_span(message.data(),
				message.size(), &span), deadline_after(10000000), deadline_after(10000000));
		});
		ASSERT_EQ(wait_until_readable(peer.Get(), deadline_after(5000000)), B_OK);
		// Queries while the writer holds the stream: their acks are queued.
		frame_header query;
		query.kind = frame_kind::query;
		query.target = message_frame(0, 0).target;
		for (int i = 0; i < kQueries; i++) {
			query.sequence = static_cast<uint32>(100 + i);
			send_frame(peer.Get(), query);
		}
		ASSERT_TRUE(owner.WaitForAnswered(kQueries));

		// The message, to its last byte, and nothing behind it.
		std::string frame;
		ASSERT_TRUE(read_exactly(peer.Get(), kFrameHeaderSize + kMessageSize, &frame));
		frame_header got;
		ASSERT_EQ(decode_frame_header(reinterpret_cast<const uint8*>(frame.data()), &got), B_OK);
		ASSERT_EQ(got.kind, frame_kind::message);
		ASSERT_EQ(got.length, kMessageSize);
		ASSERT_EQ(frame.substr(kFrameHeaderSize), message);
		// The acks cannot all be out: the writer is still at them.
		int waiting = 0;
		ASSERT_EQ(ioctl(peer.Get(), FIONREAD, &waiting), 0);
		ASSERT_LT(static_cast<size_t>(waiting), kQueries * kFrameHeaderSize);
		if (peerAcks) {
			frame_header ack;
			ack.kind = frame_kind::ack;
			ack.sequence = got.sequence;
			ack.status = B_OK;
			send_frame(peer.Get(), ack);
		}
		peer.Reset();

		ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
		status_t status = sent.get();
		EXPECT_NE(status, Connection::kNotSent) << "a message the peer had is sent again";
		EXPECT_EQ(status, peerAcks ? B_OK : B_BAD_PORT_ID);
		connection->Close();
		connection->Join();
	}
}

namespace {

// Looks, when handed the connection, whether the peer has its answer yet.
// Thread rule: called on the greeting thread, read after that has ended.
class WatchingOwner : public HoldingOwner {
public:
	explicit WatchingOwner(int peer)
		: fPeer(peer)
	{
	}

	void ConnectionReady(const std::shared_ptr<Connection>&) override
	{
		pollfd answered = {fPeer, POLLIN, 0};
		fAnsweredFirst = poll(&answered, 1, 0) != 0;
		fReady++;
	}

	const int fPeer;
	std::atomic<int> fReady{0};
	std::atomic<bool> fAnsweredFirst{false};
};

} // namespace

// The transport sends to a peer that does not listen only over the
// connection that peer opened, so it must hold the connection before the
// peer learns it is connected and sends what needs an answer that way;
// whether the accepting thread greets or the reader thread does.
TEST(ConnectionTest, TheOwnerHasAnAdmittedConnectionBeforeThePeerIsAnswered)
{
	for (bool helloFirst : {true, false}) {
		SCOPED_TRACE(helloFirst ? "greeted on accepting" : "greeted by the reader");
		int ends[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
		UniqueFd peer(ends[1]);
		WatchingOwner owner(peer.Get());
		if (helloFirst)
			send_frame(peer.Get(), owner.OwnHello());
		std::shared_ptr<Connection> connection =
			Connection::Adopt(UniqueFd(ends[0]), credentials_of(ends[0]), &owner, 10000000);
		ASSERT_EQ(connection->GreetIfReady(), helloFirst);
		ASSERT_EQ(connection->Start(), B_OK);
		if (!helloFirst)
			send_frame(peer.Get(), owner.OwnHello());
		FrameReader reader;
		frame_header answer;
		ASSERT_TRUE(receive_frame(peer.Get(), reader, &answer));
		EXPECT_EQ(answer.kind, frame_kind::hello);
		EXPECT_EQ(owner.fReady.load(), 1);
		EXPECT_FALSE(owner.fAnsweredFirst.load());
		connection->Close();
		connection->Join();
	}
}
