// Message frames written straight from a message's spans.

#include "FrameWriter.h"

namespace BPrivate {

// Cuts a message into frames and lists each as vectors over the caller's own memory. NextPiece
// sets up one piece; Fill then lists what is still unsent and Advance steps past what was written,
// until the piece is out. The span position carries over between pieces.
MessageFrames::MessageFrames(const frame_header& header, span_list message, size_t maxPiece)
	: fHeader(header),
	  fMessage(message),
	  fMaxPiece(maxPiece),
	  fMessageLeft(message.size)
{
}

bool MessageFrames::NextPiece(std::string_view before)
{
	// A message of no bytes (a query) still goes as one frame.
	if (fStarted && fMessageLeft == 0)
		return false;
	fStarted = true;
	fPieceLeft = min_c(fMessageLeft, fMaxPiece);
	fHeader.length = static_cast<uint32>(fPieceLeft);
	// With 10 bytes left and a maximum of 4, pieces carry 4, 4 and 2 bytes; only the last lacks
	// the flag.
	fHeader.flags = fPieceLeft < fMessageLeft ? kFrameMorePieces : 0;
	encode_frame_header(fHeader, fEncoded);
	fBefore = before;
	fHeadOffset = 0;
	return true;
}

int MessageFrames::Fill(iovec* vectors, int max)
{
	int filled = 0;
	auto add = [&](const void* data, size_t size) {
		vectors[filled].iov_base = const_cast<void*>(data);
		vectors[filled].iov_len = size;
		filled++;
	};
	// Works on copies of the position, so Fill repeated without Advance gives the same vectors.
	size_t head = fHeadOffset;
	if (head < fBefore.size() && filled < max) {
		add(fBefore.data() + head, fBefore.size() - head);
		head = fBefore.size();
	}
	if (head < fBefore.size() + kFrameHeaderSize && filled < max)
		add(fEncoded + (head - fBefore.size()), fBefore.size() + kFrameHeaderSize - head);
	size_t left = fPieceLeft;
	size_t offset = fSpanOffset;
	for (size_t span = fSpan; left > 0 && filled < max && span < fMessage.count;
		 span++, offset = 0) {
		const byte_span& bytes = fMessage.spans[span];
		size_t take = min_c(bytes.size - offset, left);
		if (take == 0)
			continue;
		add(bytes.data + offset, take);
		left -= take;
	}
	return filled;
}

void MessageFrames::Advance(size_t count)
{
	size_t head = fBefore.size() + kFrameHeaderSize;
	if (fHeadOffset < head) {
		size_t take = min_c(count, head - fHeadOffset);
		fHeadOffset += take;
		count -= take;
	}
	// What remains of `count` is message bytes; more than fPieceLeft would wrap these unsigned
	// counters.
	fPieceLeft -= count;
	fMessageLeft -= count;
	while (count > 0) {
		size_t take = min_c(fMessage.spans[fSpan].size - fSpanOffset, count);
		fSpanOffset += take;
		count -= take;
		if (fSpanOffset == fMessage.spans[fSpan].size) {
			fSpan++;
			fSpanOffset = 0;
		}
	}
}

} // namespace BPrivate
