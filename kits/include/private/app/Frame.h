#pragma once

// Transport frames: what teams say to each other on a connection. Every
// frame is a fixed 48-byte header, little-endian, followed by `length`
// payload bytes (docs/transport.md has the table):
//
//   0  magic "OHFR"        20 target team    (int32)
//   4  version (uint16)    24 target port    (int32)
//   6  kind (uint8)        28 target token   (int32)
//   7  flags (uint8)       32 target incarnation (uint64)
//   8  length (uint32)     40 time-out, µs   (int64)
//  12  sequence (uint32)
//  16  status (int32)
//
// A message larger than one frame travels as pieces: message frames of one
// sequence and target, back to back, all but the last flagged
// kFrameMorePieces. Only acks may come between the pieces of a message; the
// reader hands the message out once, whole.
//
// Thread rule: frame_header and the functions are plain data and safe from
// any thread; one FrameReader belongs to one reader.

#include <app/Message.h>
#include <private/app/MessengerAddress.h>
#include <support/SupportDefs.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace BPrivate {

inline constexpr size_t kFrameHeaderSize = 48;
// 2: message frames may be pieces of one message (kFrameMorePieces).
inline constexpr uint16 kFrameVersion = 2;
// Largest payload a frame may carry; a bigger one closes the connection.
inline constexpr uint32 kMaxFramePayload = 64u * 1024 * 1024;
// A message frame flagged so is followed by another piece of the same message.
inline constexpr uint8 kFrameMorePieces = 0x01;
// Largest message that travels, in however many pieces.
inline constexpr size_t kMaxMessageSize = BMessage::kMaxFlattenedSize;
static_assert(kMaxMessageSize <= UINT32_MAX, "a whole message's length is handed out as uint32");
// Most bytes the FrameReaders of one process may hold together: two of the
// largest messages in flight, each with its last piece in the frame buffer.
inline constexpr size_t kFrameBufferLimit = 2 * (kMaxMessageSize + kMaxFramePayload);

// Bytes the FrameReaders of this process hold now.
size_t frame_buffer_bytes();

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
// flags (kFrameMorePieces only on a message), a length within
// kMaxFramePayload and fitting the kind. B_BAD_DATA for anything else.
status_t decode_frame_header(const uint8* data, frame_header* header);

// Cuts a byte stream into frames and puts the pieces of a message together.
// Buffers grow only as bytes arrive (an announced length reserves nothing)
// and are charged to the process's kFrameBufferLimit. Once a piece's header
// is in, the rest of that piece is read straight into the message being put
// together, so a message of many pieces is held once, not once more for the
// piece in transit.
class FrameReader {
public:
	FrameReader() = default;
	~FrameReader();
	FrameReader(FrameReader&& other) noexcept;
	FrameReader& operator=(FrameReader&& other) noexcept;

	// Room for at least `wanted` more bytes (inside a piece of a message,
	// exactly the bytes that piece still lacks); fill it and Commit what was
	// written. B_NO_MEMORY when the process's buffers would pass their limit
	// (the stream is then unusable).
	status_t Space(size_t wanted, uint8** space, size_t* available);
	void Commit(size_t count);
	status_t Append(const void* data, size_t size);

	// B_OK with the next whole frame, or with a whole message whose pieces
	// have all come (one message frame, flags 0, length of the whole); the
	// payload stays valid until the next call of any method. B_WOULD_BLOCK
	// when more bytes are needed, B_BAD_DATA for a malformed header or
	// pieces that do not belong together, B_NO_MEMORY past the buffer limit
	// (the stream is unusable after either).
	status_t Next(frame_header* header, const uint8** payload);

	// The payload that Next handed out last, as a buffer of its own that
	// outlives this reader and its later frames (the reader goes on with
	// fresh room), so that a large message can be read in place. Null when
	// that payload is small (copying it costs less than fresh room) or
	// when another call came after that Next.
	std::shared_ptr<const uint8> TakePayload();

	// Bytes of an unfinished frame are waiting.
	bool HasPartialFrame() const { return fEnd > fStart || fPieceLeft > 0; }
	// Pieces of an unfinished message are held.
	bool HasPartialMessage() const { return fPieces > 0 || fPieceLeft > 0; }
	// Frames taken from the stream so far, pieces of a message included.
	uint64 FramesTaken() const { return fFramesTaken; }
	// Bytes this reader holds (its share of frame_buffer_bytes()).
	size_t BufferedBytes() const { return fCapacity + fMessageCapacity; }

private:
	status_t _NextFrame(frame_header* header, const uint8** payload);
	status_t _AddPiece(const frame_header& header, const uint8* payload);
	status_t _CheckPiece(const frame_header& header);
	status_t _GrowMessage(size_t needed);
	status_t _ReadPieceInPlace();
	std::shared_ptr<const uint8> _TakeFrameBuffer();
	void _DropMessage();
	void _Compact();
	status_t _Reallocate(size_t capacity);
	void _Release();

	struct FreeBytes {
		void operator()(uint8* bytes) const { std::free(bytes); }
	};
	// Not a vector: growing must not clear bytes that the socket fills
	// anyway. Grown with realloc, which moves a large buffer's pages
	// rather than copying its bytes, so a reader never stalls its peer
	// while its buffer grows.
	std::unique_ptr<uint8, FreeBytes> fBuffer;
	size_t fCapacity = 0;
	size_t fStart = 0;
	size_t fEnd = 0;
	uint64 fFramesTaken = 0;

	// The message being put together from pieces.
	std::unique_ptr<uint8, FreeBytes> fMessage;
	size_t fMessageCapacity = 0;
	size_t fMessageSize = 0;
	frame_header fMessageHeader;
	uint32 fPieces = 0;
	// The whole message was handed out: dropped at the next call.
	bool fMessageHandedOut = false;
	// The piece being read in place (its header taken from the stream),
	// and how many of its bytes have yet to come.
	frame_header fPiece;
	size_t fPieceLeft = 0;
	// Its last piece came in place: Next hands the message out.
	bool fMessageComplete = false;

	// The payload of the frame Next handed out last (not of a message put
	// together from pieces), until the next call.
	const uint8* fLastFramePayload = nullptr;
	size_t fLastFrameLength = 0;
};

} // namespace BPrivate
