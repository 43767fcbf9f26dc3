// Encoding and decoding of transport frames.

#include <private/app/Frame.h>
#include <private/support/LittleEndian.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace BPrivate {

namespace {

// Converts frame headers to and from a fixed byte layout and cuts an incoming byte stream back
// into frames, joining the pieces of a split message into one. A reader is fed by Space, a read
// into the room it gives, then Commit; Next then yields frames until it answers B_WOULD_BLOCK.
// Bytes normally land in the frame buffer, but the rest of a partly arrived piece goes straight
// into the message buffer. Both buffers of all readers are charged to one process-wide counter, so
// each capacity must match what was charged for it.
constexpr uint8 kMagic[4] = {'O', 'H', 'F', 'R'};
// A frame buffer starts this large and, once a large frame has gone
// through, shrinks back to it.
constexpr size_t kSmallBuffer = 64 * 1024;

std::atomic<size_t> sBufferBytes{0};

// Takes `count` bytes out of the process's allowance; false when that
// would pass kFrameBufferLimit.
bool charge(size_t count)
{
	// Relaxed order is enough because the counter guards no other data. A failed exchange reloads
	// `held`, so the limit is tested again against the new total. The counter stays within
	// kFrameBufferLimit, which keeps the subtraction from wrapping.
	size_t held = sBufferBytes.load(std::memory_order_relaxed);
	do {
		if (count > kFrameBufferLimit - held)
			return false;
	} while (!sBufferBytes.compare_exchange_weak(held, held + count, std::memory_order_relaxed));
	return true;
}

// Give back exactly what was charged: the counter is unsigned and would wrap if more were
// returned.
void refund(size_t count)
{
	sBufferBytes.fetch_sub(count, std::memory_order_relaxed);
}

} // namespace

size_t frame_buffer_bytes()
{
	return sBufferBytes.load(std::memory_order_relaxed);
}

// `out` must have room for 48 bytes: 8 for magic, version, kind and flags, five 32-bit fields from
// offset 8, then two 64-bit fields at 32 and 40. The decoder reads the same offsets, so both must
// change together.
void encode_frame_header(const frame_header& header, uint8* out)
{
	memcpy(out, kMagic, 4);
	put16(out + 4, kFrameVersion);
	out[6] = static_cast<uint8>(header.kind);
	out[7] = header.flags;
	put32(out + 8, header.length);
	put32(out + 12, header.sequence);
	put32(out + 16, static_cast<uint32>(header.status));
	put32(out + 20, static_cast<uint32>(header.target.team));
	put32(out + 24, static_cast<uint32>(header.target.port));
	put32(out + 28, static_cast<uint32>(header.target.token));
	put64(out + 32, header.target.incarnation);
	put64(out + 40, static_cast<uint64>(header.timeout));
}

// Works on a local copy, so `*header` is untouched unless B_OK is returned. The kind stays a raw
// byte until the switch has matched it, so an unknown value is never cast to frame_kind.
status_t decode_frame_header(const uint8* data, frame_header* header)
{
	if (memcmp(data, kMagic, 4) != 0 || get16(data + 4) != kFrameVersion)
		return B_BAD_DATA;
	frame_header decoded;
	uint8 kind = data[6];
	decoded.flags = data[7];
	decoded.length = get32(data + 8);
	decoded.sequence = get32(data + 12);
	decoded.status = static_cast<status_t>(get32(data + 16));
	decoded.target.team = static_cast<team_id>(get32(data + 20));
	decoded.target.port = static_cast<port_id>(get32(data + 24));
	decoded.target.token = static_cast<int32>(get32(data + 28));
	decoded.target.incarnation = get64(data + 32);
	decoded.timeout = static_cast<bigtime_t>(get64(data + 40));

	// The length bound lets the reader add the header size to it and size buffers from it without
	// further checks.
	if ((decoded.flags & ~kFrameMorePieces) != 0 || decoded.length > kMaxFramePayload
		|| decoded.timeout < 0)
		return B_BAD_DATA;
	if (decoded.flags != 0 && kind != static_cast<uint8>(frame_kind::message))
		return B_BAD_DATA;
	switch (kind) {
		case static_cast<uint8>(frame_kind::hello):
			if (decoded.length != 0 || decoded.target.team <= 0)
				return B_BAD_DATA;
			break;
		case static_cast<uint8>(frame_kind::refuse):
			// A refusal must carry an error: greet_peer returns this status as its own result, and
			// B_OK there would read as a successful greeting.
			if (decoded.length != 0 || decoded.status >= B_OK)
				return B_BAD_DATA;
			break;
		case static_cast<uint8>(frame_kind::message):
			if (decoded.length == 0 || decoded.target.port < 0)
				return B_BAD_DATA;
			break;
		case static_cast<uint8>(frame_kind::ack):
			if (decoded.length != 0)
				return B_BAD_DATA;
			break;
		case static_cast<uint8>(frame_kind::query):
			if (decoded.length != 0 || decoded.target.port < 0)
				return B_BAD_DATA;
			break;
		default:
			return B_BAD_DATA;
	}
	decoded.kind = static_cast<frame_kind>(kind);
	*header = decoded;
	return B_OK;
}

FrameReader::~FrameReader()
{
	_Release();
}

FrameReader::FrameReader(FrameReader&& other) noexcept
{
	*this = std::move(other);
}

// The charge for the buffers moves with them. Zeroing the source's capacities keeps its destructor
// from refunding the same bytes again. The two headers are plainly copied, since they matter only
// while fPieces, fPieceLeft or fMessageComplete say so.
FrameReader& FrameReader::operator=(FrameReader&& other) noexcept
{
	if (this == &other)
		return *this;
	_Release();
	fBuffer = std::move(other.fBuffer);
	fCapacity = std::exchange(other.fCapacity, 0);
	fStart = std::exchange(other.fStart, 0);
	fEnd = std::exchange(other.fEnd, 0);
	fFramesTaken = std::exchange(other.fFramesTaken, 0);
	fMessage = std::move(other.fMessage);
	fMessageCapacity = std::exchange(other.fMessageCapacity, 0);
	fMessageSize = std::exchange(other.fMessageSize, 0);
	fMessageHeader = other.fMessageHeader;
	fPieces = std::exchange(other.fPieces, 0);
	fMessageHandedOut = std::exchange(other.fMessageHandedOut, false);
	fPiece = other.fPiece;
	fPieceLeft = std::exchange(other.fPieceLeft, 0);
	fMessageComplete = std::exchange(other.fMessageComplete, false);
	fLastFramePayload = std::exchange(other.fLastFramePayload, nullptr);
	fLastFrameLength = std::exchange(other.fLastFrameLength, 0);
	return *this;
}

void FrameReader::_Release()
{
	// Must run before the capacities are zeroed, as they are the record of what was charged.
	refund(fCapacity + fMessageCapacity);
	fBuffer.reset();
	fMessage.reset();
	fCapacity = fMessageCapacity = 0;
	fStart = fEnd = fMessageSize = 0;
	fPieces = 0;
	fMessageHandedOut = false;
	fPieceLeft = 0;
	fMessageComplete = false;
	fLastFramePayload = nullptr;
}

// Ends the life of the payload last returned by Next, because the buffers may move or be freed
// here. `*available` can be less than `wanted` when a piece has fewer bytes left, so callers must
// be ready to loop.
status_t FrameReader::Space(size_t wanted, uint8** space, size_t* available)
{
	fLastFramePayload = nullptr;
	if (fMessageHandedOut)
		_DropMessage();
	if (fPieceLeft == 0) {
		status_t status = _ReadPieceInPlace();
		if (status != B_OK)
			return status;
	}
	// Tested again rather than in an else, because _ReadPieceInPlace may just have set fPieceLeft.
	if (fPieceLeft > 0) {
		// fMessageSize counts finished pieces only, so the part of the current piece already in is
		// added. With 100000 bytes finished and 20000 left of a 60000-byte piece, writing goes on
		// at 140000.
		size_t at = fMessageSize + (fPiece.length - fPieceLeft);
		if (fMessageCapacity - at < min_c(wanted, fPieceLeft)) {
			// Room grows with what has come, as the frame buffer's does.
			status_t status = _GrowMessage(at + min_c(fPieceLeft, max_c(wanted, at)));
			if (status != B_OK)
				return status;
		}
		// Only the piece's own bytes: the next frame's header goes to the
		// frame buffer.
		*space = fMessage.get() + at;
		*available = min_c(fPieceLeft, fMessageCapacity - at);
		return B_OK;
	}
	if (fCapacity - fEnd < wanted) {
		_Compact();
		if (fCapacity - fEnd < wanted) {
			// Room grows with what has come: a frame whose header announces
			// a large payload gets at most as much more room as it already
			// holds, so an announcement alone reserves nothing.
			size_t pending = fEnd - fStart;
			size_t room = wanted;
			if (pending >= kFrameHeaderSize) {
				frame_header header;
				if (decode_frame_header(fBuffer.get() + fStart, &header) == B_OK) {
					size_t whole = kFrameHeaderSize + header.length;
					// Example: 1048 bytes are pending, a header and 1000 of a 200000-byte payload.
					// 199000 are missing, so with `wanted` at 48 the room is min(199000, 1048) =
					// 1048. The inner min_c keeps the result at zero, not wrapped, when the frame
					// is already whole.
					size_t missing = whole - min_c(pending, whole);
					room = max_c(wanted, min_c(missing, pending));
				}
			}
			status_t status = _Reallocate(fEnd + room);
			if (status != B_OK)
				return status;
		}
	}
	*space = fBuffer.get() + fEnd;
	*available = fCapacity - fEnd;
	return B_OK;
}

// Call it right after the Space whose room was filled: fPieceLeft tells which buffer that room was
// in. Counts beyond the room are cut off.
void FrameReader::Commit(size_t count)
{
	if (fPieceLeft == 0) {
		fEnd += min_c(count, fCapacity - fEnd);
		return;
	}
	fPieceLeft -= min_c(count, fPieceLeft);
	if (fPieceLeft > 0)
		return;
	fMessageSize += fPiece.length;
	fPieces++;
	// _NextFrame never sees a piece read in place, so it is counted here. The connection compares
	// this count to decide whether to restart its partial-frame clock.
	fFramesTaken++;
	fMessageComplete = (fPiece.flags & kFrameMorePieces) == 0;
}

// Loops because Space may offer only the rest of a piece; what follows then goes to the frame
// buffer. On failure the bytes copied so far stay in the reader.
status_t FrameReader::Append(const void* data, size_t size)
{
	const uint8* bytes = static_cast<const uint8*>(data);
	while (size > 0) {
		uint8* space;
		size_t available;
		status_t status = Space(size, &space, &available);
		if (status != B_OK)
			return status;
		size_t count = min_c(size, available);
		memcpy(space, bytes, count);
		Commit(count);
		bytes += count;
		size -= count;
	}
	return B_OK;
}

// The payload stays valid until the next call of Next or Space. B_WOULD_BLOCK asks for more bytes;
// other errors mean the stream is malformed or memory ran out.
status_t FrameReader::Next(frame_header* header, const uint8** payload)
{
	fLastFramePayload = nullptr;
	if (fMessageHandedOut)
		_DropMessage();
	// Comes before the frame buffer is looked at, because anything there arrived behind this
	// message.
	if (fMessageComplete) {
		fMessageComplete = false;
		*header = fMessageHeader;
		header->flags = 0;
		// The caller sees one unsplit message, so the length is the total of the pieces and may
		// exceed kMaxFramePayload.
		header->length = static_cast<uint32>(fMessageSize);
		*payload = fMessage.get();
		fMessageHandedOut = true;
		return B_OK;
	}
	// The frame buffer was emptied when the piece began to be read in place, so there is nothing
	// to parse yet.
	if (fPieceLeft > 0)
		return B_WOULD_BLOCK;
	for (;;) {
		frame_header frame;
		const uint8* bytes;
		status_t status = _NextFrame(&frame, &bytes);
		if (status != B_OK)
			return status;
		// The last piece carries no flag and is known only by fPieces being above zero. An unsplit
		// message has neither mark and is returned straight from the frame buffer without a copy.
		bool piece = frame.kind == frame_kind::message
			&& (fPieces > 0 || (frame.flags & kFrameMorePieces) != 0);
		if (!piece) {
			// Only acks may come between the pieces of a message.
			if (fPieces > 0 && frame.kind != frame_kind::ack)
				return B_BAD_DATA;
			*header = frame;
			*payload = bytes;
			fLastFramePayload = bytes;
			fLastFrameLength = frame.length;
			return B_OK;
		}
		status = _AddPiece(frame, bytes);
		if (status != B_OK)
			return status;
		if ((frame.flags & kFrameMorePieces) == 0) {
			*header = fMessageHeader;
			header->flags = 0;
			header->length = static_cast<uint32>(fMessageSize);
			*payload = fMessage.get();
			fMessageHandedOut = true;
			return B_OK;
		}
	}
}

// Lets the caller keep the payload without copying it, and stops charging its buffer to the
// allowance. Null means the payload was not taken and is still valid until the next Next or Space,
// so the caller must copy it to keep it. A payload of 65535 bytes gives null, one of 65536 can be
// taken.
std::shared_ptr<const uint8> FrameReader::TakePayload()
{
	if (fMessageHandedOut) {
		if (fMessageSize < kSmallBuffer)
			return nullptr;
		refund(fMessageCapacity);
		std::shared_ptr<const uint8> taken(fMessage.release(), FreeBytes());
		fMessageCapacity = fMessageSize = 0;
		fPieces = 0;
		fMessageHandedOut = false;
		return taken;
	}
	if (fLastFramePayload == nullptr || fLastFrameLength < kSmallBuffer)
		return nullptr;
	const uint8* payload = fLastFramePayload;
	std::shared_ptr<const uint8> buffer = _TakeFrameBuffer();
	if (buffer == nullptr)
		return nullptr;
	// The result points at the payload but shares ownership of the whole buffer, which has to be
	// freed from its start.
	return std::shared_ptr<const uint8>(buffer, payload);
}

// Gives the frame buffer away; the bytes after the frames taken so far move
// to room of their own. Null (and nothing changed) when that room cannot be
// had.
std::shared_ptr<const uint8> FrameReader::_TakeFrameBuffer()
{
	size_t pending = fEnd - fStart;
	std::unique_ptr<uint8, FreeBytes> rest;
	size_t restCapacity = 0;
	if (pending > 0) {
		restCapacity = max_c(pending, kSmallBuffer);
		// The old buffer is still charged here, so both count for a moment and this can fail near
		// the limit.
		if (!charge(restCapacity))
			return nullptr;
		rest.reset(static_cast<uint8*>(std::malloc(restCapacity)));
		if (rest == nullptr) {
			refund(restCapacity);
			return nullptr;
		}
		memcpy(rest.get(), fBuffer.get() + fStart, pending);
	}
	refund(fCapacity);
	std::shared_ptr<const uint8> taken(fBuffer.release(), FreeBytes());
	fBuffer = std::move(rest);
	fCapacity = restCapacity;
	fStart = 0;
	fEnd = pending;
	fLastFramePayload = nullptr;
	return taken;
}

status_t FrameReader::_NextFrame(frame_header* header, const uint8** payload)
{
	size_t pending = fEnd - fStart;
	if (pending < kFrameHeaderSize) {
		if (pending == 0) {
			// Nothing is unread, so the offsets rewind without moving bytes. Next has already
			// given up older payloads, and pieces were copied out before the loop came back here.
			fStart = fEnd = 0;
			// Give back the room a large frame needed once it has gone.
			if (fCapacity > kSmallBuffer) {
				refund(fCapacity);
				fBuffer.reset();
				fCapacity = 0;
			}
		}
		return B_WOULD_BLOCK;
	}
	frame_header decoded;
	if (decode_frame_header(fBuffer.get() + fStart, &decoded) != B_OK)
		return B_BAD_DATA;
	// fStart has not moved, so an incomplete frame is simply decoded again when more bytes are in.
	// A bad header is refused above without waiting for its payload.
	if (pending - kFrameHeaderSize < decoded.length)
		return B_WOULD_BLOCK;
	*header = decoded;
	*payload = fBuffer.get() + fStart + kFrameHeaderSize;
	fStart += kFrameHeaderSize + decoded.length;
	fFramesTaken++;
	return B_OK;
}

// Handles pieces that arrived whole in the frame buffer; the others are counted in Commit.
// fFramesTaken is left alone because _NextFrame has already counted this frame.
status_t FrameReader::_AddPiece(const frame_header& header, const uint8* payload)
{
	status_t status = _CheckPiece(header);
	if (status == B_OK)
		status = _GrowMessage(fMessageSize + header.length);
	if (status != B_OK)
		return status;
	memcpy(fMessage.get() + fMessageSize, payload, header.length);
	fMessageSize += header.length;
	fPieces++;
	return B_OK;
}

// Whether a piece belongs to the message being put together.
status_t FrameReader::_CheckPiece(const frame_header& header)
{
	if (fPieces == 0)
		fMessageHeader = header;
	else if (header.sequence != fMessageHeader.sequence || header.target != fMessageHeader.target)
		return B_BAD_DATA;
	// Written as a subtraction so that the sum cannot overflow; fMessageSize never passes the
	// maximum.
	if (header.length > kMaxMessageSize - fMessageSize)
		return B_BAD_DATA;
	return B_OK;
}

// Room for `needed` bytes of message (at most kMaxMessageSize, which the
// pieces were checked against).
status_t FrameReader::_GrowMessage(size_t needed)
{
	if (needed > fMessageCapacity) {
		// Grows at most twofold, so its size follows what has come.
		size_t capacity = min_c(max_c(needed, 2 * fMessageCapacity), kMaxMessageSize);
		if (!charge(capacity - fMessageCapacity))
			return B_NO_MEMORY;
		uint8* grown = static_cast<uint8*>(std::realloc(fMessage.get(), capacity));
		if (grown == nullptr) {
			refund(capacity - fMessageCapacity);
			return B_NO_MEMORY;
		}
		(void)fMessage.release();
		// realloc has already disposed of the old block, so the pointer is released first;
		// otherwise reset would free it a second time. Had realloc failed, fMessage would still
		// own the old block.
		fMessage.reset(grown);
		fMessageCapacity = capacity;
	}
	return B_OK;
}

// When the frame buffer ends in the header and first bytes of a piece,
// moves those bytes into the message and has the rest of the piece read
// there (fPieceLeft). A piece that does not belong is left where it is, for
// Next to refuse once it is whole.
status_t FrameReader::_ReadPieceInPlace()
{
	size_t pending = fEnd - fStart;
	// A complete message not yet fetched still occupies fMessage, so no new piece may be written
	// there.
	if (fMessageComplete || pending < kFrameHeaderSize)
		return B_OK;
	frame_header header;
	if (decode_frame_header(fBuffer.get() + fStart, &header) != B_OK
		|| header.kind != frame_kind::message
		|| (fPieces == 0 && (header.flags & kFrameMorePieces) == 0)
		|| pending - kFrameHeaderSize >= header.length)
		return B_OK;
	if (_CheckPiece(header) != B_OK)
		return B_OK;
	size_t arrived = pending - kFrameHeaderSize;
	if (arrived > 0) {
		status_t status = _GrowMessage(fMessageSize + arrived);
		if (status != B_OK)
			return status;
		memcpy(fMessage.get() + fMessageSize, fBuffer.get() + fStart + kFrameHeaderSize, arrived);
	}
	// The piece is incomplete, so it was the last thing in the frame buffer and nothing behind it
	// is lost.
	fStart = fEnd = 0;
	fPiece = header;
	// At least 1, as whole pieces were turned away above. With 1048 bytes pending and a length of
	// 60000, 1000 have arrived and 59000 are left.
	fPieceLeft = header.length - arrived;
	return B_OK;
}

// fPieceLeft needs no reset: a message is handed out only when no piece is being read in place.
void FrameReader::_DropMessage()
{
	refund(fMessageCapacity);
	fMessage.reset();
	fMessageCapacity = fMessageSize = 0;
	fPieces = 0;
	fMessageHandedOut = false;
	fMessageComplete = false;
}

void FrameReader::_Compact()
{
	if (fStart == 0)
		return;
	memmove(fBuffer.get(), fBuffer.get() + fStart, fEnd - fStart);
	fEnd -= fStart;
	fStart = 0;
}

status_t FrameReader::_Reallocate(size_t capacity)
{
	_Compact();
	// Never below fEnd, so unread bytes survive even when the buffer shrinks.
	capacity = max_c(max_c(capacity, kSmallBuffer), fEnd);
	if (capacity > fCapacity && !charge(capacity - fCapacity))
		return B_NO_MEMORY;
	uint8* buffer = static_cast<uint8*>(std::realloc(fBuffer.get(), capacity));
	if (buffer == nullptr) {
		if (capacity > fCapacity)
			refund(capacity - fCapacity);
		return B_NO_MEMORY;
	}
	(void)fBuffer.release();
	fBuffer.reset(buffer);
	// A smaller size is refunded only once realloc has succeeded, while growth is charged
	// beforehand; a failure thus leaves the counter matching the buffer still held.
	if (capacity < fCapacity)
		refund(fCapacity - capacity);
	fCapacity = capacity;
	return B_OK;
}

} // namespace BPrivate
