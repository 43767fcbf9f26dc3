#pragma once

// A message's flattened form (docs/message-format.md) as a list of byte
// spans, so that a large message is written without a copy of its values: a
// scratch buffer holds the header, the field headers and the size tables,
// and each field's values are a span where the message keeps them (one span
// for a field's own bytes, one per value of a borrowed field). Laid end to
// end, the spans are exactly the bytes BMessage::Flatten writes.
//
// Thread rule: one owner. The spans point into the message it was set from
// (and into what that message's borrowed fields name): neither may change
// or go while the spans are used.

#include <app/Message.h>
#include <support/SupportDefs.h>

#include <vector>

namespace BPrivate {

struct byte_span {
	const uint8* data;
	size_t size;
};

// Bytes that lie in several places, in order; owns nothing.
struct span_list {
	const byte_span* spans = nullptr;
	size_t count = 0;
	// The sum of the spans' sizes.
	size_t size = 0;
};

class GatheredMessage {
public:
	// B_NO_MEMORY when the message's flattened form would exceed
	// BMessage::kMaxFlattenedSize or memory ran out. flagMask selects the
	// delivery flags that are written, as for Flatten. Buffers are kept
	// from one call to the next.
	status_t SetTo(const BMessage& message, uint32 flagMask = ~0u);

	span_list Spans() const { return {fSpans.data(), fSpans.size(), fSize}; }
	size_t Size() const { return fSize; }

	// Forgets the spans; gives the buffers back when they hold more than
	// `keepBytes`, and keeps them for the next message otherwise.
	void Clear(size_t keepBytes);

private:
	friend struct MessageCodec;

	std::vector<uint8> fScratch;
	std::vector<byte_span> fSpans;
	size_t fSize = 0;
};

} // namespace BPrivate
