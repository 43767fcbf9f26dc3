// A team connection closing while its reader hands a peer's frame over: the
// other end of a socket pair plays the peer, and an owner that holds the
// frame until told fixes the moment of the close.

#include "transport/Connection.h"

#include <kernel/OS.h>
#include <private/app/Team.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sys/socket.h>

using namespace BPrivate;

namespace {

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
		Connection::Adopt(UniqueFd(ends[0]), current_team(), &owner, 10000000);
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
