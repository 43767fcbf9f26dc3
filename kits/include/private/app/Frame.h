#pragma once

// Transport frames: what teams say to each other on a connection. Every
// frame is a fixed 48-byte header, little-endian, followed by `length`
// payload bytes (docs/transport.md has the table):
//
//   0  magic "OHFR"        20 target team    (int32)
//   4  version (uint16)    24 target port    (int32)
//   6  kind (uint8)        28 target token   (int32)
//   7  flags (uint8, 0)    32 target incarnation (uint64)
//   8  length (uint32)     40 time-out, µs   (int64)
//  12  sequence (uint32)
//  16  status (int32)
//
// Thread rule: frame_header and the functions are plain data and safe from
// any thread; one FrameReader belongs to one reader.

#include <private/app/MessengerAddress.h>
#include <support/SupportDefs.h>

#include <memory>

namespace BPrivate {

inline constexpr size_t kFrameHeaderSize = 48;
inline constexpr uint16 kFrameVersion = 1;
// Largest payload a frame may carry; a bigger one closes the connection.
inline constexpr uint32 kMaxFramePayload = 64u * 1024 * 1024;

enum class frame_kind : uint8 {
	// First frame each way: `target` names the sender's own team and
	// incarnation; its port is -1 for a team connection, or the port that a
	// direct channel is to be attached to (the answering hello keeps -1, and
	// on a channel names the token of the looper that reads that port).
	hello = 1,
	// Sent instead of a hello by a team that will not talk to the peer;
	// `status` says why. The connection closes after it.
	refuse = 2,
	// A flattened message for `target`; `timeout` is the sender's delivery
	// time-out. Answered by an ack with the same sequence.
	message = 3,
	// The outcome of a message or query frame: `status` as a local post or
	// check would have returned it.
	ack = 4,
	// Does `target` exist? Answered by an ack.
	query = 5,
};

struct frame_header {
	frame_kind kind = frame_kind::ack;
	uint8 flags = 0;
	uint32 length = 0;
	uint32 sequence = 0;
	status_t status = B_OK;
	messenger_address target;
	bigtime_t timeout = 0;
};

void encode_frame_header(const frame_header& header, uint8* out);

// Reads and checks a header: magic, version, a known kind, no unknown
// flags, a length within kMaxFramePayload and fitting the kind. B_BAD_DATA
// for anything else.
status_t decode_frame_header(const uint8* data, frame_header* header);

// Cuts a byte stream into frames. Bytes go in through Space/Commit (so a
// socket can read straight into the buffer); Next hands out whole frames.
class FrameReader {
public:
	// Room for at least `wanted` more bytes (more when a known frame needs
	// it); fill it and Commit what was written.
	uint8* Space(size_t wanted, size_t* available);
	void Commit(size_t count);
	void Append(const void* data, size_t size);

	// B_OK with the next whole frame (the payload stays valid until the next
	// call of any method), B_WOULD_BLOCK when more bytes are needed,
	// B_BAD_DATA for a malformed header (the stream is then unusable).
	status_t Next(frame_header* header, const uint8** payload);

	// Bytes of an unfinished frame are waiting.
	bool HasPartialFrame() const { return fEnd > fStart; }

private:
	void _Compact();
	void _Reallocate(size_t capacity);

	// Not a vector: growing must not clear bytes that the socket fills anyway.
	std::unique_ptr<uint8[]> fBuffer;
	size_t fCapacity = 0;
	size_t fStart = 0;
	size_t fEnd = 0;
};

} // namespace BPrivate
