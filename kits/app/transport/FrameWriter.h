#pragma once

// The writing half of the frame format (private/app/Frame.h): a message's
// bytes, wherever they lie (private/app/GatheredMessage.h), cut into message
// frames of at most one frame's payload each, every one written as one
// gathered write of its header and its share of the spans, behind whatever
// the writer has queued to go first (acks). Nothing of the message is copied.
//
// Thread rule: one writer at a time; the spans must stay as they are until
// the last piece is out.

#include "linux/UnixSocket.h"

#include <private/app/Frame.h>
#include <private/app/GatheredMessage.h>

#include <string_view>

namespace BPrivate {

class MessageFrames final : public VectorSource {
public:
	// `header` is the frame header of every piece but for length and flags;
	// pieces carry at most `maxPiece` bytes (kMaxFramePayload but in tests).
	MessageFrames(const frame_header& header, span_list message,
		size_t maxPiece = kMaxFramePayload);

	// Starts the next piece, to be written after `before`; false when every
	// piece has been started. `before` must stay until the piece is out.
	bool NextPiece(std::string_view before);

	// VectorSource: the current piece.
	int Fill(iovec* vectors, int max) override;
	void Advance(size_t count) override;

private:
	frame_header fHeader;
	span_list fMessage;
	size_t fMaxPiece;
	// Where the message stands: the span, and how far into it.
	size_t fSpan = 0;
	size_t fSpanOffset = 0;
	size_t fMessageLeft;
	bool fStarted = false;

	// The current piece: what goes first, its header, and how much of the
	// message is still to go in it.
	std::string_view fBefore;
	uint8 fEncoded[kFrameHeaderSize];
	size_t fHeadOffset = 0;
	size_t fPieceLeft = 0;
};

// Bytes in one place as a span_list of one span (which `span` holds).
inline span_list one_span(const void* data, size_t size, byte_span* span)
{
	*span = {static_cast<const uint8*>(data), size};
	return {span, 1, size};
}

} // namespace BPrivate
