// BMessage fields: typed values, error codes, order, removal and
// replacement, specifiers, copy and move.

#include <app/Message.h>
#include <private/app/MessagePrivate.h>
#include <support/Flattenable.h>
#include <support/String.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using BPrivate::MessagePrivate;

namespace {

// Asks for index 0, 1, 2 and so on until GetInfo stops returning B_OK, so a message without fields
// gives an empty vector. A name with several values comes out once. The names are copied into
// strings, so the list stays usable after the message changes, and its order is the message's own,
// which the order tests compare against.
std::vector<std::string> field_names(const BMessage& message)
{
	std::vector<std::string> names;
	char* name;
	type_code type;
	for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type) == B_OK; i++)
		names.push_back(name);
	return names;
}

// Adds two values under one name and reads both back, with and without index.
template <typename T>
void check_two_values(const char* what, type_code type, status_t (BMessage::*add)(const char*, T),
	status_t (BMessage::*find)(const char*, int32, T*) const,
	status_t (BMessage::*findFirst)(const char*, T*) const, T first, T second)
{
	// The checks below share their lines among all value types, so the trace is what tells in a
	// failure which type it was.
	SCOPED_TRACE(what);
	BMessage message;
	// A failed ASSERT returns from this helper only. The test that called it goes on with the next
	// type.
	ASSERT_EQ((message.*add)("v", first), B_OK);
	ASSERT_EQ((message.*add)("v", second), B_OK);
	type_code found;
	int32 count;
	ASSERT_EQ(message.GetInfo("v", &found, &count), B_OK);
	EXPECT_EQ(found, type);
	EXPECT_EQ(count, 2);
	T value{};
	ASSERT_EQ((message.*find)("v", 0, &value), B_OK);
	EXPECT_EQ(value, first);
	ASSERT_EQ((message.*find)("v", 1, &value), B_OK);
	EXPECT_EQ(value, second);
	ASSERT_EQ((message.*findFirst)("v", &value), B_OK);
	EXPECT_EQ(value, first);
	// The two values sit at index 0 and 1, so 2 is the first index past the end.
	EXPECT_EQ((message.*find)("v", 2, &value), B_BAD_INDEX);
}

// A small flattenable object for FlattenableObjects: three int32 values laid out one after another
// as 12 bytes, under a type code of its own so that FindFlat can tell it from an int32 field.
class Point3 : public BFlattenable {
public:
	int32 x = 0, y = 0, z = 0;

	bool IsFixedSize() const override { return true; }
	type_code TypeCode() const override { return 'PNT3'; }
	// Three values of 4 bytes each. Flatten and Unflatten use the same 12 as a literal, so a new
	// member means changing all three.
	ssize_t FlattenedSize() const override { return 12; }
	status_t Flatten(void* buffer, ssize_t size) const override
	{
		// A larger buffer is accepted and only its first 12 bytes are written, while Unflatten
		// takes exactly 12.
		if (size < 12)
			return B_BAD_VALUE;
		// Goes through a plain array because the object itself also carries what its virtual
		// methods need, so its bytes can't be copied as they are.
		int32 values[3] = {x, y, z};
		memcpy(buffer, values, 12);
		return B_OK;
	}
	status_t Unflatten(type_code code, const void* buffer, ssize_t size) override
	{
		// Both checks come before the first assignment, so a refused buffer leaves x, y and z as
		// they were.
		if (code != TypeCode() || size != 12)
			return B_BAD_VALUE;
		// Copied out rather than read through an int32 pointer, as the buffer need not be aligned
		// for int32.
		int32 values[3];
		memcpy(values, buffer, 12);
		x = values[0];
		y = values[1];
		z = values[2];
		return B_OK;
	}
};

} // namespace

// Runs check_two_values for each number type and bool, mostly with the ends of the range, where a
// wrong width or sign would show. The same Find method is passed twice: the template argument is
// written out so that the parameter types are fixed, and from them the compiler picks the overload
// with an index and the one without.
TEST(MessageFields, EveryTypeHoldsSeveralValuesPerName)
{
	check_two_values<int8>("int8", B_INT8_TYPE, &BMessage::AddInt8, &BMessage::FindInt8,
		&BMessage::FindInt8, -128, 127);
	check_two_values<uint8>("uint8", B_UINT8_TYPE, &BMessage::AddUInt8, &BMessage::FindUInt8,
		&BMessage::FindUInt8, 0, 255);
	check_two_values<int16>("int16", B_INT16_TYPE, &BMessage::AddInt16, &BMessage::FindInt16,
		&BMessage::FindInt16, -32768, 32767);
	check_two_values<uint16>("uint16", B_UINT16_TYPE, &BMessage::AddUInt16, &BMessage::FindUInt16,
		&BMessage::FindUInt16, 1, 65535);
	check_two_values<int32>("int32", B_INT32_TYPE, &BMessage::AddInt32, &BMessage::FindInt32,
		&BMessage::FindInt32, INT32_MIN, INT32_MAX);
	check_two_values<uint32>("uint32", B_UINT32_TYPE, &BMessage::AddUInt32, &BMessage::FindUInt32,
		&BMessage::FindUInt32, 7, UINT32_MAX);
	check_two_values<int64>("int64", B_INT64_TYPE, &BMessage::AddInt64, &BMessage::FindInt64,
		&BMessage::FindInt64, INT64_MIN, INT64_MAX);
	check_two_values<uint64>("uint64", B_UINT64_TYPE, &BMessage::AddUInt64, &BMessage::FindUInt64,
		&BMessage::FindUInt64, 0, UINT64_MAX);
	check_two_values<bool>("bool", B_BOOL_TYPE, &BMessage::AddBool, &BMessage::FindBool,
		&BMessage::FindBool, true, false);
	check_two_values<float>("float", B_FLOAT_TYPE, &BMessage::AddFloat, &BMessage::FindFloat,
		&BMessage::FindFloat, -1.5f, 3.25e10f);
	// The comparison is exact. 0.1 has no exact binary form, so it passes only if the very same
	// double comes back.
	check_two_values<double>("double", B_DOUBLE_TYPE, &BMessage::AddDouble, &BMessage::FindDouble,
		&BMessage::FindDouble, 0.1, -2e300);

	// Two locals give two distinct addresses. Nothing is read through them; only the pointer
	// values must survive, the second under index 1 and the first from the form without an index.
	int a = 0, b = 0;
	BMessage pointers;
	ASSERT_EQ(pointers.AddPointer("p", &a), B_OK);
	ASSERT_EQ(pointers.AddPointer("p", &b), B_OK);
	void* pointer = nullptr;
	ASSERT_EQ(pointers.FindPointer("p", 1, &pointer), B_OK);
	EXPECT_EQ(pointer, &b);
	ASSERT_EQ(pointers.FindPointer("p", &pointer), B_OK);
	EXPECT_EQ(pointer, &a);
}

// Values of varying size: strings, raw bytes and whole messages, each with several values under
// one name, in one message that the last step then overwrites with one of its own fields.
TEST(MessageFields, StringsRawDataAndMessages)
{
	BMessage message;
	ASSERT_EQ(message.AddString("s", "first"), B_OK);
	ASSERT_EQ(message.AddString("s", BString("second")), B_OK);
	// An empty string counts as a value of its own and is found at index 2 below.
	ASSERT_EQ(message.AddString("s", ""), B_OK);
	const char* text;
	ASSERT_EQ(message.FindString("s", 1, &text), B_OK);
	EXPECT_STREQ(text, "second");
	// A pointer into the message, the same every time.
	const char* again;
	ASSERT_EQ(message.FindString("s", 1, &again), B_OK);
	EXPECT_EQ(text, again);
	BString string;
	ASSERT_EQ(message.FindString("s", &string), B_OK);
	EXPECT_EQ(string, "first");
	ASSERT_EQ(message.FindString("s", 2, &string), B_OK);
	EXPECT_EQ(string, "");
	const void* data;
	ssize_t size;
	// Index 0 holds "first", five characters and the NUL, hence 6.
	ASSERT_EQ(message.FindData("s", B_STRING_TYPE, 0, &data, &size), B_OK);
	EXPECT_EQ(size, 6) << "strings keep their terminating NUL";

	const uint8 raw[] = {0, 1, 2, 0xff};
	// The last argument says that the field is not of fixed size. It has to be false here, because
	// the next value has 0 bytes and a fixed field refuses both an empty value and one of another
	// size, as ErrorCodes checks.
	ASSERT_EQ(message.AddData("raw", B_RAW_TYPE, raw, sizeof(raw), false), B_OK);
	ASSERT_EQ(message.AddData("raw", B_RAW_TYPE, raw, 0, false), B_OK);
	ASSERT_EQ(message.FindData("raw", B_RAW_TYPE, 0, &data, &size), B_OK);
	// An ASSERT, since the memcmp after it reads four bytes and must not run on a shorter value.
	ASSERT_EQ(size, 4);
	EXPECT_EQ(memcmp(data, raw, 4), 0);
	ASSERT_EQ(message.FindData("raw", B_RAW_TYPE, 1, &data, &size), B_OK);
	EXPECT_EQ(size, 0);
	// B_ANY_TYPE on reading matches whatever type the field has, whereas adding with it is
	// refused.
	ASSERT_EQ(message.FindData("raw", B_ANY_TYPE, 0, &data, &size), B_OK);
	EXPECT_EQ(size, 4);

	// Two levels of nesting: message holds inner, and inner holds deeper.
	BMessage inner('innr');
	inner.AddInt32("n", 42);
	BMessage deeper('deep');
	deeper.AddString("t", "x");
	inner.AddMessage("deeper", &deeper);
	ASSERT_EQ(message.AddMessage("m", &inner), B_OK);
	// Changing inner after it was added shows that the message took a copy: index 0 must still
	// read 'innr' and only index 1 'two '.
	inner.what = 'two ';
	ASSERT_EQ(message.AddMessage("m", &inner), B_OK);
	BMessage found;
	ASSERT_EQ(message.FindMessage("m", &found), B_OK);
	EXPECT_EQ(found.what, static_cast<uint32>('innr'));
	EXPECT_EQ(found.GetInt32("n", 0), 42);
	BMessage foundDeeper;
	ASSERT_EQ(found.FindMessage("deeper", &foundDeeper), B_OK);
	EXPECT_STREQ(foundDeeper.GetString("t"), "x");
	ASSERT_EQ(message.FindMessage("m", 1, &found), B_OK);
	EXPECT_EQ(found.what, static_cast<uint32>('two '));
	EXPECT_TRUE(message.HasMessage("m", 1));
	EXPECT_FALSE(message.HasMessage("m", 2));

	// A message read into itself replaces itself with the value.
	ASSERT_EQ(message.FindMessage("m", &message), B_OK);
	EXPECT_EQ(message.what, static_cast<uint32>('innr'));
	EXPECT_EQ(message.GetInt32("n", 0), 42);
}

// One message serves the whole table, and each call must return its exact code. Where two things
// are wrong at once, the table also fixes which wins: FindMessage on the int32 field gives
// B_BAD_TYPE with a real target but B_BAD_VALUE with a null one.
TEST(MessageFields, ErrorCodes)
{
	BMessage message;
	ASSERT_EQ(message.AddInt32("int", 1), B_OK);
	ASSERT_EQ(message.AddString("str", "x"), B_OK);
	int32 value;
	const char* text;
	const void* data;
	ssize_t size;
	BMessage nested;
	const uint8 twoBytes[2] = {1, 2};
	// Written as single characters because a string literal would bring its own terminating NUL.
	const char noNul[3] = {'a', 'b', 'c'};
	// Only the first four bytes are given, and the language sets the other 56 to zero.
	const uint8 garbage[60] = {'O', 'H', 'M', 'S'};

	struct Case {
		const char* what;
		std::function<status_t()> call;
		status_t expected;
	};
	// The calls are lambdas that run in the loop below, in table order, and the order matters:
	// "replace fixed other size" needs the field that "fixed field other size" adds before it.
	const Case cases[] = {
		{"add null name", [&] { return message.AddInt32(nullptr, 1); }, B_BAD_VALUE},
		{"add empty name", [&] { return message.AddInt32("", 1); }, B_BAD_VALUE},
		{"add name too long", [&] { return message.AddInt32(std::string(70000, 'n').c_str(), 1); },
			B_BAD_VALUE},
		{"find null name", [&] { return message.FindInt32(nullptr, &value); }, B_BAD_VALUE},
		{"find empty name", [&] { return message.FindInt32("", &value); }, B_BAD_VALUE},
		{"find no such name", [&] { return message.FindInt32("none", &value); }, B_NAME_NOT_FOUND},
		{"find wrong type", [&] { return message.FindInt32("str", &value); }, B_BAD_TYPE},
		{"find wrong type string", [&] { return message.FindString("int", &text); }, B_BAD_TYPE},
		{"find index past end", [&] { return message.FindInt32("int", 1, &value); }, B_BAD_INDEX},
		{"find negative index", [&] { return message.FindInt32("int", -1, &value); }, B_BAD_INDEX},
		{"find null result", [&] { return message.FindInt32("int", static_cast<int32*>(nullptr)); },
			B_BAD_VALUE},
		{"add other type to a name", [&] { return message.AddString("int", "no"); }, B_BAD_TYPE},
		{"add null string",
			[&] { return message.AddString("str", static_cast<const char*>(nullptr)); },
			B_BAD_VALUE},
		{"add null message", [&] { return message.AddMessage("m", nullptr); }, B_BAD_VALUE},
		{"add any type", [&] { return message.AddData("any", B_ANY_TYPE, "x", 1); }, B_BAD_TYPE},
		{"int32 of two bytes", [&] { return message.AddData("short", B_INT32_TYPE, twoBytes, 2); },
			B_BAD_VALUE},
		{"string without NUL",
			[&] { return message.AddData("nonul", B_STRING_TYPE, noNul, 3, false); }, B_BAD_VALUE},
		{"message of garbage",
			[&] { return message.AddData("junk", B_MESSAGE_TYPE, garbage, 60, false); },
			B_BAD_VALUE},
		{"negative size", [&] { return message.AddData("neg", B_RAW_TYPE, "x", -1); }, B_BAD_VALUE},
		{"null data", [&] { return message.AddData("nul", B_RAW_TYPE, nullptr, 4); }, B_BAD_VALUE},
		{"fixed field of no size", [&] { return message.AddData("zero", B_RAW_TYPE, "", 0, true); },
			B_BAD_VALUE},
		{"fixed field other size",
			[&] {
				// This first add is meant to succeed: its 4 bytes set the size that the 3 bytes of
				// the next line break. That is why "fixed" is among the names expected at the end.
				message.AddData("fixed", 'FIXD', "abcd", 4, true);
				return message.AddData("fixed", 'FIXD', "abc", 3, true);
			},
			B_BAD_VALUE},
		{"find data null out",
			[&] { return message.FindData("int", B_INT32_TYPE, 0, nullptr, &size); }, B_BAD_VALUE},
		{"find message wrong type", [&] { return message.FindMessage("int", &nested); },
			B_BAD_TYPE},
		{"find message into null", [&] { return message.FindMessage("int", nullptr); },
			B_BAD_VALUE},
		{"replace no such name", [&] { return message.ReplaceInt32("none", 1); }, B_NAME_NOT_FOUND},
		{"replace wrong type", [&] { return message.ReplaceInt32("str", 1); }, B_BAD_TYPE},
		{"replace index past end", [&] { return message.ReplaceInt32("int", 3, 1); }, B_BAD_INDEX},
		{"replace fixed other size", [&] { return message.ReplaceData("fixed", 'FIXD', "ab", 2); },
			B_BAD_VALUE},
		{"remove no such name", [&] { return message.RemoveName("none"); }, B_NAME_NOT_FOUND},
		{"remove null name", [&] { return message.RemoveName(nullptr); }, B_BAD_VALUE},
		{"remove index past end", [&] { return message.RemoveData("int", 1); }, B_BAD_INDEX},
		{"info no such name",
			[&] { return message.GetInfo("none", nullptr, static_cast<int32*>(nullptr)); },
			B_NAME_NOT_FOUND},
		{"find data any type",
			[&] { return message.FindData("none", B_ANY_TYPE, 0, &data, &size); },
			B_NAME_NOT_FOUND},
	};
	for (const Case& test : cases)
		EXPECT_EQ(test.call(), test.expected) << test.what;

	// Failed adds left nothing behind.
	EXPECT_EQ(field_names(message), (std::vector<std::string>{"int", "str", "fixed"}));
	// The value is still 1, so neither the refused replacements nor the string added under this
	// name touched it.
	EXPECT_EQ(message.GetInt32("int", 0), 1);
}

// The kit's bulk appends write what the one-value calls would, byte for
// byte: flattened messages as AddMessage adds them (also onto a field that
// holds values already), joined parts as AddString adds the joined text, up
// to its first NUL.
TEST(MessageFields, BulkAppendsFlattenAsTheOneValueCalls)
{
	// Three small records, each also kept in flattened form, so that one message can take them as
	// objects and the other as bytes.
	std::vector<BMessage> records(3);
	std::vector<std::string> flat(records.size());
	for (size_t i = 0; i < records.size(); i++) {
		records[i].AddString("title", ("song " + std::to_string(i)).c_str());
		records[i].AddInt32("date", static_cast<int32>(i));
		ASSERT_EQ(records[i].Flatten(&flat[i]), B_OK);
	}
	BMessage one(0);
	BMessage bulk(0);
	ASSERT_EQ(one.AddMessage("logitem", &records[0]), B_OK);
	// Both messages get record 0 by the ordinary call, so the bulk call below appends records 1
	// and 2 to a field that already exists.
	ASSERT_EQ(bulk.AddMessage("logitem", &records[0]), B_OK);
	for (size_t i = 1; i < records.size(); i++)
		ASSERT_EQ(one.AddMessage("logitem", &records[i]), B_OK);
	ASSERT_EQ(BPrivate::MessagePrivate(&bulk).AddFlattenedMessages("logitem",
				  std::vector<std::string>(flat.begin() + 1, flat.end())),
		B_OK);
	// An empty list succeeds and makes no field at all, not even an empty one.
	ASSERT_EQ(BPrivate::MessagePrivate(&bulk).AddFlattenedMessages("none",
				  std::vector<std::string>()),
		B_OK);
	EXPECT_FALSE(bulk.HasData("none", B_ANY_TYPE));
	std::string oneBytes;
	std::string bulkBytes;
	ASSERT_EQ(one.Flatten(&oneBytes), B_OK);
	ASSERT_EQ(bulk.Flatten(&bulkBytes), B_OK);
	// Compares the flattened bytes, which is stricter than reading the values back: a difference
	// in layout would fail too.
	EXPECT_EQ(bulkBytes, oneBytes);

	struct Case {
		const char* what;
		std::vector<std::string_view> parts;
		// A value the field holds before the joined one, or null.
		const char* before;
	};
	using namespace std::string_view_literals;
	// The sv suffix keeps all five characters of "te\0xt"; as a plain literal it would end at the
	// NUL. Joined with its tags the text has 12 characters, but both messages store only "<a>te".
	// The row without parts still adds one value, the empty string.
	const Case cases[] = {
		{"parts", {"<a>", "text", "", "</a>"}, nullptr},
		{"nothing", {}, nullptr},
		{"a NUL inside a part", {"<a>", "te\0xt"sv, "</a>"}, nullptr},
		{"after a value", {"<b>", "second", "</b>"}, "first"},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		std::string joined;
		for (std::string_view part : test.parts)
			joined += part;
		BMessage byString(0);
		BMessage byParts(0);
		if (test.before != nullptr) {
			ASSERT_EQ(byString.AddString("result", test.before), B_OK);
			ASSERT_EQ(byParts.AddString("result", test.before), B_OK);
		}
		// With a value already in the field, the joined one comes second and is found at index 1.
		int32 index = test.before != nullptr ? 1 : 0;
		ASSERT_EQ(byString.AddString("result", joined.c_str()), B_OK);
		ASSERT_EQ(BPrivate::MessagePrivate(&byParts).AddJoinedString("result", test.parts), B_OK);
		EXPECT_TRUE(byParts.HasSameData(byString));
		// Starts with a readable string because a failed EXPECT doesn't stop the test, and the
		// comparison after it would otherwise read an unset pointer.
		const char* found = "?";
		EXPECT_EQ(byParts.FindString("result", index, &found), B_OK);
		EXPECT_STREQ(found, joined.c_str());
		// Sending copies the message: the copy's changes stay its own, also
		// one written over the value in place.
		BMessage copy(byParts);
		// The replacement is as long as the joined text, 11 characters for "<a>text</a>", so it
		// fits exactly over the old value. In the NUL row it is longer than the 5 characters
		// stored, and in the empty row it changes nothing, leaving the AddString below to make the
		// copy differ.
		ASSERT_EQ(copy.ReplaceString("result", index, std::string(joined.size(), 'x').c_str()),
			B_OK);
		ASSERT_EQ(copy.AddString("result", "more"), B_OK);
		EXPECT_TRUE(byParts.HasSameData(byString));
	}
}

// A field's place is set when its name first appears. The second "host" joins the first and moves
// nothing, while a name that was removed and added again goes to the end.
TEST(MessageFields, FieldsKeepFirstInsertionOrder)
{
	BMessage settings('conf');
	settings.AddString("host", "x");
	settings.AddInt32("maxsongs", 10);
	settings.AddInt32("other", 3);
	settings.AddString("host", "y");
	EXPECT_EQ(field_names(settings), (std::vector<std::string>{"host", "maxsongs", "other"}));

	// Emptied and refilled, the message lists exactly the new fields in order.
	ASSERT_EQ(settings.MakeEmpty(), B_OK);
	EXPECT_TRUE(settings.IsEmpty());
	// MakeEmpty drops the fields but not the what code.
	EXPECT_EQ(settings.what, static_cast<uint32>('conf'));
	settings.AddInt32("maxsongs", 30);
	settings.AddString("destination", "/tmp/out");
	EXPECT_EQ(field_names(settings), (std::vector<std::string>{"maxsongs", "destination"}));

	ASSERT_EQ(settings.RemoveName("maxsongs"), B_OK);
	settings.AddInt32("maxsongs", 5);
	EXPECT_EQ(field_names(settings), (std::vector<std::string>{"destination", "maxsongs"}));
}

// The index counts only the fields of the type asked for. With "a" and "c" as int32 and "b" as
// string, index 1 is "c" among the int32 fields but "b" among all.
TEST(MessageFields, GetInfoWalksNamesOfOneType)
{
	BMessage message;
	message.AddInt32("a", 1);
	message.AddString("b", "x");
	message.AddInt32("c", 2);
	message.AddInt32("c", 3);

	char* name;
	type_code type;
	int32 count;
	ASSERT_EQ(message.GetInfo(B_INT32_TYPE, 1, &name, &type, &count), B_OK);
	EXPECT_STREQ(name, "c");
	EXPECT_EQ(type, static_cast<type_code>(B_INT32_TYPE));
	EXPECT_EQ(count, 2);
	ASSERT_EQ(message.GetInfo(B_ANY_TYPE, 1, &name, &type, &count), B_OK);
	EXPECT_STREQ(name, "b");
	// Two different errors: B_BAD_INDEX when the type occurs but has fewer names, B_BAD_TYPE when
	// no field has that type.
	EXPECT_EQ(message.GetInfo(B_INT32_TYPE, 2, &name, &type), B_BAD_INDEX);
	EXPECT_EQ(message.GetInfo(B_DOUBLE_TYPE, 0, &name, &type), B_BAD_TYPE);
	EXPECT_EQ(message.CountNames(B_INT32_TYPE), 2);
	EXPECT_EQ(message.CountNames(B_ANY_TYPE), 3);
	EXPECT_EQ(message.CountNames(B_DOUBLE_TYPE), 0);
	// Starts as false and is true before the second call, so each answer must really have been
	// written by GetInfo.
	bool fixedSize = false;
	ASSERT_EQ(message.GetInfo("c", &type, &fixedSize), B_OK);
	EXPECT_TRUE(fixedSize);
	ASSERT_EQ(message.GetInfo("b", &type, &fixedSize), B_OK);
	EXPECT_FALSE(fixedSize);
}

// Changes single values in a field whose values vary in length, and checks after each group of
// steps that the neighbours are intact and the indexes have closed up.
TEST(MessageFields, RemoveAndReplaceKeepTheOtherValues)
{
	BMessage message;
	for (const char* text : {"zero", "one", "two", "three"})
		message.AddString("s", text);
	message.AddInt32("n", 1);

	// One replacement is longer than the old value and the next shorter, so the values behind them
	// must move both ways. Removing index 0 then shifts the rest down: "zero", long, "2", "three"
	// becomes long, "2", "three".
	ASSERT_EQ(message.ReplaceString("s", 1, "a much longer replacement"), B_OK);
	ASSERT_EQ(message.ReplaceString("s", 2, "2"), B_OK);
	ASSERT_EQ(message.RemoveData("s", 0), B_OK);
	const char* expected[] = {"a much longer replacement", "2", "three"};
	for (int32 i = 0; i < 3; i++) {
		const char* text;
		ASSERT_EQ(message.FindString("s", i, &text), B_OK);
		EXPECT_STREQ(text, expected[i]);
	}
	EXPECT_FALSE(message.HasString("s", 3));

	// Replacing a value with a value of the same field reads it first.
	const void* own;
	ssize_t size;
	ASSERT_EQ(message.FindData("s", B_STRING_TYPE, 2, &own, &size), B_OK);
	ASSERT_EQ(message.ReplaceData("s", B_STRING_TYPE, 0, own, size), B_OK);
	EXPECT_STREQ(message.GetString("s"), "three");
	// Fetched anew, since the replacement above changed the field and the old pointer can no
	// longer be relied on. The values are now "three", "2", "three", so this is "2". It is
	// appended to the field it lies in, and must come through even if adding moves the field's
	// storage.
	ASSERT_EQ(message.FindData("s", B_STRING_TYPE, 1, &own, &size), B_OK);
	ASSERT_EQ(message.AddData("s", B_STRING_TYPE, own, size, false), B_OK);
	const char* last;
	ASSERT_EQ(message.FindString("s", 3, &last), B_OK);
	EXPECT_STREQ(last, "2");

	ASSERT_EQ(message.ReplaceInt32("n", 7), B_OK);
	EXPECT_EQ(message.GetInt32("n", 0), 7);
	ASSERT_EQ(message.ReplaceBool("n", true), B_BAD_TYPE);

	BMessage inner('in  ');
	message.AddMessage("m", &inner);
	message.AddMessage("m", &inner);
	BMessage replacement('repl');
	// Three hundred characters make the new message far larger than the one it replaces, so the
	// second value has to move and still read 'in  '.
	replacement.AddString("big", std::string(300, 'x').c_str());
	ASSERT_EQ(message.ReplaceMessage("m", 0, &replacement), B_OK);
	BMessage found;
	ASSERT_EQ(message.FindMessage("m", 0, &found), B_OK);
	EXPECT_EQ(found.what, static_cast<uint32>('repl'));
	ASSERT_EQ(message.FindMessage("m", 1, &found), B_OK);
	EXPECT_EQ(found.what, static_cast<uint32>('in  '));

	// Removing the last value removes the field.
	ASSERT_EQ(message.RemoveData("n"), B_OK);
	EXPECT_EQ(message.GetInfo("n", nullptr, static_cast<int32*>(nullptr)), B_NAME_NOT_FOUND);

	ASSERT_EQ(message.Rename("s", "strings"), B_OK);
	// A name already taken is refused and both fields stay. A rename that works keeps the field's
	// place, so "strings" is still listed before "m".
	EXPECT_EQ(message.Rename("strings", "m"), B_NAME_IN_USE);
	EXPECT_EQ(message.Rename("none", "x"), B_NAME_NOT_FOUND);
	EXPECT_EQ(field_names(message), (std::vector<std::string>{"strings", "m"}));
}

TEST(MessageFields, FewNamesMatchOnlyWhole)
{
	// Fields whose names begin alike, as a small message searches them.
	BMessage message;
	ASSERT_EQ(message.AddInt32("ab", 1), B_OK);
	ASSERT_EQ(message.AddInt32("abc", 2), B_OK);
	ASSERT_EQ(message.AddInt32("b", 3), B_OK);
	// The misses are near ones: "a" is the start of two names, "abcd" runs on past "abc", and "ba"
	// past "b". A lookup comparing only the shorter length would wrongly find them.
	const struct {
		const char* name;
		status_t status;
		int32 value;
	} cases[] = {
		{"ab", B_OK, 1},
		{"abc", B_OK, 2},
		{"b", B_OK, 3},
		{"a", B_NAME_NOT_FOUND, 0},
		{"abcd", B_NAME_NOT_FOUND, 0},
		{"ba", B_NAME_NOT_FOUND, 0},
	};
	for (const auto& c : cases) {
		int32 value = 0;
		EXPECT_EQ(message.FindInt32(c.name, &value), c.status) << c.name;
		// On a miss the value must still be 0, so nothing from a similar name has leaked into it.
		EXPECT_EQ(value, c.value) << c.name;
	}
}

// Enough fields to put the name lookup under load, then every third one removed and one renamed.
// Each surviving name must still lead to its own value and each removed one to none.
TEST(MessageFields, ManyNamesStayFindableThroughRemovals)
{
	BMessage message;
	constexpr int32 kCount = 2000;
	for (int32 i = 0; i < kCount; i++)
		ASSERT_EQ(message.AddInt32(("f" + std::to_string(i)).c_str(), i), B_OK);
	for (int32 i = 0; i < kCount; i += 3)
		ASSERT_EQ(message.RemoveName(("f" + std::to_string(i)).c_str()), B_OK);
	ASSERT_EQ(message.Rename("f1", "first"), B_OK);
	for (int32 i = 0; i < kCount; i++) {
		// "f1" was renamed above, so its value 1 is looked up under the new name.
		std::string name = i == 1 ? "first" : "f" + std::to_string(i);
		int32 value = -1;
		status_t status = message.FindInt32(name.c_str(), &value);
		if (i % 3 == 0) {
			EXPECT_EQ(status, B_NAME_NOT_FOUND) << name;
		} else {
			ASSERT_EQ(status, B_OK) << name;
			EXPECT_EQ(value, i);
		}
	}
	// The name "f1" is gone as well, yet the answer is B_BAD_VALUE: a null result pointer is
	// reported ahead of a missing name.
	EXPECT_EQ(message.FindInt32("f1", nullptr), B_BAD_VALUE);
	BMessage copy(message);
	// 1999 leaves 1 when divided by 3, so this last field survived the removals and must be found
	// in the copy too.
	EXPECT_EQ(copy.GetInt32("f1999", 0), 1999);
	std::vector<std::string> names = field_names(copy);
	// The removed names are 0, 3, 6 up to 1998, which is (2000 + 2) / 3 = 667 of them, leaving
	// 1333. The order is kept: "f0" is gone, "first" stands where "f1" was, then come "f2" and
	// "f4".
	ASSERT_EQ(names.size(), static_cast<size_t>(kCount - (kCount + 2) / 3));
	EXPECT_EQ(names[0], "first");
	EXPECT_EQ(names[1], "f2");
	EXPECT_EQ(names[2], "f4");
}

// The default is returned for a missing name and also for a field of another type. A stored false
// wins over a default of true, and GetString without a default gives null.
TEST(MessageFields, DefaultsOfTheConvenienceReaders)
{
	BMessage message;
	message.AddString("s", "value");
	message.AddInt32("n", 5);
	message.AddBool("b", false);
	EXPECT_STREQ(message.GetString("s", "d"), "value");
	EXPECT_STREQ(message.GetString("n", "d"), "d");
	EXPECT_EQ(message.GetString("none"), nullptr);
	EXPECT_EQ(message.GetInt32("n", -1), 5);
	EXPECT_EQ(message.GetInt32("s", -1), -1);
	EXPECT_FALSE(message.GetBool("b", true));
	EXPECT_TRUE(message.GetBool("none", true));
}

TEST(MessageFields, FlattenableObjects)
{
	BMessage message;
	Point3 point;
	point.x = 1;
	point.y = -2;
	point.z = 3;
	ASSERT_EQ(message.AddFlat("p", &point), B_OK);
	Point3 found;
	ASSERT_EQ(message.FindFlat("p", &found), B_OK);
	EXPECT_EQ(found.x, 1);
	EXPECT_EQ(found.y, -2);
	EXPECT_EQ(found.z, 3);
	message.AddInt32("n", 1);
	// The int32 field's type differs from the 'PNT3' that Point3 reports, which is an error of its
	// own, apart from a missing name.
	EXPECT_EQ(message.FindFlat("n", &found), B_BAD_TYPE);
	EXPECT_EQ(message.FindFlat("none", &found), B_NAME_NOT_FOUND);
	EXPECT_EQ(message.AddFlat("p", nullptr), B_BAD_VALUE);
}

// Specifiers work as a stack: each one added becomes the current one, and PopSpecifier steps back
// to the one added before it. The test adds one of each form, walks back through them, then sets
// the current one by index.
TEST(MessageSpecifiers, EachFormAndTheCurrentOne)
{
	BMessage request(B_GET_PROPERTY);
	EXPECT_FALSE(request.HasSpecifiers());
	EXPECT_EQ(request.GetCurrentSpecifier(nullptr), B_BAD_SCRIPT_SYNTAX);
	EXPECT_EQ(request.PopSpecifier(), B_BAD_VALUE);

	ASSERT_EQ(request.AddSpecifier("Title"), B_OK);
	ASSERT_EQ(request.AddSpecifier("Window", 2), B_OK);
	ASSERT_EQ(request.AddSpecifier("Item", 3, 4), B_OK);
	ASSERT_EQ(request.AddSpecifier("View", "status"), B_OK);
	EXPECT_TRUE(request.HasSpecifiers());

	struct Expected {
		int32 form;
		const char* property;
		int32 index;
		int32 range;
		const char* name;
	};
	// Listed from the last added to the first, as popping meets them. A -1 stands for a field the
	// specifier doesn't have, because the readers below use -1 as their default.
	const Expected expected[] = {
		{B_NAME_SPECIFIER, "View", -1, -1, "status"},
		{B_RANGE_SPECIFIER, "Item", 3, 4, nullptr},
		{B_INDEX_SPECIFIER, "Window", 2, -1, nullptr},
		{B_DIRECT_SPECIFIER, "Title", -1, -1, nullptr},
	};
	// Four specifiers were added, so the current index starts at 3 and falls by one with each pop,
	// to -1 after the last.
	int32 current = 3;
	for (const Expected& want : expected) {
		SCOPED_TRACE(want.property);
		int32 index = -1;
		int32 form = -1;
		const char* property = nullptr;
		BMessage specifier;
		ASSERT_EQ(request.GetCurrentSpecifier(&index, &specifier, &form, &property), B_OK);
		EXPECT_EQ(index, current);
		EXPECT_EQ(form, want.form);
		EXPECT_EQ(static_cast<int32>(specifier.what), want.form);
		EXPECT_STREQ(property, want.property);
		EXPECT_STREQ(specifier.GetString("property"), want.property);
		EXPECT_EQ(specifier.GetInt32("index", -1), want.index);
		EXPECT_EQ(specifier.GetInt32("range", -1), want.range);
		if (want.name != nullptr) {
			EXPECT_STREQ(specifier.GetString("name"), want.name);
		}
		// Asked for the property alone, without a specifier to point into.
		const char* alone = nullptr;
		ASSERT_EQ(request.GetCurrentSpecifier(nullptr, nullptr, nullptr, &alone), B_OK);
		EXPECT_STREQ(alone, want.property);
		ASSERT_EQ(request.PopSpecifier(), B_OK);
		current--;
	}
	EXPECT_FALSE(request.HasSpecifiers());
	EXPECT_EQ(request.GetCurrentSpecifier(nullptr), B_BAD_SCRIPT_SYNTAX);
	EXPECT_EQ(request.PopSpecifier(), B_BAD_VALUE);

	// Popping only moved the current index; the specifiers themselves are still in the message, so
	// index 1 brings "Window" back. Valid indexes are 0 to 3.
	ASSERT_EQ(request.SetCurrentSpecifier(1), B_OK);
	const char* property;
	ASSERT_EQ(request.GetCurrentSpecifier(nullptr, nullptr, nullptr, &property), B_OK);
	EXPECT_STREQ(property, "Window");
	EXPECT_EQ(request.SetCurrentSpecifier(4), B_BAD_INDEX);
	EXPECT_EQ(request.SetCurrentSpecifier(-1), B_BAD_INDEX);

	// Removing the specifiers takes the current one with them.
	ASSERT_EQ(request.RemoveName("specifiers"), B_OK);
	EXPECT_FALSE(request.HasSpecifiers());
	EXPECT_EQ(request.GetCurrentSpecifier(nullptr), B_BAD_SCRIPT_SYNTAX);

	// The casts choose between the overloads, as a bare nullptr would fit either pointer type.
	EXPECT_EQ(request.AddSpecifier(static_cast<const char*>(nullptr)), B_BAD_VALUE);
	EXPECT_EQ(request.AddSpecifier(static_cast<const BMessage*>(nullptr)), B_BAD_VALUE);
}

// Adding a specifier doesn't check it. The missing property is noticed only when the current
// specifier is asked for one, and a property that isn't a string counts as missing.
TEST(MessageSpecifiers, ASpecifierWithoutPropertyIsBadSyntax)
{
	BMessage request(B_GET_PROPERTY);
	BMessage specifier(B_DIRECT_SPECIFIER);
	specifier.AddInt32("index", 1);
	ASSERT_EQ(request.AddSpecifier(&specifier), B_OK);
	EXPECT_TRUE(request.HasSpecifiers());
	const char* property = nullptr;
	EXPECT_EQ(request.GetCurrentSpecifier(nullptr, nullptr, nullptr, &property),
		B_BAD_SCRIPT_SYNTAX);

	BMessage wrongType(B_GET_PROPERTY);
	// The same specifier again, now with a "property" of the wrong type.
	specifier.AddInt32("property", 5);
	wrongType.AddSpecifier(&specifier);
	EXPECT_EQ(wrongType.GetCurrentSpecifier(nullptr, nullptr, nullptr, &property),
		B_BAD_SCRIPT_SYNTAX);
}

TEST(MessageSpecifiers, MakeEmptyDropsThemButKeepsWhatAndDeliveryState)
{
	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier("logitem");
	// Sets the flags directly, so the message looks like a delivered reply without any being sent.
	MessagePrivate(&request).SetFlags(MessagePrivate::kWasDelivered | MessagePrivate::kIsReply);
	ASSERT_EQ(request.MakeEmpty(), B_OK);
	EXPECT_TRUE(request.IsEmpty());
	EXPECT_FALSE(request.HasSpecifiers());
	EXPECT_EQ(request.what, static_cast<uint32>(B_GET_PROPERTY));
	EXPECT_TRUE(request.WasDelivered());
	EXPECT_TRUE(request.IsReply());
}

// Contrasts copying with moving. A copy takes the fields, the current specifier and the return
// address but not the duty to reply, so that one request isn't answered twice; a move takes the
// duty too and leaves the source blank.
TEST(MessageCopy, CopyKeepsAllButTheReplyObligation)
{
	// The numbers are arbitrary. They are only compared for equality, never sent to.
	BPrivate::messenger_address address;
	address.team = 77;
	address.port = 3;
	address.token = 9;
	address.incarnation = 12345;
	const uint32 flags = MessagePrivate::kWasDelivered | MessagePrivate::kSourceWaiting
		| MessagePrivate::kReplyRequired | MessagePrivate::kSourceRemote;

	BMessage original(B_GET_PROPERTY);
	original.AddSpecifier("a");
	original.AddSpecifier("b");
	// Leaves "a" current although "b" was added last, so a copy that merely pointed at its last
	// specifier would be caught.
	original.PopSpecifier();
	original.AddString("s", "x");
	MessagePrivate(&original).SetFlags(flags);
	MessagePrivate(&original).SetReturnAddress(address);

	auto checkCopy = [&](BMessage& copy) {
		EXPECT_TRUE(copy.HasSameData(original));
		EXPECT_EQ(MessagePrivate(&copy).Flags(), flags & ~MessagePrivate::kReplyRequired);
		EXPECT_EQ(MessagePrivate(&copy).ReturnAddress(), address);
		// False although the kSourceWaiting flag was copied: without the reply obligation, nobody
		// counts as waiting on this copy.
		EXPECT_FALSE(copy.IsSourceWaiting());
		const char* property;
		ASSERT_EQ(copy.GetCurrentSpecifier(nullptr, nullptr, nullptr, &property), B_OK);
		EXPECT_STREQ(property, "a");
	};
	BMessage constructed(original);
	checkCopy(constructed);
	BMessage assigned('old ');
	// A field only the target has, to show that assignment replaces the old contents and doesn't
	// merge into them.
	assigned.AddInt32("gone", 1);
	assigned = original;
	checkCopy(assigned);
	EXPECT_FALSE(assigned.HasInt32("gone"));
	EXPECT_EQ(MessagePrivate(&original).Flags(), flags);

	// Moving hands everything over, the obligation included.
	BMessage moved(std::move(original));
	EXPECT_EQ(MessagePrivate(&moved).Flags(), flags);
	EXPECT_EQ(MessagePrivate(&moved).ReturnAddress(), address);
	EXPECT_STREQ(moved.GetString("s"), "x");
	EXPECT_TRUE(moved.HasSpecifiers());
	// The source must not owe a reply any more, or two messages would answer for the same request.
	EXPECT_EQ(MessagePrivate(&original).Flags(), 0u);
	EXPECT_TRUE(MessagePrivate(&original).ReturnAddress().IsNull());
	EXPECT_TRUE(original.IsEmpty());
	EXPECT_EQ(original.what, 0u);
	EXPECT_FALSE(original.HasSpecifiers());

	BMessage moveAssigned;
	moveAssigned = std::move(moved);
	EXPECT_EQ(MessagePrivate(&moveAssigned).Flags(), flags);
	EXPECT_EQ(MessagePrivate(&moved).Flags(), 0u);
	EXPECT_TRUE(moved.IsEmpty());

	// Assigns the message to itself through a second name. Taken for an ordinary copy this would
	// clear kReplyRequired, so the flags must come out unchanged.
	BMessage& self = moveAssigned;
	moveAssigned = self;
	EXPECT_STREQ(moveAssigned.GetString("s"), "x");
	EXPECT_EQ(MessagePrivate(&moveAssigned).Flags(), flags);

	// The destructors must not try to answer anyone.
	MessagePrivate(&moveAssigned).SetFlags(0);
}

// Putting a request into another message stores its data and delivery mark, but not the duty to
// reply, which stays with the original.
TEST(MessageCopy, AStoredMessageOwesNoReply)
{
	BMessage request(B_GET_PROPERTY);
	MessagePrivate(&request).SetFlags(MessagePrivate::kWasDelivered | MessagePrivate::kSourceWaiting
		| MessagePrivate::kReplyRequired);
	BMessage holder;
	ASSERT_EQ(holder.AddMessage("request", &request), B_OK);
	BMessage found;
	ASSERT_EQ(holder.FindMessage("request", &found), B_OK);
	EXPECT_TRUE(found.WasDelivered());
	EXPECT_FALSE(found.IsSourceWaiting());
	EXPECT_EQ(MessagePrivate(&found).Flags() & MessagePrivate::kReplyRequired, 0u);
	// Ends the original's obligation before it is destroyed, since no real sender is there to
	// answer.
	MessagePrivate(&request).SetFlags(0);

	// A message added to itself holds its former self.
	holder.AddInt32("n", 4);
	ASSERT_EQ(holder.AddMessage("self", &holder), B_OK);
	BMessage former;
	ASSERT_EQ(holder.FindMessage("self", &former), B_OK);
	EXPECT_EQ(former.GetInt32("n", 0), 4);
	EXPECT_TRUE(former.HasMessage("request"));
	EXPECT_FALSE(former.HasMessage("self"));
}

// Builds equal messages with make and applies one change at a time to a fresh one, so no change
// can hide behind another. Both directions are compared, because a field that only one side has
// could be missed from the other.
TEST(MessageCompare, HasSameDataLooksAtNamesTypesValuesAndOrder)
{
	auto make = [] {
		BMessage message('cmp ');
		message.AddString("a", "x");
		message.AddInt32("b", 1);
		message.AddInt32("b", 2);
		BMessage inner('in  ');
		inner.AddBool("t", true);
		message.AddMessage("m", &inner);
		return message;
	};
	BMessage base = make();
	EXPECT_TRUE(base.HasSameData(make()));

	struct Change {
		const char* what;
		std::function<void(BMessage&)> apply;
	};
	const Change changes[] = {
		{"what", [](BMessage& m) { m.what = 'othr'; }},
		{"value", [](BMessage& m) { m.ReplaceInt32("b", 1, 3); }},
		{"count", [](BMessage& m) { m.AddInt32("b", 3); }},
		{"extra field", [](BMessage& m) { m.AddInt32("c", 0); }},
		{"order",
			[](BMessage& m) {
				// Same names and values, but "a" now comes after "b" and "m".
				m.RemoveName("a");
				m.AddString("a", "x");
			}},
		{"name", [](BMessage& m) { m.Rename("a", "z"); }},
		{"type",
			[](BMessage& m) {
				m.RemoveName("b");
				m.AddInt64("b", 1);
			}},
		{"nested",
			[](BMessage& m) {
				// The same what code as the original inner message, so only the bool inside
				// differs.
				BMessage inner('in  ');
				inner.AddBool("t", false);
				m.ReplaceMessage("m", &inner);
			}},
	};
	for (const Change& change : changes) {
		BMessage changed = make();
		change.apply(changed);
		EXPECT_FALSE(base.HasSameData(changed)) << change.what;
		EXPECT_FALSE(changed.HasSameData(base)) << change.what;
	}

	// Nested messages that differ only in delivery state hold the same data.
	BMessage delivered('in  ');
	delivered.AddBool("t", true);
	MessagePrivate(&delivered).SetFlags(MessagePrivate::kWasDelivered);
	BMessage other = make();
	other.ReplaceMessage("m", &delivered);
	EXPECT_TRUE(base.HasSameData(other));
}

// Looks for pieces of the text rather than the whole, which leaves the layout between them free to
// change. A name with one value is shown without an index, one with several as "result[1]".
TEST(MessageDump, ShowsFieldsValuesAndNesting)
{
	BMessage message(B_REPLY);
	message.AddInt32("error", -1);
	// The quotes and the line break must come out escaped, so that the value stays on one line and
	// its end can be seen.
	message.AddString("text", "a \"quoted\"\nline");
	BMessage inner('innr');
	inner.AddBool("flag", true);
	message.AddMessage("result", &inner);
	message.AddMessage("result", &inner);
	std::string text = message.ToString();
	for (const char* part :
		{"'RPLY'", "error 'LONG' = -1", "text 'CSTR' = \"a \\\"quoted\\\"\\nline\"",
			"result[1] 'MSGG' = BMessage('innr')", "flag 'BOOL' = true"}) {
		EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
	}
}
