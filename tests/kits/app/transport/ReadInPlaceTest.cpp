// Messages read in place: a message that keeps the frame reader's buffer
// equals the message that was sent, however its bytes arrived, stays valid
// once the reader has moved on, and its shared bytes change for nobody but
// the message that changes them.

#include <private/app/Frame.h>
#include <private/app/MessagePrivate.h>

#include <app/Message.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace BPrivate;

namespace {

std::string flatten(const BMessage& message)
{
	std::string bytes;
	EXPECT_EQ(message.Flatten(&bytes), B_OK);
	return bytes;
}

// The frames that carry `payload` as one message: one frame, or pieces of
// `piece` bytes (0: one frame).
std::vector<uint8> frames(const std::string& payload, size_t piece)
{
	frame_header header;
	header.kind = frame_kind::message;
	header.sequence = 9;
	header.target = {1234, 5, -2, 42};
	if (piece == 0)
		piece = payload.size();
	std::vector<uint8> stream;
	for (size_t at = 0; at < payload.size(); at += piece) {
		size_t length = std::min(piece, payload.size() - at);
		header.length = static_cast<uint32>(length);
		header.flags = at + length < payload.size() ? kFrameMorePieces : 0;
		uint8 encoded[kFrameHeaderSize];
		encode_frame_header(header, encoded);
		stream.insert(stream.end(), encoded, encoded + kFrameHeaderSize);
		stream.insert(stream.end(), payload.begin() + static_cast<ptrdiff_t>(at),
			payload.begin() + static_cast<ptrdiff_t>(at + length));
	}
	return stream;
}

BMessage song(int32 i)
{
	BMessage archive('song');
	archive.AddString("artist", ("An artist of some length " + std::to_string(i)).c_str());
	archive.AddString("title", ("A title that needs room " + std::to_string(i)).c_str());
	archive.AddInt32("date", 1000 + i);
	archive.AddString("class", "attrib_log_item");
	return archive;
}

BMessage history(int32 songs)
{
	BMessage reply(B_REPLY);
	for (int32 i = 0; i < songs; i++) {
		BMessage archive = song(i);
		reply.AddMessage("result", &archive);
	}
	reply.AddInt32("error", B_OK);
	return reply;
}

struct received {
	BMessage message;
	bool inPlace = false;
};

// Feeds `stream` and then `after` (more frames of the same stream) to one
// reader in chunks of `chunk` bytes and builds the message of the first
// message frame as a channel does; the reader is gone when this returns.
received receive(const std::vector<uint8>& stream, const std::vector<uint8>& after, size_t chunk)
{
	std::vector<uint8> all = stream;
	all.insert(all.end(), after.begin(), after.end());
	received result;
	bool got = false;
	FrameReader reader;
	for (size_t at = 0; at < all.size(); at += chunk) {
		EXPECT_EQ(reader.Append(all.data() + at, std::min(chunk, all.size() - at)), B_OK);
		frame_header header;
		const uint8* payload;
		while (reader.Next(&header, &payload) == B_OK) {
			if (got || header.kind != frame_kind::message)
				continue;
			got = true;
			std::shared_ptr<const uint8> taken = reader.TakePayload();
			result.inPlace = taken != nullptr;
			status_t status = taken != nullptr
				? MessagePrivate(&result.message).UnflattenShared(taken, header.length)
				: result.message.Unflatten(payload, header.length);
			EXPECT_EQ(status, B_OK);
		}
	}
	EXPECT_TRUE(got);
	return result;
}

} // namespace

TEST(ReadInPlaceTest, TheMessageReceivedIsTheMessageSent)
{
	BMessage small('smal');
	small.AddInt32("count", 3);
	small.AddString("name", "three");
	BMessage large('larg');
	large.AddString("text", std::string(300 * 1024, 'q').c_str());
	large.AddInt64("size", 300 * 1024);
	BMessage nested = history(3000);
	BMessage deeper('deep');
	deeper.AddMessage("history", &nested);
	deeper.AddMessage("history", &small);

	struct Case {
		const char* name;
		const BMessage* message;
		size_t piece;
		bool inPlace;
	} cases[] = {
		{"small", &small, 0, false},
		{"large, one frame", &large, 0, true},
		{"large, in pieces", &large, 70000, true},
		{"nested, one frame", &nested, 0, true},
		{"nested, in pieces", &nested, 100000, true},
		{"nested twice, in pieces", &deeper, 64 * 1024, true},
	};
	// Another large message follows in the same stream, so the reader
	// fills fresh room while the first one is still in use.
	std::vector<uint8> after = frames(flatten(large), 0);
	for (const Case& one : cases) {
		std::string sent = flatten(*one.message);
		for (size_t chunk : {size_t(4096), size_t(1) << 20}) {
			SCOPED_TRACE(std::string(one.name) + ", chunks of " + std::to_string(chunk));
			received got = receive(frames(sent, one.piece), after, chunk);
			EXPECT_EQ(got.inPlace, one.inPlace);
			EXPECT_TRUE(got.message.HasSameData(*one.message));
			EXPECT_EQ(flatten(got.message), sent);
		}
	}
}

TEST(ReadInPlaceTest, MessagesFoundInAMessageReadInPlaceOutliveIt)
{
	BMessage sent = history(2000);
	std::vector<BMessage> found(2000);
	{
		received got = receive(frames(flatten(sent), 0), {}, 8192);
		ASSERT_TRUE(got.inPlace);
		// One message reused for every archive, as the song history reads
		// them, and a message of its own for each.
		BMessage reused;
		for (int32 i = 0; i < 2000; i++) {
			ASSERT_EQ(got.message.FindMessage("result", i, &reused), B_OK);
			ASSERT_STREQ(reused.GetString("title"), song(i).GetString("title"));
			ASSERT_EQ(got.message.FindMessage("result", i, &found[i]), B_OK);
		}
	}
	for (int32 i = 0; i < 2000; i++) {
		ASSERT_TRUE(found[i].HasSameData(song(i))) << i;
		EXPECT_EQ(found[i].GetInt32("date", 0), 1000 + i);
	}
}

TEST(ReadInPlaceTest, AChangeReachesOnlyTheMessageThatMakesIt)
{
	BMessage sent = history(1000);
	std::string bytes = flatten(sent);
	received got = receive(frames(bytes, 0), {}, bytes.size());
	ASSERT_TRUE(got.inPlace);
	BMessage copy(got.message);
	BMessage archive;
	ASSERT_EQ(got.message.FindMessage("result", 7, &archive), B_OK);

	struct Change {
		const char* name;
		std::function<void()> make;
	} changes[] = {
		{"a value replaced in a copy", [&] { copy.ReplaceInt32("error", 5); }},
		{"a value added to a copy", [&] { copy.AddInt32("error", 6); }},
		{"a value removed from a copy", [&] { copy.RemoveData("result", 0); }},
		{"a found message's string replaced",
			[&] { archive.ReplaceString("title", "something else entirely"); }},
		{"a found message's value added", [&] { archive.AddInt32("date", 3); }},
	};
	for (const Change& change : changes) {
		SCOPED_TRACE(change.name);
		change.make();
		EXPECT_EQ(flatten(got.message), bytes);
	}
	EXPECT_TRUE(got.message.HasSameData(sent));
	EXPECT_STREQ(archive.GetString("title"), "something else entirely");
	EXPECT_EQ(copy.GetInt32("error", 0), 5);
}

TEST(ReadInPlaceTest, AValueTakenFromSharedBytesSurvivesTheirCopyIntoTheField)
{
	BMessage sent('one1');
	std::string text(200 * 1024, 'z');
	sent.AddString("text", text.c_str());
	std::string bytes = flatten(sent);
	struct Use {
		const char* name;
		std::function<status_t(BMessage&, const void*, ssize_t)> use;
		int32 index;
	} uses[] = {
		{"added",
			[](BMessage& message, const void* value, ssize_t size) {
				return message.AddData("text", B_STRING_TYPE, value, size);
			},
			1},
		{"replaced",
			[](BMessage& message, const void* value, ssize_t size) {
				return message.ReplaceData("text", B_STRING_TYPE, 0, value, size);
			},
			0},
	};
	for (const Use& one : uses) {
		SCOPED_TRACE(one.name);
		// No other message holds the received buffer, and the value handed
		// in lies inside the bytes the field is about to copy.
		received got = receive(frames(bytes, 0), {}, bytes.size());
		ASSERT_TRUE(got.inPlace);
		const void* value;
		ssize_t size;
		ASSERT_EQ(got.message.FindData("text", B_STRING_TYPE, &value, &size), B_OK);
		ASSERT_EQ(one.use(got.message, value, size), B_OK);
		const char* stored;
		ASSERT_EQ(got.message.FindString("text", one.index, &stored), B_OK);
		EXPECT_EQ(stored, text);
	}
}
