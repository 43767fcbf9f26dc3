// Reading a message value where a message holds it, field by field.

#include <app/Message.h>
#include <private/app/StoredMessage.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using BPrivate::StoredField;
using BPrivate::StoredMessageReader;

struct Seen {
	std::string name;
	type_code type;
	int32 count;
	std::string first;
	bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
	return out << seen.name << ":" << std::hex << seen.type << std::dec << "x" << seen.count;
}

// Every field the reader gives, and how it ended.
std::vector<Seen> read_all(const void* data, size_t size, status_t* end)
{
	std::vector<Seen> seen;
	StoredMessageReader reader;
	*end = reader.SetTo(data, size);
	StoredField field;
	while (*end == B_OK && (*end = reader.Next(&field)) == B_OK) {
		seen.push_back({std::string(field.name), field.type, field.count,
			std::string(static_cast<const char*>(field.first), field.firstSize)});
	}
	return seen;
}

TEST(StoredMessageTest, FieldsComeInOrderWithTheirFirstValues)
{
	BMessage inner('innr');
	inner.AddString("title", "first");
	inner.AddString("title", "second");
	int32 date = 42;
	inner.AddInt32("date", date);
	inner.AddData("raw", B_RAW_TYPE, "xy", 2);
	BMessage nested;
	nested.AddBool("deep", true);
	inner.AddMessage("nested", &nested);
	BMessage outer;
	ASSERT_EQ(outer.AddMessage("result", &inner), B_OK);

	const void* data;
	ssize_t size;
	ASSERT_EQ(outer.FindData("result", B_MESSAGE_TYPE, 0, &data, &size), B_OK);
	status_t end;
	std::vector<Seen> seen = read_all(data, static_cast<size_t>(size), &end);
	EXPECT_EQ(end, B_ENTRY_NOT_FOUND);
	std::string flatNested;
	ASSERT_EQ(nested.Flatten(&flatNested), B_OK);
	EXPECT_EQ(seen,
		(std::vector<Seen>{{"title", B_STRING_TYPE, 2, std::string("first", 6)},
			{"date", B_INT32_TYPE, 1, std::string(reinterpret_cast<const char*>(&date), 4)},
			{"raw", B_RAW_TYPE, 1, "xy"}, {"nested", B_MESSAGE_TYPE, 1, flatNested}}));

	// No fields at all.
	BMessage empty;
	std::string flatEmpty;
	ASSERT_EQ(empty.Flatten(&flatEmpty), B_OK);
	EXPECT_TRUE(read_all(flatEmpty.data(), flatEmpty.size(), &end).empty());
	EXPECT_EQ(end, B_ENTRY_NOT_FOUND);
}

TEST(StoredMessageTest, BytesCutShortOrNoneStopTheReaderInsideThem)
{
	BMessage message;
	message.AddString("a", "one");
	message.AddString("b", "two");
	std::string flat;
	ASSERT_EQ(message.Flatten(&flat), B_OK);

	status_t end;
	EXPECT_TRUE(read_all(nullptr, 0, &end).empty());
	EXPECT_EQ(end, B_BAD_VALUE);
	// The header names the whole size, so any shorter piece is refused
	// before a field is read.
	for (size_t cut = 0; cut < flat.size(); cut++) {
		std::string piece = flat.substr(0, cut);
		EXPECT_TRUE(read_all(piece.data(), piece.size(), &end).empty()) << cut;
		EXPECT_EQ(end, B_BAD_DATA) << cut;
	}

	// A field whose values run past the end: the first field is read, the
	// second is not, and the reader stays stopped.
	std::string damaged = flat;
	size_t secondName = damaged.rfind('b');
	ASSERT_NE(secondName, std::string::npos);
	uint32 huge = 0x7fffffff;
	// After the name: the count (1), then the one value's length.
	std::memcpy(&damaged[secondName + 1 + 4], &huge, sizeof(huge));
	StoredMessageReader reader;
	ASSERT_EQ(reader.SetTo(damaged.data(), damaged.size()), B_OK);
	StoredField field;
	ASSERT_EQ(reader.Next(&field), B_OK);
	EXPECT_EQ(field.name, "a");
	EXPECT_EQ(reader.Next(&field), B_BAD_DATA);
	EXPECT_EQ(reader.Next(&field), B_BAD_DATA);
}

} // namespace
