// Transport frames: header encoding, the checks on outside bytes and the
// cutting of a byte stream into frames.

#include <private/app/Frame.h>
#include <private/app/GatheredMessage.h>
#include <private/app/MessagePrivate.h>

#include "transport/FrameWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace BPrivate;

namespace {

// A length of 0 is malformed for a message, so callers that pass 0 have the length filled in per
// piece later or turn the frame into a query. The fixed target, sequence and time-out are what the
// tests below compare against or damage.
frame_header message_header(uint32 length)
{
	frame_header header;
	header.kind = frame_kind::message;
	header.length = length;
	header.sequence = 77;
	header.status = 0;
	header.target = {1234, 5, -2, 0x0102030405060708ull};
	header.timeout = 1000000;
	return header;
}

// The length field comes from the header alone, never from the payload's size. The caller keeps
// the two in agreement, or leaves the payload off to feed a bare header that announces bytes still
// to come.
std::vector<uint8> encode(const frame_header& header, const std::string& payload = "")
{
	std::vector<uint8> bytes(kFrameHeaderSize);
	encode_frame_header(header, bytes.data());
	bytes.insert(bytes.end(), payload.begin(), payload.end());
	return bytes;
}

} // namespace

TEST(FrameTest, HeaderRoundTripKeepsEveryField)
{
	frame_header header = message_header(3);
	std::vector<uint8> bytes = encode(header);
	ASSERT_EQ(memcmp(bytes.data(), "OHFR", 4), 0);
	frame_header decoded;
	ASSERT_EQ(decode_frame_header(bytes.data(), &decoded), B_OK);
	EXPECT_EQ(decoded.kind, frame_kind::message);
	EXPECT_EQ(decoded.length, 3u);
	EXPECT_EQ(decoded.sequence, 77u);
	EXPECT_EQ(decoded.target, header.target);
	EXPECT_EQ(decoded.timeout, 1000000);
	// Little-endian on the wire whatever the host.
	EXPECT_EQ(bytes[8], 3);
	// The incarnation 0x0102030405060708 fills bytes 32 to 39 with its lowest byte first, so 0x08
	// stands at 32 and 0x01 at 39.
	EXPECT_EQ(bytes[32], 0x08);
	EXPECT_EQ(bytes[39], 0x01);
}

// Starts from a header that would decode and spoils it per case, so a rejection can be traced to
// that one damage. Only header bytes are passed, since the decoder judges the announced length
// without seeing a payload.
TEST(FrameTest, MalformedHeadersAreRejected)
{
	struct Case {
		const char* what;
		void (*damage)(std::vector<uint8>&);
	};
	// The damages write at fixed wire offsets: version at 4, kind at 6, flags at 7, length at 8,
	// team at 20, port at 24 and the time-out's highest byte at 47. Filling the port with 0xff
	// makes it -1, and 0x80 in byte 47 sets the time-out's sign bit. A change of the header layout
	// must be followed here.
	const Case cases[] = {
		{"bad magic", [](std::vector<uint8>& b) { b[0] = 'X'; }},
		{"unknown version", [](std::vector<uint8>& b) { b[4] = 3; }},
		{"the version before pieces", [](std::vector<uint8>& b) { b[4] = 1; }},
		{"unknown kind", [](std::vector<uint8>& b) { b[6] = 99; }},
		{"kind zero", [](std::vector<uint8>& b) { b[6] = 0; }},
		{"unknown flags", [](std::vector<uint8>& b) { b[7] = 2; }},
		{"more pieces on an ack",
			[](std::vector<uint8>& b) {
				b[6] = static_cast<uint8>(frame_kind::ack);
				// The length goes to zero first, because an ack with a payload is rejected on its
				// own account; that leaves the flag as the only fault.
				memset(b.data() + 8, 0, 4);
				b[7] = kFrameMorePieces;
			}},
		{"over the size limit",
			[](std::vector<uint8>& b) {
				// One byte past the limit, so the case fails if the bound is moved up by even one.
				uint32 length = kMaxFramePayload + 1;
				memcpy(b.data() + 8, &length, 4);
			}},
		{"empty message", [](std::vector<uint8>& b) { memset(b.data() + 8, 0, 4); }},
		{"negative port", [](std::vector<uint8>& b) { memset(b.data() + 24, 0xff, 4); }},
		{"negative time-out", [](std::vector<uint8>& b) { b[47] = 0x80; }},
		{"ack with payload",
			[](std::vector<uint8>& b) { b[6] = static_cast<uint8>(frame_kind::ack); }},
		{"hello without team",
			[](std::vector<uint8>& b) {
				b[6] = static_cast<uint8>(frame_kind::hello);
				// Clears the length of 10 from the base header, so that the zero team is what the
				// decoder has left to object to.
				memset(b.data() + 8, 0, 4);
				memset(b.data() + 20, 0, 4);
			}},
		{"refusal without reason",
			[](std::vector<uint8>& b) {
				b[6] = static_cast<uint8>(frame_kind::refuse);
				// The status is still 0 from message_header, and that is the missing reason; the
				// length is cleared so that it cannot be the cause instead.
				memset(b.data() + 8, 0, 4);
			}},
	};
	for (const Case& test : cases) {
		// Encoded anew for every case, so damages do not pile up.
		std::vector<uint8> bytes = encode(message_header(10));
		test.damage(bytes);
		frame_header decoded;
		EXPECT_EQ(decode_frame_header(bytes.data(), &decoded), B_BAD_DATA) << test.what;
	}
}

TEST(FrameTest, ReaderCutsAStreamSplitAnywhere)
{
	std::vector<uint8> stream;
	// A short payload, one far larger than most of the chunks below, and a single byte, so frame
	// ends fall at many different places in a chunk.
	std::vector<std::string> payloads = {"first", std::string(70000, 'x'), "3"};
	for (size_t i = 0; i < payloads.size(); i++) {
		frame_header header = message_header(static_cast<uint32>(payloads[i].size()));
		header.sequence = static_cast<uint32>(i + 1);
		std::vector<uint8> bytes = encode(header, payloads[i]);
		stream.insert(stream.end(), bytes.begin(), bytes.end());
	}
	frame_header ack;
	ack.kind = frame_kind::ack;
	ack.sequence = 9;
	// A status that equals the reader's own "no frame yet" result: it must come out as header data
	// and not be mixed up with what Next returns.
	ack.status = B_WOULD_BLOCK;
	std::vector<uint8> ackBytes = encode(ack);
	stream.insert(stream.end(), ackBytes.begin(), ackBytes.end());

	// Chunks of 1 and 7 bytes split the headers themselves, while the last size delivers the whole
	// stream in one Append.
	for (size_t chunk : {size_t(1), size_t(7), size_t(48), size_t(4096), stream.size()}) {
		FrameReader reader;
		std::vector<std::string> seen;
		std::vector<status_t> statuses;
		for (size_t at = 0; at < stream.size(); at += chunk) {
			reader.Append(stream.data() + at, std::min(chunk, stream.size() - at));
			frame_header header;
			const uint8* payload;
			// One Append may complete several frames, so Next is called until it has no more. The
			// payload is copied out before the reader is used again, so the checks do not rest on
			// how long its pointer stays good.
			while (reader.Next(&header, &payload) == B_OK) {
				seen.emplace_back(reinterpret_cast<const char*>(payload), header.length);
				statuses.push_back(header.status);
			}
		}
		// Three messages and the ack, whose payload is an empty string. Stopping here on a wrong
		// count keeps the indexing below in range.
		ASSERT_EQ(seen.size(), 4u) << "chunk " << chunk;
		EXPECT_EQ(seen[0], payloads[0]);
		EXPECT_EQ(seen[1], payloads[1]);
		EXPECT_EQ(seen[2], payloads[2]);
		EXPECT_EQ(statuses[3], B_WOULD_BLOCK);
		EXPECT_FALSE(reader.HasPartialFrame());
	}
}

TEST(FrameTest, ReaderReportsHalfFramesAndGarbage)
{
	std::vector<uint8> bytes = encode(message_header(10), "0123456789");
	FrameReader reader;
	// One byte short of a whole frame: the reader has to wait and say that it holds a part, not
	// report an error.
	reader.Append(bytes.data(), bytes.size() - 1);
	frame_header header;
	const uint8* payload;
	EXPECT_EQ(reader.Next(&header, &payload), B_WOULD_BLOCK);
	EXPECT_TRUE(reader.HasPartialFrame());

	FrameReader garbage;
	// Exactly one header's worth of bytes, enough for the reader to judge the header and refuse it
	// without waiting for more.
	std::vector<uint8> noise(kFrameHeaderSize, 0xAB);
	garbage.Append(noise.data(), noise.size());
	EXPECT_EQ(garbage.Next(&header, &payload), B_BAD_DATA);
}

namespace {

// `payload` as pieces of `piece` bytes, all but the last flagged.
std::vector<uint8> pieces(frame_header header, const std::string& payload, size_t piece)
{
	// Sequence and target stay the same in every piece; only length and flags are rewritten, on
	// the by-value copy of the header. With 3000 bytes in pieces of 1000, the pieces at 0 and 1000
	// are flagged, and at 2000 the sum 2000 + 1000 is no longer below 3000, so the last is not. An
	// empty payload gives no frame, and `piece` must not be 0.
	std::vector<uint8> stream;
	for (size_t at = 0; at < payload.size(); at += piece) {
		std::string part = payload.substr(at, piece);
		header.length = static_cast<uint32>(part.size());
		header.flags = at + part.size() < payload.size() ? kFrameMorePieces : 0;
		std::vector<uint8> bytes = encode(header, part);
		stream.insert(stream.end(), bytes.begin(), bytes.end());
	}
	return stream;
}

std::vector<uint8> ack_bytes(uint32 sequence)
{
	frame_header ack;
	ack.kind = frame_kind::ack;
	ack.sequence = sequence;
	return encode(ack);
}

} // namespace

TEST(FrameTest, PiecesOfAMessageComeOutWholeWithAcksBetweenThem)
{
	// Counting numbers make a lost, doubled or swapped piece visible. The text is 13890 bytes
	// long, so it is cut into 13 pieces of 1000 and one of 890.
	std::string payload;
	for (int i = 0; i < 3000; i++)
		payload += std::to_string(i) + ",";
	std::vector<uint8> message = pieces(message_header(0), payload, 1000);
	// An ack of the other direction between the second and third piece.
	size_t second = 2 * (kFrameHeaderSize + 1000);
	// `second` is the offset just past two pieces with their headers, so the ack goes in on a
	// frame boundary and not inside a piece.
	std::vector<uint8> stream(message.begin(), message.begin() + second);
	std::vector<uint8> ack = ack_bytes(5);
	stream.insert(stream.end(), ack.begin(), ack.end());
	stream.insert(stream.end(), message.begin() + second, message.end());

	for (size_t chunk : {size_t(1), size_t(1000), stream.size()}) {
		FrameReader reader;
		std::vector<frame_header> seen;
		std::string whole;
		for (size_t at = 0; at < stream.size(); at += chunk) {
			ASSERT_EQ(reader.Append(stream.data() + at, std::min(chunk, stream.size() - at)), B_OK);
			frame_header header;
			const uint8* bytes;
			while (reader.Next(&header, &bytes) == B_OK) {
				seen.push_back(header);
				if (header.kind == frame_kind::message)
					whole.assign(reinterpret_cast<const char*>(bytes), header.length);
			}
		}
		ASSERT_EQ(seen.size(), 2u) << "chunk " << chunk;
		// The ack comes out first although two pieces were ahead of it: the message is handed over
		// only once its last piece is in.
		EXPECT_EQ(seen[0].kind, frame_kind::ack);
		EXPECT_EQ(seen[1].kind, frame_kind::message);
		EXPECT_EQ(seen[1].sequence, 77u);
		// The header handed out describes the message put together, not its last piece: no flag,
		// and the length of the whole.
		EXPECT_EQ(seen[1].flags, 0);
		EXPECT_EQ(seen[1].length, payload.size());
		EXPECT_EQ(whole, payload);
		EXPECT_FALSE(reader.HasPartialMessage());
	}
}

TEST(FrameTest, APieceIsReadWhereItsMessageIsPutTogether)
{
	// Pieces whose ends fall inside a read, filled the way a socket fills
	// the room it is given.
	const size_t piece = 100000;
	std::string payload;
	for (int i = 0; payload.size() < 3 * piece; i++)
		payload += std::to_string(i) + ";";
	// Cut to exactly 300000 bytes, which makes three full pieces.
	payload.resize(3 * piece);
	std::vector<uint8> stream = pieces(message_header(0), payload, piece);

	FrameReader reader;
	const uint8* lastRoomEnd = nullptr;
	frame_header header;
	const uint8* whole = nullptr;
	for (size_t at = 0; at < stream.size();) {
		uint8* space;
		size_t available;
		ASSERT_EQ(reader.Space(4096, &space, &available), B_OK);
		// Takes no more than the room offered, and at most 4096 bytes, so reads stop inside pieces
		// and now and then inside a header.
		size_t count = std::min({available, size_t(4096), stream.size() - at});
		memcpy(space, stream.data() + at, count);
		reader.Commit(count);
		lastRoomEnd = space + count;
		at += count;
		const uint8* bytes;
		if (reader.Next(&header, &bytes) == B_OK) {
			// The message may appear only when the last byte of the stream has been committed. No
			// call to the reader follows, so `whole` and `lastRoomEnd` can still be compared after
			// the loop.
			ASSERT_EQ(at, stream.size());
			whole = bytes;
		}
	}
	ASSERT_NE(whole, nullptr);
	ASSERT_EQ(header.length, payload.size());
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole), header.length), payload);
	// The last piece's bytes went where the message is (which may move as
	// it grows), not through the frame buffer: the last room handed out
	// ends where the message ends.
	EXPECT_EQ(lastRoomEnd, whole + header.length);
}

// Puts one foreign frame behind the first of three pieces. The reader must refuse the stream
// there, since it could no longer tell which message the later pieces belong to.
TEST(FrameTest, PiecesThatDoNotBelongTogetherSpoilTheStream)
{
	const std::string payload(3000, 'p');
	struct Case {
		const char* what;
		std::vector<uint8> (*between)();
	};
	const Case cases[] = {
		{"another message",
			[] {
				frame_header other = message_header(4);
				other.sequence = 78;
				return encode(other, "zzzz");
			}},
		{"a piece of another sequence",
			[] {
				frame_header other = message_header(4);
				other.sequence = 78;
				other.flags = kFrameMorePieces;
				return encode(other, "zzzz");
			}},
		{"a piece for another target",
			[] {
				frame_header other = message_header(4);
				// The sequence stays 77 and only the port differs, so comparing sequences alone
				// would let this piece through.
				other.target.port = 6;
				return encode(other, "zzzz");
			}},
		{"a query",
			[] {
				frame_header query = message_header(0);
				query.kind = frame_kind::query;
				return encode(query);
			}},
	};
	for (const Case& test : cases) {
		std::vector<uint8> stream = pieces(message_header(0), payload, 1000);
		std::vector<uint8> wrong = test.between();
		// The offset is one header plus 1000 bytes, the end of the first piece, so the message is
		// open when the wrong frame arrives.
		stream.insert(stream.begin() + kFrameHeaderSize + 1000, wrong.begin(), wrong.end());
		for (size_t chunk : {size_t(700), stream.size()}) {
			FrameReader reader;
			status_t status = B_WOULD_BLOCK;
			// Ends at the first result other than "wait for more". A message that came out by
			// mistake would stop the loop with B_OK and fail the check below.
			for (size_t at = 0; at < stream.size() && status == B_WOULD_BLOCK; at += chunk) {
				ASSERT_EQ(reader.Append(stream.data() + at, std::min(chunk, stream.size() - at)),
					B_OK);
				frame_header header;
				const uint8* bytes;
				status = reader.Next(&header, &bytes);
			}
			EXPECT_EQ(status, B_BAD_DATA) << test.what << ", chunk " << chunk;
		}
	}
}

TEST(FrameTest, AMessageLargerThanTheLimitIsRefusedAtTheFirstPieceTooMany)
{
	// Headers only: each claims a full frame, and what is held is charged
	// as it arrives, so only the bytes actually fed count.
	FrameReader reader;
	frame_header header = message_header(0);
	size_t fed = 0;
	status_t status = B_WOULD_BLOCK;
	const std::string block(1 << 20, 'b');
	// The bound lets the loop run one round past the expected refusal, so a reader that never
	// refuses ends the test with a failure instead of filling memory.
	while (status == B_WOULD_BLOCK && fed <= kMaxMessageSize + kMaxFramePayload) {
		header.length = kMaxFramePayload;
		header.flags = kFrameMorePieces;
		std::vector<uint8> head = encode(header);
		ASSERT_EQ(reader.Append(head.data(), head.size()), B_OK);
		// The blocks of 1 MiB must add up to exactly one frame payload, or the next header would
		// be read as payload. Append takes even the piece that is too many; the verdict comes from
		// Next.
		for (size_t at = 0; at < kMaxFramePayload; at += block.size())
			ASSERT_EQ(reader.Append(block.data(), block.size()), B_OK);
		fed += kMaxFramePayload;
		frame_header out;
		const uint8* bytes;
		status = reader.Next(&out, &bytes);
	}
	EXPECT_EQ(status, B_BAD_DATA);
	// Pieces that add up to exactly kMaxMessageSize were still accepted, and the refusal came with
	// the one after them.
	EXPECT_EQ(fed, kMaxMessageSize + kMaxFramePayload);
}

TEST(FrameTest, BuffersGrowWithTheBytesThatCameNotWithWhatWasAnnounced)
{
	// The count covers the buffers of all readers in the process, so the test works with the
	// difference from this value. The inner scope destroys its readers before the count is
	// compared again at the end.
	size_t before = frame_buffer_bytes();
	{
		FrameReader reader;
		std::vector<uint8> head = encode(message_header(kMaxFramePayload));
		ASSERT_EQ(reader.Append(head.data(), head.size()), B_OK);
		std::string some(100000, 's');
		ASSERT_EQ(reader.Append(some.data(), some.size()), B_OK);
		frame_header header;
		const uint8* bytes;
		EXPECT_EQ(reader.Next(&header, &bytes), B_WOULD_BLOCK);
		// Room for what came and as much again at most, never the 64 MiB
		// announced.
		EXPECT_LE(reader.BufferedBytes(), 2 * (some.size() + kFrameHeaderSize) + 64 * 1024);
		EXPECT_EQ(frame_buffer_bytes() - before, reader.BufferedBytes());

		// The buffers of all readers together stop at the limit.
		std::vector<FrameReader> many(kFrameBufferLimit / kMaxFramePayload + 1);
		// One reader more than could be filled completely within the limit, so an Append has to
		// fail before the last one is full. Next is not called on them, so what they took stays
		// buffered.
		status_t status = B_OK;
		for (FrameReader& other : many) {
			ASSERT_EQ(other.Append(head.data(), head.size()), B_OK);
			for (size_t at = 0; at < kMaxFramePayload && status == B_OK; at += some.size())
				status = other.Append(some.data(), std::min(some.size(), kMaxFramePayload - at));
			if (status != B_OK)
				break;
		}
		// The Append that would pass the limit fails, and the total stays within it while all the
		// readers are still alive.
		EXPECT_EQ(status, B_NO_MEMORY);
		EXPECT_LE(frame_buffer_bytes(), kFrameBufferLimit);
	}
	EXPECT_EQ(frame_buffer_bytes(), before);
}

// A message gathered from where its values lie (a borrowed field among
// owned ones), cut into pieces of every size and written in bursts of every
// size, as a socket may take them: the reader puts together exactly the
// flattened message, with the acks queued before a piece between them.
TEST(FrameTest, GatheredPiecesCutAnywhereArriveAsTheFlattenedMessage)
{
	// Holds the flattened records the message borrows, so it must outlive the message and stay
	// unchanged while pieces are written from it.
	std::deque<std::string> kept;
	for (int i = 0; i < 40; i++) {
		BMessage record('rcrd');
		record.AddInt32("index", i);
		std::string bytes;
		ASSERT_EQ(record.Flatten(&bytes), B_OK);
		kept.push_back(std::move(bytes));
	}
	BMessage message(B_REPLY);
	message.AddInt32("error", B_OK);
	ASSERT_EQ(MessagePrivate(&message).AddBorrowedMessages("result", kept), B_OK);
	message.AddString("tail", std::string(300, 't').c_str());
	// The ordinary flattened form is the yardstick: the gathered spans must give the same bytes in
	// the same order.
	std::string expected;
	ASSERT_EQ(message.Flatten(&expected), B_OK);
	GatheredMessage gathered;
	ASSERT_EQ(gathered.SetTo(message), B_OK);

	frame_header ack;
	ack.kind = frame_kind::ack;
	ack.sequence = 5;
	std::vector<uint8> ackBytes = encode(ack);
	const std::string acks(reinterpret_cast<const char*>(ackBytes.data()), ackBytes.size());

	struct Cut {
		size_t piece;
		size_t burst;
		int vectors;
	};
	// The cuts run from one piece taken whole to single-byte pieces through a single vector. In
	// between, bursts of 13 bytes or 1 byte stop inside headers, where the writer has to resume
	// correctly.
	for (Cut cut : {Cut{expected.size(), SIZE_MAX, 1024}, Cut{1000, 4096, 1024}, Cut{7, 13, 3},
			 Cut{1, 1, 1}, Cut{100, 1, 1024}}) {
		SCOPED_TRACE(testing::Message() << "pieces of " << cut.piece << ", bursts of " << cut.burst
										<< ", " << cut.vectors << " vectors");
		MessageFrames frames(message_header(0), gathered.Spans(), cut.piece);
		std::string stream;
		size_t pieces = 0;
		// Acks go before the second, fifth, eighth piece and so on. The call that ends the loop
		// may be offered acks too, but with no piece left it writes nothing.
		while (frames.NextPiece(pieces % 3 == 1 ? std::string_view(acks) : std::string_view())) {
			pieces++;
			std::vector<iovec> vectors(static_cast<size_t>(cut.vectors));
			for (;;) {
				// Fill is asked again after every burst and describes what is left of the current
				// piece; 0 means that it is all out.
				int count = frames.Fill(vectors.data(), cut.vectors);
				if (count == 0)
					break;
				size_t taken = 0;
				for (int i = 0; i < count && taken < cut.burst; i++) {
					// A burst may end in the middle of a vector, like a short write on a socket.
					// Advance is told the bytes really taken, so the next Fill goes on from there.
					size_t take = std::min(vectors[i].iov_len, cut.burst - taken);
					stream.append(static_cast<const char*>(vectors[i].iov_base), take);
					taken += take;
				}
				frames.Advance(taken);
			}
		}
		// The size divided by the piece size, rounded up: 2500 bytes in pieces of 1000 would give
		// 3499 / 1000 = 3.
		EXPECT_EQ(pieces, (expected.size() + cut.piece - 1) / cut.piece);

		FrameReader reader;
		ASSERT_EQ(reader.Append(stream.data(), stream.size()), B_OK);
		frame_header header;
		const uint8* payload;
		size_t acksSeen = 0;
		status_t status;
		// Skips the acks and stops at the message, which comes after all of them because no ack
		// was queued behind the last piece.
		while ((status = reader.Next(&header, &payload)) == B_OK && header.kind == frame_kind::ack)
			acksSeen++;
		ASSERT_EQ(status, B_OK);
		// Counts the pieces whose zero-based index leaves 1 when divided by 3: one piece gives 2 /
		// 3 = 0 acks, two give 1, five give 2.
		EXPECT_EQ(acksSeen, (pieces + 1) / 3);
		EXPECT_EQ(header.kind, frame_kind::message);
		EXPECT_EQ(header.sequence, 77u);
		ASSERT_EQ(header.length, expected.size());
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload), header.length), expected);
		// The reader counts frames as they were on the wire, so every piece counts although a
		// single message came out.
		EXPECT_EQ(reader.FramesTaken(), pieces + acksSeen);
		EXPECT_EQ(reader.Next(&header, &payload), B_WOULD_BLOCK);
	}
}
