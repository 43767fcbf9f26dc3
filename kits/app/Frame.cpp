// Encoding and decoding of transport frames.

#include <private/app/Frame.h>
#include <private/support/LittleEndian.h>

#include <cstring>

namespace BPrivate {

namespace {

// Lays frame headers out as fixed bytes, reads them back, and cuts a byte stream into whole
// frames. FrameReader relies on the decoder's checks both when it sizes its buffer and when it
// hands out a frame. Bytes enter through Space and then Commit, or through Append, and leave
// through Next. Unread bytes lie between fStart and fEnd, and a payload pointer from Next points
// into that buffer, so a later Space or Append may invalidate it.
constexpr uint8 kMagic[4] = {'O', 'H', 'F', 'R'};

} // namespace

// Fills 48 bytes, the last field being eight bytes at offset 40, and checks nothing. The offsets
// must stay in step with decode_frame_header.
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

status_t decode_frame_header(const uint8* data, frame_header* header)
{
	if (memcmp(data, kMagic, 4) != 0 || get16(data + 4) != kFrameVersion)
		return B_BAD_DATA;
	// Filled locally so that the caller's header stays untouched when a check fails.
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

	// The length limit also bounds how much memory Space reserves on the word of a peer's header.
	if (decoded.flags != 0 || decoded.length > kMaxFramePayload || decoded.timeout < 0)
		return B_BAD_DATA;
	switch (kind) {
		case static_cast<uint8>(frame_kind::hello):
			if (decoded.length != 0 || decoded.target.team <= 0)
				return B_BAD_DATA;
			break;
		case static_cast<uint8>(frame_kind::refuse):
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
	// Cast only now, after the switch has shown that the byte names a known kind.
	decoded.kind = static_cast<frame_kind>(kind);
	*header = decoded;
	return B_OK;
}

uint8* FrameReader::Space(size_t wanted, size_t* available)
{
	// A frame whose header is in knows how much it still needs: make room
	// for all of it so a large payload is read in place.
	size_t pending = fEnd - fStart;
	if (pending >= kFrameHeaderSize) {
		frame_header header;
		if (decode_frame_header(fBuffer.get() + fStart, &header) == B_OK) {
			// With the header and 100 of 5000 payload bytes in, 4900 are missing, so a wanted of
			// 1024 grows to 4900.
			size_t whole = kFrameHeaderSize + header.length;
			if (whole > pending)
				wanted = whole - pending > wanted ? whole - pending : wanted;
		}
	}
	// Moving the unread bytes to the front may free enough room. It may also shrink the buffer, so
	// the room is measured again; fStart is 0 by then.
	if (fCapacity - fEnd < wanted) {
		_Compact();
		if (fCapacity - fEnd < wanted)
			_Reallocate(fEnd + wanted);
	}
	*available = fCapacity - fEnd;
	return fBuffer.get() + fEnd;
}

void FrameReader::Commit(size_t count)
{
	fEnd += min_c(count, fCapacity - fEnd);
}

void FrameReader::Append(const void* data, size_t size)
{
	size_t available;
	uint8* space = Space(size, &available);
	memcpy(space, data, size);
	Commit(size);
}

status_t FrameReader::Next(frame_header* header, const uint8** payload)
{
	size_t pending = fEnd - fStart;
	if (pending < kFrameHeaderSize) {
		// Rewinding an empty buffer spares the next Space a move.
		if (pending == 0)
			fStart = fEnd = 0;
		return B_WOULD_BLOCK;
	}
	frame_header decoded;
	// Nothing is consumed on bad data, so calling again gives the same error.
	if (decode_frame_header(fBuffer.get() + fStart, &decoded) != B_OK)
		return B_BAD_DATA;
	if (pending - kFrameHeaderSize < decoded.length)
		return B_WOULD_BLOCK;
	*header = decoded;
	*payload = fBuffer.get() + fStart + kFrameHeaderSize;
	fStart += kFrameHeaderSize + decoded.length;
	return B_OK;
}

void FrameReader::_Compact()
{
	if (fStart == 0)
		return;
	memmove(fBuffer.get(), fBuffer.get() + fStart, fEnd - fStart);
	fEnd -= fStart;
	fStart = 0;
	// Give back the room a large frame needed once it has been consumed.
	if (fCapacity > 1024 * 1024 && fEnd < 64 * 1024)
		_Reallocate(64 * 1024);
}

void FrameReader::_Reallocate(size_t capacity)
{
	std::unique_ptr<uint8[]> buffer(new uint8[capacity]);
	if (fEnd > fStart)
		memcpy(buffer.get(), fBuffer.get() + fStart, fEnd - fStart);
	// Adjusted after the copy, which needs the old offsets.
	fEnd -= fStart;
	fStart = 0;
	fBuffer = std::move(buffer);
	fCapacity = capacity;
}

} // namespace BPrivate
