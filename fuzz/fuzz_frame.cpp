// Fuzzes the transport's frame reader with the bytes a peer could send: the
// stream is cut into frames in reads of varying size, the pieces of a large
// message are put together, and every message's payload goes through the
// bounded unflattening a team does.

#include <app/Message.h>
#include <private/app/Frame.h>

#include <cstdlib>
#include <cstring>

using namespace BPrivate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	// The first byte chooses how the stream arrives: in pieces of 1 to 256
	// bytes, as reads from a socket may deliver it.
	size_t piece = static_cast<size_t>(data[0]) + 1;
	data++;
	size--;

	FrameReader reader;
	for (size_t at = 0; at < size; at += piece) {
		size_t count = piece < size - at ? piece : size - at;
		// Inside a piece of a message the room ends where that piece ends.
		for (size_t put = 0; put < count;) {
			uint8* space;
			size_t available;
			if (reader.Space(count - put, &space, &available) != B_OK)
				return 0; // past the buffer limit: the connection would close
			if (available == 0)
				abort();
			size_t now = available < count - put ? available : count - put;
			memcpy(space, data + at + put, now);
			reader.Commit(now);
			put += now;
		}
		for (;;) {
			frame_header header;
			const uint8* payload;
			status_t status = reader.Next(&header, &payload);
			if (status == B_WOULD_BLOCK)
				break;
			if (status != B_OK)
				return 0; // the connection would close here
			if (header.length > kMaxMessageSize || header.flags != 0)
				abort();
			if (header.length > kMaxFramePayload) {
				// A message put together from pieces: one header for all.
				BMessage message;
				message.Unflatten(payload, header.length);
				continue;
			}
			// What decodes must encode back to the same header.
			uint8 encoded[kFrameHeaderSize];
			encode_frame_header(header, encoded);
			frame_header again;
			if (decode_frame_header(encoded, &again) != B_OK || again.length != header.length
				|| again.target != header.target || again.sequence != header.sequence)
				abort();
			if (header.kind == frame_kind::message) {
				BMessage message;
				message.Unflatten(payload, header.length);
			}
		}
	}
	return 0;
}
