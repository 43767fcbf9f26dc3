// The flattened form: exact layout, round trips, and rejection of every kind
// of malformed input.

#include <app/Message.h>
#include <private/app/MessagePrivate.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <sys/mman.h>
#include <vector>

using BPrivate::MessagePrivate;

namespace {

// Writes flattened messages byte by byte, as docs/message-format.md lays
// them out, and remembers where named parts start.
class FlatWriter {
public:
	// The number writers append at the end, so the order of calls is the layout. They take only
	// fixed-width values, and the wider ones go through Put so that the bytes do not depend on the
	// host's byte order.
	void U8(uint8 value) { fBytes.push_back(value); }
	void U16(uint16 value) { Put(value, 2); }
	void U32(uint32 value) { Put(value, 4); }
	void U64(uint64 value) { Put(value, 8); }
	void Bytes(const void* data, size_t size)
	{
		const uint8* bytes = static_cast<const uint8*>(data);
		fBytes.insert(fBytes.end(), bytes, bytes + size);
	}
	// Stores the offset of the next byte to be written, so it must be called before the write it
	// names. Reusing a name moves the mark to the later place.
	void Mark(const std::string& name) { fMarks[name] = fBytes.size(); }

	// Writes the fixed 52 bytes that start a message, nested ones included. The size sits at
	// offset 8, after four magic bytes and two 16-bit numbers, and the field count fills the last
	// four bytes. A current of -1, stored as 0xffffffff, goes with a message that has no
	// specifiers.
	void Header(uint32 what, uint32 flags, int32 current, uint32 fieldCount,
		const BPrivate::messenger_address& address = {})
	{
		// The length of 4 leaves out the literal's terminating NUL.
		Bytes("OHMS", 4);
		U16(1);
		U16(0);
		Mark("size");
		// Only a placeholder: the total is unknown until the fields are written, and Finish fills
		// it in.
		U32(0);
		U32(what);
		Mark("flags");
		U32(flags);
		Mark("current");
		U32(static_cast<uint32>(current));
		U32(static_cast<uint32>(address.team));
		U32(static_cast<uint32>(address.port));
		U32(static_cast<uint32>(address.token));
		Mark("address reserved");
		U32(0);
		U64(address.incarnation);
		Mark("field count");
		U32(fieldCount);
	}

	// Writes the part that both kinds of field share and stops after the count; the caller must
	// add the values. A fixed field continues with one item size and then the packed items, while
	// any other field puts a length before each value. The name is stored with its length and no
	// NUL.
	void FieldStart(const std::string& mark, type_code type, bool fixed, const std::string& name,
		uint32 count)
	{
		Mark(mark);
		U32(type);
		Mark(mark + " flags");
		U8(fixed ? 1 : 0);
		Mark(mark + " name length");
		U16(static_cast<uint16>(name.size()));
		Mark(mark + " name");
		Bytes(name.data(), name.size());
		Mark(mark + " count");
		U32(count);
	}

	// Sets the total size in the header and returns the bytes.
	std::vector<uint8> Finish()
	{
		// Needs an earlier call to Header, because at() throws when the "size" mark does not
		// exist. The bytes are returned as a copy, so the marks can still be used to find places
		// in the result.
		PutAt(fMarks.at("size"), static_cast<uint32>(fBytes.size()));
		return fBytes;
	}

	size_t At(const std::string& name) const { return fMarks.at(name); }
	const std::map<std::string, size_t>& Marks() const { return fMarks; }

	// Overwrites four existing bytes, least significant first, without changing the length. The
	// offset is not checked, so offset + 4 must lie within what has been written.
	void PutAt(size_t offset, uint32 value)
	{
		for (int i = 0; i < 4; i++)
			fBytes[offset + i] = static_cast<uint8>(value >> (8 * i));
	}

private:
	void Put(uint64 value, int size)
	{
		// Lowest byte first: Put(0x0102, 2) appends 0x02 and then 0x01.
		for (int i = 0; i < size; i++)
			fBytes.push_back(static_cast<uint8>(value >> (8 * i)));
	}

	std::vector<uint8> fBytes;
	std::map<std::string, size_t> fMarks;
};

// The counterpart of FlatWriter::PutAt for bytes that have already left the writer, such as a
// finished message about to be corrupted. The four bytes must exist.
void put32(std::vector<uint8>& bytes, size_t offset, uint32 value)
{
	for (int i = 0; i < 4; i++)
		bytes[offset + i] = static_cast<uint8>(value >> (8 * i));
}

// A header with no fields, 52 bytes long, which also serves as the innermost message wherever
// nesting is built by hand.
std::vector<uint8> empty_message_bytes(uint32 what)
{
	FlatWriter writer;
	writer.Header(what, 0, -1, 0);
	return writer.Finish();
}

// The reference message: an int32 field of two values, a string, a nested
// message, all laid out by hand.
struct Reference {
	// The marks are offsets into exactly these bytes. Once a test inserts or removes something in
	// a copy, marks behind that place no longer fit.
	std::vector<uint8> bytes;
	std::map<std::string, size_t> marks;
};

// The result is 163 bytes: a header of 52, the int field up to 76, the string field up to 95, then
// the nested message's field, whose value starts at 111 and takes another 52.
Reference make_reference()
{
	std::vector<uint8> nested = empty_message_bytes('innr');
	FlatWriter writer;
	writer.Header('TEST', 0, -1, 3);
	writer.FieldStart("int", B_INT32_TYPE, true, "n", 2);
	writer.Mark("int item size");
	// One item size of 4 covers both values, which follow without lengths of their own.
	writer.U32(4);
	writer.U32(static_cast<uint32>(-7));
	writer.U32(8);
	writer.FieldStart("str", B_STRING_TYPE, false, "s", 1);
	writer.Mark("str length");
	// The length counts the NUL, so "hi" takes three bytes.
	writer.U32(3);
	writer.Mark("str value");
	writer.Bytes("hi", 3);
	writer.FieldStart("msg", B_MESSAGE_TYPE, false, "m", 1);
	writer.Mark("msg length");
	writer.U32(static_cast<uint32>(nested.size()));
	writer.Mark("msg value");
	writer.Bytes(nested.data(), nested.size());
	Reference reference;
	reference.bytes = writer.Finish();
	reference.marks = writer.Marks();
	return reference;
}

// Must stay in step with make_reference: the same names, values and order of fields, since the
// layout test compares the two byte for byte.
BMessage make_reference_message()
{
	BMessage message('TEST');
	message.AddInt32("n", -7);
	message.AddInt32("n", 8);
	message.AddString("s", "hi");
	BMessage inner('innr');
	message.AddMessage("m", &inner);
	return message;
}

std::vector<uint8> flatten_to_bytes(const BMessage& message)
{
	std::string flat;
	// EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
	// compile only in functions returning void.
	EXPECT_EQ(message.Flatten(&flat), B_OK);
	return std::vector<uint8>(flat.begin(), flat.end());
}

// A message that failed to unflatten is empty with what 0 and no state.
void expect_empty(BMessage& message)
{
	EXPECT_TRUE(message.IsEmpty());
	EXPECT_EQ(message.what, 0u);
	EXPECT_FALSE(message.HasSpecifiers());
	EXPECT_EQ(MessagePrivate(&message).Flags(), 0u);
	EXPECT_TRUE(MessagePrivate(&message).ReturnAddress().IsNull());
}

// A failed ASSERT here leaves only this helper, and the calling test carries on.
void expect_round_trip(const BMessage& message)
{
	std::string flat;
	ASSERT_EQ(message.Flatten(&flat), B_OK);
	// FlattenedSize must be exact and not just an upper bound, since callers allocate their
	// buffers from it.
	ASSERT_EQ(static_cast<ssize_t>(flat.size()), message.FlattenedSize());
	BMessage back;
	ASSERT_EQ(back.Unflatten(flat.data(), flat.size()), B_OK);
	EXPECT_TRUE(back.HasSameData(message)) << "sent:\n"
										   << message.ToString() << "got:\n"
										   << back.ToString();
	// The same message flattens to the same bytes.
	std::string again;
	ASSERT_EQ(back.Flatten(&again), B_OK);
	// Comparing bytes covers the header as well, so a lost flag or return address shows up here.
	EXPECT_EQ(again, flat);
}

} // namespace

TEST(MessageFlatten, LayoutIsTheDocumentedOne)
{
	Reference reference = make_reference();
	// Comparing with handwritten bytes catches a layout change made to both Flatten and Unflatten,
	// which a round trip would let through. The second half reads the same handwritten bytes back.
	EXPECT_EQ(flatten_to_bytes(make_reference_message()), reference.bytes);

	BMessage back;
	ASSERT_EQ(back.Unflatten(reference.bytes.data(), reference.bytes.size()), B_OK);
	EXPECT_TRUE(back.HasSameData(make_reference_message()));
}

TEST(MessageFlatten, RoundTripOfEveryTypeWithState)
{
	// The values sit at the edges of their types, where a wrong width or sign would show: 200 and
	// 60000 do not fit the signed types of the same size. Fields with two values check that order
	// and count survive.
	BMessage message('ALL ');
	message.AddInt8("i8", -8);
	message.AddUInt8("u8", 200);
	message.AddInt16("i16", -1600);
	message.AddUInt16("u16", 60000);
	message.AddInt32("i32", INT32_MIN);
	message.AddInt32("i32", 5);
	message.AddUInt32("u32", UINT32_MAX);
	message.AddInt64("i64", INT64_MIN);
	message.AddUInt64("u64", UINT64_MAX);
	message.AddBool("bool", true);
	message.AddBool("bool", false);
	message.AddFloat("float", 1.25f);
	message.AddDouble("double", -3.5e-300);
	message.AddPointer("pointer", &message);
	message.AddString("string", "");
	message.AddString("string", "caf\xc3\xa9");
	const uint8 raw[] = {0, 0xff, 0x80};
	message.AddData("raw", B_RAW_TYPE, raw, sizeof(raw), false);
	// A value of length zero next to one of three bytes, which a field that is not fixed must keep
	// apart.
	message.AddData("raw", B_RAW_TYPE, raw, 0, false);
	message.AddData("fixed", 'FIXD', raw, 3, true);
	message.AddData("fixed", 'FIXD', raw, 3, true);
	const uint8 messenger[24] = {1, 2, 3};
	message.AddData("messenger", B_MESSENGER_TYPE, messenger, sizeof(messenger), true);

	BMessage level3('lvl3');
	level3.AddString("leaf", "deep");
	BMessage level2('lvl2');
	level2.AddMessage("child", &level3);
	level2.AddMessage("child", &level3);
	message.AddMessage("nested", &level2);
	// Two specifiers are added and one is popped, so the current index goes from 1 to 0. The
	// restored message must point at "first" again, which is checked below.
	message.AddSpecifier("first");
	message.AddSpecifier("second", 4);
	message.PopSpecifier();

	BPrivate::messenger_address address;
	address.team = 4321;
	address.port = 17;
	address.token = B_PREFERRED_TOKEN;
	address.incarnation = 0x0123456789abcdefull;
	const uint32 flags =
		MessagePrivate::kWasDelivered | MessagePrivate::kIsReply | MessagePrivate::kSourceRemote;
	MessagePrivate(&message).SetFlags(flags);
	MessagePrivate(&message).SetReturnAddress(address);

	expect_round_trip(message);

	// Exactly FlattenedSize bytes, so there is no slack to hide a write past the end.
	std::vector<char> buffer(static_cast<size_t>(message.FlattenedSize()));
	ASSERT_EQ(message.Flatten(buffer.data(), static_cast<ssize_t>(buffer.size())), B_OK);
	BMessage back;
	// No length is passed here, so the size has to come from the header itself.
	ASSERT_EQ(back.Unflatten(buffer.data()), B_OK);
	EXPECT_TRUE(back.HasSameData(message));
	EXPECT_EQ(MessagePrivate(&back).Flags(), flags);
	EXPECT_EQ(MessagePrivate(&back).ReturnAddress(), address);
	const char* property;
	int32 index;
	ASSERT_EQ(back.GetCurrentSpecifier(&index, nullptr, nullptr, &property), B_OK);
	EXPECT_EQ(index, 0);
	EXPECT_STREQ(property, "first");
	BMessage nested, leaf;
	ASSERT_EQ(back.FindMessage("nested", &nested), B_OK);
	ASSERT_EQ(nested.FindMessage("child", 1, &leaf), B_OK);
	EXPECT_STREQ(leaf.GetString("leaf"), "deep");

	expect_round_trip(BMessage());
	expect_round_trip(BMessage(B_REPLY));
}

TEST(MessageFlatten, ManyValuesOfOneField)
{
	// The shape of a big reply: many archived records under "result".
	BMessage reply(B_REPLY);
	reply.AddInt32("error", 0);
	constexpr int32 kRecords = 100000;
	BMessage record;
	for (int32 i = 0; i < kRecords; i++) {
		// The record is reused, so it must be emptied each time; otherwise every title would be
		// added to those of the earlier rounds.
		record.MakeEmpty();
		record.AddString("title", ("song " + std::to_string(i)).c_str());
		record.AddInt32("date", i);
		record.AddString("class", "log_item");
		ASSERT_EQ(reply.AddMessage("result", &record), B_OK);
	}
	BMessage numbers;
	for (int32 i = 0; i < kRecords; i++)
		numbers.AddInt32("n", i * 3);
	reply.AddMessage("numbers", &numbers);

	std::string flat;
	ASSERT_EQ(reply.Flatten(&flat), B_OK);
	BMessage back;
	ASSERT_EQ(back.Unflatten(flat.data(), flat.size()), B_OK);
	type_code type;
	int32 count = 0;
	ASSERT_EQ(back.GetInfo("result", &type, &count), B_OK);
	EXPECT_EQ(count, kRecords);
	// Both ends, a neighbour and one index from the middle show that lookup by index finds the
	// right record, as each holds its own index as "date".
	for (int32 i : {0, 1, 54321, kRecords - 1}) {
		BMessage found;
		ASSERT_EQ(back.FindMessage("result", i, &found), B_OK);
		EXPECT_EQ(found.GetInt32("date", -1), i);
		EXPECT_EQ(std::string(found.GetString("title", "")), "song " + std::to_string(i));
	}
	BMessage foundNumbers;
	ASSERT_EQ(back.FindMessage("numbers", &foundNumbers), B_OK);
	EXPECT_EQ(foundNumbers.GetInt32("n", -1), 0);
	int32 last = 0;
	ASSERT_EQ(foundNumbers.FindInt32("n", kRecords - 1, &last), B_OK);
	// The last value is 99999 * 3 = 299997.
	EXPECT_EQ(last, (kRecords - 1) * 3);
}

TEST(MessageFlatten, FlattenChecksItsBuffer)
{
	BMessage message = make_reference_message();
	// One byte too small, the tightest case that must be refused.
	std::vector<char> small(static_cast<size_t>(message.FlattenedSize()) - 1);
	EXPECT_EQ(message.Flatten(small.data(), static_cast<ssize_t>(small.size())), B_BAD_VALUE);
	EXPECT_EQ(message.Flatten(nullptr, 1000), B_BAD_VALUE);
	EXPECT_EQ(message.Flatten(static_cast<std::string*>(nullptr)), B_BAD_VALUE);
	// The old text must be replaced, not appended to, or the size compared below would be 12 bytes
	// too large.
	std::string out = "old contents";
	ASSERT_EQ(message.Flatten(&out), B_OK);
	EXPECT_EQ(static_cast<ssize_t>(out.size()), message.FlattenedSize());
}

TEST(MessageUnflatten, EveryTruncationIsRejected)
{
	// Covers every length from 0 to 162 of the 163 bytes, so each field boundary and each place
	// inside a number is cut once.
	std::vector<uint8> valid = flatten_to_bytes(make_reference_message());
	for (size_t length = 0; length < valid.size(); length++) {
		SCOPED_TRACE("length " + std::to_string(length));
		// Exactly the prefix, in a buffer of its own so that ASan sees a
		// read past it.
		std::vector<uint8> prefix(valid.begin(), valid.begin() + static_cast<long>(length));
		// An empty vector may return a null pointer, and null gives B_BAD_VALUE instead of
		// B_BAD_DATA. Length 0 therefore borrows a valid pointer.
		const uint8* data = length == 0 ? valid.data() : prefix.data();
		// Starts out filled, so that expect_empty shows the failed call cleared the old contents.
		BMessage target(make_reference_message());
		EXPECT_EQ(target.Unflatten(data, length), B_BAD_DATA);
		expect_empty(target);
		// The same prefix claiming to be whole: the structure must not fit.
		if (length >= 12) {
			// The size field occupies bytes 8 to 11, hence the minimum length of 12. With it
			// patched the sizes agree, and the rejection has to come from the header or the fields
			// being cut short.
			put32(prefix, 8, static_cast<uint32>(length));
			EXPECT_EQ(target.Unflatten(prefix.data(), prefix.size()), B_BAD_DATA);
			expect_empty(target);
		}
	}
}

TEST(MessageUnflatten, MalformedInputIsRejected)
{
	struct Case {
		const char* what;
		// Changes a copy of the reference bytes in place, finding its target through the marks.
		std::function<void(std::vector<uint8>&, const std::map<std::string, size_t>&)> corrupt;
	};
	// Uses at() because operator[] does not work on a const map; a misspelled mark throws instead
	// of quietly giving offset 0.
	auto at = [](const std::map<std::string, size_t>& marks, const char* name) {
		return marks.at(name);
	};
	// Each case breaks one rule and leaves the rest of the bytes as they were. Some numbers aim at
	// overflow: a fixed count of 0x40000000 times 4 bytes is 2^32, which wraps to 0 in 32 bits and
	// would then seem to fit. A field count of 2 leaves the third field as trailing bytes, and a
	// count of 4 asks for a field beyond the end.
	const Case cases[] = {
		{"bad magic", [](auto& b, auto&) { b[0] = 'X'; }},
		{"unknown version", [](auto& b, auto&) { b[4] = 2; }},
		{"reserved header bytes", [](auto& b, auto&) { b[6] = 1; }},
		{"size larger than the bytes", [](auto& b, auto&) { put32(b, 8, b.size() + 1); }},
		{"size smaller than the bytes", [](auto& b, auto&) { put32(b, 8, b.size() - 1); }},
		{"trailing bytes",
			[](auto& b, auto&) {
				// The header size is raised to 164 to match, so only noticing that the fields end
				// early can reject this.
				b.push_back(0);
				put32(b, 8, b.size());
			}},
		{"unknown delivery flag", [&](auto& b, auto& m) { put32(b, at(m, "flags"), 1u << 7); }},
		{"current specifier without specifiers",
			[&](auto& b, auto& m) { put32(b, at(m, "current"), 0); }},
		{"current specifier below -1",
			[&](auto& b, auto& m) { put32(b, at(m, "current"), static_cast<uint32>(-2)); }},
		{"reserved address bytes", [&](auto& b, auto& m) { b[at(m, "address reserved")] = 1; }},
		{"field count one more", [&](auto& b, auto& m) { put32(b, at(m, "field count"), 4); }},
		{"field count one less", [&](auto& b, auto& m) { put32(b, at(m, "field count"), 2); }},
		{"huge field count",
			[&](auto& b, auto& m) { put32(b, at(m, "field count"), 0xffffffffu); }},
		{"field of any type", [&](auto& b, auto& m) { put32(b, at(m, "int"), B_ANY_TYPE); }},
		{"unknown field flag", [&](auto& b, auto& m) { b[at(m, "int flags")] = 3; }},
		{"empty name", [&](auto& b, auto& m) { b[at(m, "str name length")] = 0; }},
		{"name longer than the bytes",
			[&](auto& b, auto& m) { b[at(m, "str name length")] = 0xff; }},
		{"name with NUL", [&](auto& b, auto& m) { b[at(m, "str name")] = 0; }},
		{"duplicate name", [&](auto& b, auto& m) { b[at(m, "str name")] = 'n'; }},
		{"no values", [&](auto& b, auto& m) { put32(b, at(m, "str count"), 0); }},
		{"huge value count", [&](auto& b, auto& m) { put32(b, at(m, "str count"), 0x7fffffffu); }},
		{"value count past int32",
			[&](auto& b, auto& m) { put32(b, at(m, "int count"), 0x80000000u); }},
		{"huge fixed count", [&](auto& b, auto& m) { put32(b, at(m, "int count"), 0x40000000u); }},
		{"int32 of two bytes", [&](auto& b, auto& m) { put32(b, at(m, "int item size"), 2); }},
		{"fixed item size zero", [&](auto& b, auto& m) { put32(b, at(m, "int item size"), 0); }},
		{"int32 not fixed", [&](auto& b, auto& m) { b[at(m, "int flags")] = 0; }},
		{"huge value length",
			[&](auto& b, auto& m) { put32(b, at(m, "str length"), 0xffffffffu); }},
		{"value length one short", [&](auto& b, auto& m) { put32(b, at(m, "str length"), 2); }},
		{"string without NUL", [&](auto& b, auto& m) { b[at(m, "str value") + 2] = 'x'; }},
		{"int32 type of a nested message",
			[&](auto& b, auto& m) { put32(b, at(m, "msg"), B_INT32_TYPE); }},
		{"nested message with bad magic", [&](auto& b, auto& m) { b[at(m, "msg value")] = 'X'; }},
		{"nested message with wrong size",
			[&](auto& b, auto& m) { put32(b, at(m, "msg value") + 8, 99); }},
		{"nested message length one long",
			[&](auto& b, auto& m) {
				// The nested value runs from 111 to the end at 163, so this claims 53 bytes where
				// 52 remain.
				put32(b, at(m, "msg length"), b.size() - at(m, "msg value") + 1);
			}},
	};

	Reference reference = make_reference();
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		// A fresh copy for each case, so corruptions do not pile up and the marks stay valid.
		std::vector<uint8> bytes = reference.bytes;
		test.corrupt(bytes, reference.marks);
		// Guards the table itself: a case that happens to write the value already there would test
		// nothing.
		ASSERT_NE(bytes, reference.bytes);
		BMessage target(make_reference_message());
		EXPECT_EQ(target.Unflatten(bytes.data(), bytes.size()), B_BAD_DATA);
		expect_empty(target);
	}

	BMessage target('keep');
	// A null pointer is a caller's mistake and gets B_BAD_VALUE, unlike bad bytes, yet the target
	// is cleared all the same.
	EXPECT_EQ(target.Unflatten(nullptr, 10), B_BAD_VALUE);
	expect_empty(target);
	EXPECT_EQ(target.Unflatten(static_cast<const char*>(nullptr)), B_BAD_VALUE);
	// With its NUL the array is 52 bytes, as long as a header, so reading a whole header stays
	// inside it.
	const char notAMessage[] = "this is not a message at all, not even close to one";
	EXPECT_EQ(target.Unflatten(notAMessage), B_BAD_DATA);
}

TEST(MessageUnflatten, SpecifierStateMustFitTheSpecifiers)
{
	FlatWriter writer;
	std::vector<uint8> specifier;
	{
		BMessage direct(B_DIRECT_SPECIFIER);
		direct.AddString("property", "Title");
		specifier = flatten_to_bytes(direct);
	}
	// Current index 0 with exactly one specifier is the highest value that fits.
	writer.Header(B_GET_PROPERTY, 0, 0, 1);
	writer.FieldStart("specifiers-field", B_MESSAGE_TYPE, false, "specifiers", 1);
	writer.U32(static_cast<uint32>(specifier.size()));
	writer.Bytes(specifier.data(), specifier.size());
	std::vector<uint8> bytes = writer.Finish();

	BMessage request;
	ASSERT_EQ(request.Unflatten(bytes.data(), bytes.size()), B_OK);
	const char* property;
	ASSERT_EQ(request.GetCurrentSpecifier(nullptr, nullptr, nullptr, &property), B_OK);
	EXPECT_STREQ(property, "Title");

	// Only the index changes, to 1, while the one specifier has index 0. The mark still applies
	// because Finish returned the bytes without moving anything.
	put32(bytes, writer.At("current"), 1);
	EXPECT_EQ(request.Unflatten(bytes.data(), bytes.size()), B_BAD_DATA);
}

TEST(MessageUnflatten, NestingIsLimited)
{
	// Built by hand, far deeper than allowed: rejected, without running out
	// of stack.
	auto nest = [](int levels) {
		std::vector<uint8> bytes = empty_message_bytes('leaf');
		for (int i = 1; i < levels; i++) {
			FlatWriter writer;
			writer.Header('nest', 0, -1, 1);
			writer.FieldStart("m", B_MESSAGE_TYPE, false, "m", 1);
			writer.U32(static_cast<uint32>(bytes.size()));
			writer.Bytes(bytes.data(), bytes.size());
			bytes = writer.Finish();
		}
		return bytes;
	};
	BMessage target;
	// The limit itself must pass and one level more must fail, which pins the boundary from both
	// sides.
	std::vector<uint8> deepest = nest(BMessage::kMaxNestingDepth);
	EXPECT_EQ(target.Unflatten(deepest.data(), deepest.size()), B_OK);
	std::vector<uint8> tooDeep = nest(BMessage::kMaxNestingDepth + 1);
	EXPECT_EQ(target.Unflatten(tooDeep.data(), tooDeep.size()), B_BAD_DATA);
	expect_empty(target);
	std::vector<uint8> hostile = nest(1000);
	EXPECT_EQ(target.Unflatten(hostile.data(), hostile.size()), B_BAD_DATA);

	// Nested through AddMessage, the same limit holds on the way back in.
	BMessage chain('leaf');
	// The loop uses <= and starts from a leaf that is already one level, so the chain ends up with
	// kMaxNestingDepth + 1 levels. Adding and flattening still succeed; only Unflatten refuses.
	for (int i = 1; i <= BMessage::kMaxNestingDepth; i++) {
		BMessage outer('nest');
		ASSERT_EQ(outer.AddMessage("m", &chain), B_OK);
		chain = std::move(outer);
	}
	std::string flat;
	ASSERT_EQ(chain.Flatten(&flat), B_OK);
	EXPECT_EQ(target.Unflatten(flat.data(), flat.size()), B_BAD_DATA);
	// One level below it is fine, and every level reads back.
	BMessage inner;
	ASSERT_EQ(chain.FindMessage("m", &inner), B_OK);
	// Starts at 1 because inner, taken from the chain's outermost message, is itself a level. The
	// loop counts one more for each child down to the leaf.
	int depth = 1;
	while (inner.HasMessage("m")) {
		BMessage next;
		ASSERT_EQ(inner.FindMessage("m", &next), B_OK);
		inner = std::move(next);
		depth++;
	}
	EXPECT_EQ(depth, BMessage::kMaxNestingDepth);
	EXPECT_EQ(inner.what, static_cast<uint32>('leaf'));
}

TEST(MessageUnflatten, OversizedInputIsRejectedUnread)
{
	// Reserved address space only: the pages past the header are never
	// touched, so this costs no memory.
	size_t size = BMessage::kMaxFlattenedSize + 1;
	void* region = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(region, MAP_FAILED);
	std::vector<uint8> header = empty_message_bytes('big ');
	// Makes the header agree with the length passed in, as far as that fits in 32 bits, so that
	// the two sizes differing is not the reason for rejection.
	put32(header, 8, static_cast<uint32>(size));
	memcpy(region, header.data(), header.size());
	BMessage target('keep');
	EXPECT_EQ(target.Unflatten(region, size), B_BAD_DATA);
	expect_empty(target);
	// Reached even when the checks above fail, because after the mapping succeeds they are all
	// EXPECTs, which do not return early.
	munmap(region, size);
}
