// A message's flattened form as spans, and fields that borrow their values:
// the spans are exactly Flatten's bytes, and a borrowed field reads, copies
// and changes as an owned one does.

#include <app/Message.h>
#include <private/app/GatheredMessage.h>
#include <private/app/MessagePrivate.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

using BPrivate::GatheredMessage;
using BPrivate::MessagePrivate;
using BPrivate::span_list;

namespace {

// Compares a GatheredMessage's spans, and messages whose fields borrow their values, with what
// BMessage::Flatten writes and with messages that own their values. The helpers make flattened
// records, build the same reply from them by borrowing or by owning, and read the records back by
// index. A borrowing message points into the deque it was built from, so that deque must stay
// unchanged for as long as the message is used. The later tests overwrite the deque on purpose to
// show which operations took bytes of their own.
std::string flattened(const BMessage& message)
{
	std::string bytes;
	EXPECT_EQ(message.Flatten(&bytes), B_OK);
	return bytes;
}

// Appends the spans in order to get the bytes a reader would see. Along the way it checks two
// rules: no span is empty, and the sizes add up to the total the list states.
std::string joined(span_list spans)
{
	std::string bytes;
	size_t size = 0;
	for (size_t i = 0; i < spans.count; i++) {
		EXPECT_GT(spans.spans[i].size, 0u) << "span " << i << " is empty";
		bytes.append(reinterpret_cast<const char*>(spans.spans[i].data), spans.spans[i].size);
		size += spans.spans[i].size;
	}
	EXPECT_EQ(size, spans.size);
	return bytes;
}

// Flattened records as the logger keeps them, each told apart by its index.
std::deque<std::string> records(int count, size_t padding = 0)
{
	std::deque<std::string> kept;
	for (int i = 0; i < count; i++) {
		BMessage record('rcrd');
		record.AddInt32("index", i);
		// The title grows with the number of digits, "song 9" having 6 characters and "song 10" 7,
		// so records differ in size and a wrong offset shows.
		record.AddString("title",
			("song " + std::to_string(i) + std::string(padding, 'x')).c_str());
		std::string bytes;
		EXPECT_EQ(record.Flatten(&bytes), B_OK);
		kept.push_back(std::move(bytes));
	}
	return kept;
}

// The values stay in kept, which must outlive the message. Returning the message must not copy it,
// because a copy takes bytes of its own and the span addresses would no longer be those of kept.
BMessage borrowing(const std::deque<std::string>& kept)
{
	BMessage message(B_REPLY);
	message.AddInt32("error", B_OK);
	EXPECT_EQ(MessagePrivate(&message).AddBorrowedMessages("result", kept), B_OK);
	return message;
}

// Built in the same field order as borrowing, so that both flatten to the same bytes. The values
// are copied, so kept may be a temporary.
BMessage owning(const std::deque<std::string>& kept)
{
	BMessage message(B_REPLY);
	message.AddInt32("error", B_OK);
	EXPECT_EQ(MessagePrivate(&message).AddFlattenedMessages("result", kept), B_OK);
	return message;
}

// Expects the records 0 to count - 1 in order and nothing after them. An ASSERT here leaves only
// this function; the calling test goes on.
void expect_records(const BMessage& message, int count, const char* what)
{
	for (int i = 0; i < count; i++) {
		BMessage record;
		ASSERT_EQ(message.FindMessage("result", i, &record), B_OK) << what << ", record " << i;
		EXPECT_EQ(record.GetInt32("index", -1), i) << what;
	}
	EXPECT_FALSE(message.HasMessage("result", count)) << what;
}

} // namespace

// One GatheredMessage is set from each message in turn, larger and smaller
// ones mixed, so buffers kept from the one before must not show.
TEST(GatheredMessage, SpansAreExactlyTheFlattenedBytes)
{
	const std::deque<std::string> kept = records(500);
	const std::string large(3 * 1024 * 1024 + 7, 'L');
	struct Case {
		const char* what;
		// Builds the message anew on each call, so both rounds start from a fresh one.
		std::function<BMessage()> make;
	};
	const std::vector<Case> cases = {
		{"empty", [] { return BMessage(); }},
		{"delivery state",
			[] {
				BMessage message('stat');
				MessagePrivate access(&message);
				access.SetFlags(MessagePrivate::kWasDelivered | MessagePrivate::kReplyRequired);
				access.SetReturnAddress({42, 7, -2, 0x1122334455667788ull});
				message.AddInt8("one", 1);
				return message;
			}},
		{"fixed and variable fields",
			[] {
				BMessage message('flds');
				for (int32 i = 0; i < 3; i++)
					message.AddInt32("numbers", i * 1000);
				message.AddString("strings", "first");
				message.AddString("strings", "");
				// A value of no bytes must not become a span, as joined refuses empty ones. The
				// last argument, false, marks the field as variable in size, which values of 0 and
				// 3 bytes need.
				message.AddData("raw", B_RAW_TYPE, "", 0, false);
				message.AddData("raw", B_RAW_TYPE, "abc", 3, false);
				message.AddDouble("double", 2.5);
				return message;
			}},
		{"nested messages",
			[] {
				BMessage inner('innr');
				inner.AddString("deep", "value");
				BMessage middle('midl');
				middle.AddMessage("inner", &inner);
				BMessage message('nest');
				message.AddMessage("middle", &middle);
				// Puts a second value into the same field, smaller and nested less deeply than the
				// first.
				message.AddMessage("middle", &inner);
				return message;
			}},
		{"many fields",
			[] {
				BMessage message('many');
				for (int i = 0; i < 40; i++)
					message.AddInt32(("field" + std::to_string(i)).c_str(), i);
				return message;
			}},
		{"a large value",
			[&large] {
				BMessage message('larg');
				message.AddString("document", large.c_str());
				message.AddInt32("after", 1);
				return message;
			}},
		{"borrowed values between owned fields",
			[&kept] {
				// borrowing has already added "error", so the borrowed field has an owned one on
				// each side.
				BMessage message = borrowing(kept);
				message.AddString("after", "tail");
				return message;
			}},
	};
	GatheredMessage gathered;
	// The second round sets the empty message right after the one with 500 borrowed records, the
	// step most likely to show leftovers.
	for (int round = 0; round < 2; round++) {
		for (const Case& test : cases) {
			BMessage message = test.make();
			ASSERT_EQ(gathered.SetTo(message), B_OK) << test.what;
			EXPECT_EQ(gathered.Size(), static_cast<size_t>(message.FlattenedSize())) << test.what;
			EXPECT_EQ(joined(gathered.Spans()), flattened(message)) << test.what;
		}
	}

	// The mask leaves out delivery flags as Flatten's callers ask.
	BMessage owed = cases[1].make();
	// The message is the "delivery state" row, picked by position, so moving that row breaks this
	// check. It has two flags set; the mask clears kReplyRequired, and only kWasDelivered may be
	// read back.
	ASSERT_EQ(gathered.SetTo(owed, ~uint32(MessagePrivate::kReplyRequired)), B_OK);
	BMessage read;
	std::string bytes = joined(gathered.Spans());
	ASSERT_EQ(read.Unflatten(bytes.data(), bytes.size()), B_OK);
	EXPECT_EQ(MessagePrivate(&read).Flags(), uint32(MessagePrivate::kWasDelivered));

	// A borrowed field's values are not copied: one span for each, where
	// the keeper has it.
	BMessage lent = borrowing(kept);
	ASSERT_EQ(gathered.SetTo(lent), B_OK);
	span_list spans = gathered.Spans();
	size_t found = 0;
	for (size_t i = 0; i < spans.count; i++) {
		for (const std::string& record : kept) {
			// Compares addresses: a span counts only if it starts where the keeper's string does.
			// Copied values would have equal bytes but not be found.
			if (spans.spans[i].data == reinterpret_cast<const uint8*>(record.data()))
				found++;
		}
	}
	EXPECT_EQ(found, kept.size());
	gathered.Clear(0);
	EXPECT_EQ(gathered.Spans().count, 0u);
}

TEST(BorrowedField, ReadsFlattensAndComparesAsTheOwnedField)
{
	const std::deque<std::string> kept = records(64);
	BMessage lent = borrowing(kept);
	BMessage own = owning(kept);
	expect_records(lent, 64, "borrowed");
	EXPECT_EQ(flattened(lent), flattened(own));
	// Asked both ways round, so that each kind of field is once the one that compares and once the
	// one compared with.
	EXPECT_TRUE(lent.HasSameData(own));
	EXPECT_TRUE(own.HasSameData(lent));
	BMessage read;
	std::string bytes = flattened(lent);
	ASSERT_EQ(read.Unflatten(bytes.data(), bytes.size()), B_OK);
	EXPECT_TRUE(read.HasSameData(own));
}

// Whatever may outlive the keeper's bytes, or changes the field, takes
// bytes of its own first: the keeper's are overwritten afterwards, and what
// was made before still reads as the records.
TEST(BorrowedField, CopiesAndChangesTakeTheirOwnBytes)
{
	// Each act leaves its result in the second argument. Where it moves the message there, the
	// move itself need not copy anything, so the change made before it must already have given the
	// field its own bytes.
	struct Case {
		const char* what;
		int expected;
		std::function<void(BMessage& lent, BMessage* kept)> act;
	};
	const std::vector<Case> cases = {
		{"copy", 64, [](BMessage& lent, BMessage* out) { *out = BMessage(lent); }},
		{"assignment", 64, [](BMessage& lent, BMessage* out) { *out = lent; }},
		{"another value added", 65,
			[](BMessage& lent, BMessage* out) {
				BMessage extra('rcrd');
				// Carries on the numbering 0 to 63, so expect_records can check all 65 values in
				// one run.
				extra.AddInt32("index", 64);
				ASSERT_EQ(lent.AddMessage("result", &extra), B_OK);
				*out = std::move(lent);
			}},
		{"the last value removed", 63,
			[](BMessage& lent, BMessage* out) {
				ASSERT_EQ(lent.RemoveData("result", 63), B_OK);
				*out = std::move(lent);
			}},
		{"the last value replaced", 64,
			[](BMessage& lent, BMessage* out) {
				BMessage replacement('rcrd');
				// Keeps index 63, so the expected sequence stays the same although the new record
				// has other fields and another size.
				replacement.AddInt32("index", 63);
				replacement.AddString("longer", "than the record it replaces");
				ASSERT_EQ(lent.ReplaceMessage("result", 63, &replacement), B_OK);
				*out = std::move(lent);
			}},
		{"the first value replaced by itself", 64,
			[](BMessage& lent, BMessage* out) {
				const void* data;
				ssize_t size;
				// The pointer leads into the field's present bytes, here the keeper's. ReplaceData
				// is then given its own old value as the source, so it must not give up or
				// overwrite those bytes before it has copied them.
				ASSERT_EQ(lent.FindData("result", B_MESSAGE_TYPE, 0, &data, &size), B_OK);
				ASSERT_EQ(lent.ReplaceData("result", B_MESSAGE_TYPE, 0, data, size), B_OK);
				*out = std::move(lent);
			}},
	};
	for (const Case& test : cases) {
		// Made afresh for each case, because the loop below ruins them.
		std::deque<std::string> kept = records(64);
		BMessage lent = borrowing(kept);
		BMessage result;
		test.act(lent, &result);
		// Overwrites at the same length before freeing, so a result that still points at the
		// keeper's bytes reads 0xee instead of records that merely happen to be intact.
		for (std::string& record : kept)
			record.assign(record.size(), '\xee');
		kept.clear();
		expect_records(result, test.expected, test.what);
	}
}

// A field that is there already gets copies of the values.
TEST(BorrowedField, AnExistingFieldGetsCopies)
{
	std::deque<std::string> kept = records(3);
	// The two records here are a temporary, gone after this line, which is fine because owning
	// copies them.
	BMessage message = owning(records(2));
	ASSERT_EQ(MessagePrivate(&message).AddBorrowedMessages("result", kept), B_OK);
	for (std::string& record : kept)
		record.assign(record.size(), '\xee');
	type_code type;
	int32 count;
	ASSERT_EQ(message.GetInfo("result", &type, &count), B_OK);
	// Two owned values and three added ones.
	EXPECT_EQ(count, 5);
	BMessage record;
	ASSERT_EQ(message.FindMessage("result", 4, &record), B_OK);
	// The values now carry the indices 0, 1, 0, 1, 2, so the one at position 4 is the last record
	// of kept, still readable after kept was overwritten.
	EXPECT_EQ(record.GetInt32("index", -1), 2);
	EXPECT_EQ(MessagePrivate(&message).AddBorrowedMessages("", kept), B_BAD_VALUE);
}
