#pragma once

// Hand-made connections to a team's socket, for peers that misbehave: frames
// written by hand, and a socket that reads only when asked to.
// Thread rule: one thread uses one RawPeer.

#include "TestSupport.h"

#include <app/Message.h>
#include <private/app/Frame.h>
#include <private/app/MachineDirectory.h>
#include <private/app/MessagePrivate.h>
#include <private/app/Team.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>

namespace fault_testing {

// A hand-made connection to the socket of a team (pid).
class RawPeer {
public:
	explicit RawPeer(pid_t team)
	{
		std::string directory;
		EXPECT_EQ(BPrivate::machine_subdirectory(BPrivate::kTeamsDirectory, &directory), B_OK);
		std::string path = directory + "/" + std::to_string(team) + ".sock";
		fFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
		EXPECT_EQ(connect(fFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
			<< path << ": " << std::strerror(errno);
	}
	~RawPeer() { close(fFd); }
	RawPeer(const RawPeer&) = delete;
	RawPeer& operator=(const RawPeer&) = delete;

	// Sends what the socket takes; false when the team has closed it
	// already (its refusal can still be read).
	bool TrySend(const std::string& bytes)
	{
		return send(fFd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
			== static_cast<ssize_t>(bytes.size());
	}

	void Send(const std::string& bytes)
	{
		EXPECT_EQ(send(fFd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
			static_cast<ssize_t>(bytes.size()));
	}

	// The header of the next frame the team sends within `limit`; false
	// when the connection ends or nothing whole comes first.
	bool ReceiveHeader(BPrivate::frame_header* header, std::chrono::milliseconds limit)
	{
		uint8 bytes[BPrivate::kFrameHeaderSize];
		size_t have = 0;
		auto deadline = std::chrono::steady_clock::now() + limit;
		while (have < sizeof(bytes)) {
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				deadline - std::chrono::steady_clock::now());
			pollfd wait = {fFd, POLLIN, 0};
			if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
				return false;
			ssize_t got = recv(fFd, bytes + have, sizeof(bytes) - have, 0);
			if (got <= 0)
				return false;
			have += static_cast<size_t>(got);
		}
		return BPrivate::decode_frame_header(bytes, header) == B_OK;
	}

	// Whether the team has written more than its hello within `limit`: it
	// has taken the first of the frames sent to it and is answering them.
	// Nothing is read.
	bool AnsweredWithin(std::chrono::milliseconds limit)
	{
		return testing_support::wait_for_condition(
			[this] {
				int pending = 0;
				return ioctl(fFd, FIONREAD, &pending) == 0
					&& pending > static_cast<int>(BPrivate::kFrameHeaderSize);
			},
			limit);
	}

	// Whether the team ends the connection within `limit`. Nothing is read:
	// a peer that reads what the team wrote is no longer one that never
	// reads, and the team would rightly keep it.
	bool ClosedWithin(std::chrono::milliseconds limit)
	{
		auto deadline = std::chrono::steady_clock::now() + limit;
		for (;;) {
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				deadline - std::chrono::steady_clock::now());
			if (left.count() <= 0)
				return false;
			pollfd wait = {fFd, POLLRDHUP, 0};
			int ready = poll(&wait, 1, static_cast<int>(left.count()));
			if (ready < 0 && errno == EINTR)
				continue;
			if (ready <= 0)
				return false;
			return (wait.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
		}
	}

private:
	int fFd = -1;
};

inline std::string header_bytes(BPrivate::frame_kind kind, uint32 length)
{
	BPrivate::frame_header header;
	header.kind = kind;
	header.sequence = 1;
	header.length = length;
	header.target.team = BPrivate::current_team();
	header.target.incarnation = BPrivate::current_incarnation();
	uint8 bytes[BPrivate::kFrameHeaderSize];
	BPrivate::encode_frame_header(header, bytes);
	return std::string(reinterpret_cast<char*>(bytes), sizeof(bytes));
}

inline std::string hello_bytes()
{
	return header_bytes(BPrivate::frame_kind::hello, 0);
}

// `request` as a message frame for `target`, owing its reply to a port of
// this process that nobody reads.
inline std::string request_frame(BMessage request, const BPrivate::messenger_address& target,
	uint32 sequence = 1)
{
	BPrivate::MessagePrivate access(&request);
	access.SetFlags(
		BPrivate::MessagePrivate::kWasDelivered | BPrivate::MessagePrivate::kReplyRequired);
	access.SetReturnAddress(
		{BPrivate::current_team(), 0x3fffffff, B_NULL_TOKEN, BPrivate::current_incarnation()});
	std::string flat(static_cast<size_t>(request.FlattenedSize()), '\0');
	EXPECT_EQ(request.Flatten(flat.data(), static_cast<ssize_t>(flat.size())), B_OK);
	BPrivate::frame_header header;
	header.kind = BPrivate::frame_kind::message;
	header.sequence = sequence;
	header.length = static_cast<uint32>(flat.size());
	header.target = target;
	uint8 bytes[BPrivate::kFrameHeaderSize];
	BPrivate::encode_frame_header(header, bytes);
	return std::string(reinterpret_cast<char*>(bytes), sizeof(bytes)) + flat;
}

} // namespace fault_testing
