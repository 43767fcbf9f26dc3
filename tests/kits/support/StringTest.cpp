/*
 * Pins down how BString treats text as bytes: construction, ownership, editing, searching,
 * comparing and direct buffer access. Much of it concerns input at the edges, such as null
 * pointers, negative or oversized positions, and arguments that point into the string being
 * changed. Tables of cases give the input next to the expected text, and most edits start from a
 * fresh string because they change it in place. Positions and lengths are in bytes; only the
 * character count looks at UTF-8.
 */
#include <support/String.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

TEST(StringTest, NullInputsGiveEmptyStringsNeverNull)
{
	BString fromNull(nullptr);
	ASSERT_NE(fromNull.String(), nullptr);
	EXPECT_STREQ(fromNull.String(), "");
	EXPECT_TRUE(fromNull.IsEmpty());

	BString s("abc");
	// The casts name the const char* overloads. Appending, prepending or streaming null leaves the
	// text as it was.
	s.Append(static_cast<const char*>(nullptr)).Prepend(static_cast<const char*>(nullptr));
	s << static_cast<const char*>(nullptr);
	EXPECT_EQ(s, "abc");
	s.SetTo(nullptr);
	EXPECT_STREQ(s.String(), "");
	// Null compares equal to empty text, but searching for null is B_BAD_VALUE, distinct from the
	// B_ERROR of a search that finds nothing.
	EXPECT_EQ(s.Compare(static_cast<const char*>(nullptr)), 0);
	EXPECT_EQ(s.FindFirst(static_cast<const char*>(nullptr)), B_BAD_VALUE);
}

TEST(StringTest, MaxLengthConstructionStopsAtLimitOrTerminator)
{
	// The shorter of limit and text wins, and a negative limit counts as zero: "hello" with 3
	// gives "hel", with -4 gives "".
	struct Case {
		const char* text;
		int32 maxLength;
		const char* expected;
	} cases[] = {
		{"hello", 3, "hel"},
		{"hi", 10, "hi"},
		{"hello", 0, ""},
		{"hello", -4, ""},
		{nullptr, 5, ""},
	};
	for (const Case& c : cases) {
		EXPECT_STREQ(BString(c.text, c.maxLength).String(), c.expected)
			<< (c.text ? c.text : "(null)") << " / " << c.maxLength;
		// Starts with other text, so a SetTo that yields "" must really clear what was there.
		BString viaSetTo("previous");
		viaSetTo.SetTo(c.text, c.maxLength);
		EXPECT_STREQ(viaSetTo.String(), c.expected);
	}
}

TEST(StringTest, CopyMoveAndAdopt)
{
	BString a("one");
	BString b(a);
	// Changing the copy must not show in the original, even if the two were to share storage.
	b += "!";
	EXPECT_EQ(a, "one");
	EXPECT_EQ(b, "one!");

	BString moved(std::move(b));
	EXPECT_EQ(moved, "one!");
	// A moved-from string stays usable: it is empty and still gives a valid pointer. Adopt leaves
	// its source empty in the same way.
	EXPECT_TRUE(b.IsEmpty());
	EXPECT_STREQ(b.String(), "");

	BString target("old");
	target.Adopt(moved);
	EXPECT_EQ(target, "one!");
	EXPECT_TRUE(moved.IsEmpty());

	BString& alias = target;
	target = alias; // self-assignment keeps the text
	EXPECT_EQ(target, "one!");
}

TEST(StringTest, StreamOperatorsFormatNumbersInDecimal)
{
	BString s;
	// The values sit at the edges of their types: 4000000000 does not fit a signed 32-bit number,
	// and INT64_MIN has no positive counterpart to negate to. Floating-point numbers get two
	// decimals, so 1.5 becomes 1.50.
	s << "n=" << int32(-42) << ' ' << uint32(4000000000u) << ' ' << int64(INT64_MIN) << ' '
	  << uint64(UINT64_MAX) << ' ' << 1.5f << ' ' << BString("end");
	EXPECT_EQ(s, "n=-42 4000000000 -9223372036854775808 18446744073709551615 1.50 end");

	BString huge;
	huge << 1e300;
	// 1e300 has 301 digits before the point; the point and two decimals make 304.
	EXPECT_EQ(huge.Length(), 301 + 3) << "a large double is written in full";
}

TEST(StringTest, EditingClampsPositionsInsteadOfOverrunning)
{
	// The lambdas return by value, so the result outlives the temporary that was edited. Inserting
	// clamps its position to the text, so -3 means 0 and 99 means the end, while Remove with a
	// start outside the text changes nothing. Inserting at 2 splits "held" into "he" and "ld".
	struct Case {
		const char* name;
		BString (*edit)();
		const char* expected;
	} cases[] = {
		{"insert middle", [] { return BString("held").Insert("llo wor", 2); }, "hello world"},
		{"insert past end", [] { return BString("ab").Insert("c", 99); }, "abc"},
		{"insert before start", [] { return BString("bc").Insert("a", -3); }, "abc"},
		{"insert chars", [] { return BString("ad").Insert('x', 2, 1); }, "axxd"},
		{"prepend", [] { return BString("world").Prepend("hello "); }, "hello world"},
		{"append length", [] { return BString("a").Append("bcdef", 2); }, "abc"},
		{"append chars", [] { return BString("a").Append('-', 3); }, "a---"},
		{"remove middle", [] { return BString("abcdef").Remove(1, 2); }, "adef"},
		{"remove past end", [] { return BString("abcdef").Remove(4, 100); }, "abcd"},
		{"remove bad start", [] { return BString("abc").Remove(7, 1); }, "abc"},
		{"remove negative", [] { return BString("abc").Remove(-1, 2); }, "abc"},
		{"truncate", [] { return BString("abcdef").Truncate(2); }, "ab"},
		{"truncate longer", [] { return BString("ab").Truncate(10); }, "ab"},
		{"truncate negative", [] { return BString("ab").Truncate(-1); }, ""},
		{"set chars", [] { return BString().SetTo('z', 3); }, "zzz"},
		{"make empty", [] { return BString("x").MakeEmpty(); }, ""},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.edit(), c.expected) << c.name;
}

TEST(StringTest, EditsWithTheirOwnTextAsArgument)
{
	BString s("abc");
	s.Append(s);
	EXPECT_EQ(s, "abcabc");
	// The argument points into the buffer that is being enlarged and shifted. The six old bytes go
	// in after the first three, giving twelve.
	s.Insert(s.String(), 3);
	EXPECT_EQ(s, "abcabcabcabc");
	// Skipping nine of the twelve bytes leaves the last "abc", copied from within the string's own
	// buffer.
	s.SetTo(s.String() + 9);
	EXPECT_EQ(s, "abc");
	s.SetTo(s.String() + 1, 1);
	EXPECT_EQ(s, "b");
	s.Prepend(s);
	EXPECT_EQ(s, "bb");
}

TEST(StringTest, ReplaceAndRemoveAll)
{
	// The last three columns are the results of replacing all, the first and the last match.
	// Inserted text is not searched again, so "aa" with a to aa stops at "aaaa". Matches do not
	// overlap: "aaaa" holds two of "aa". An empty search text changes nothing, and a null
	// replacement deletes.
	struct Case {
		const char* text;
		const char* from;
		const char* to;
		const char* all;
		const char* first;
		const char* last;
	} cases[] = {
		{"a&b&c", "&", "&amp;", "a&amp;b&amp;c", "a&amp;b&c", "a&b&amp;c"},
		{"aa", "a", "aa", "aaaa", "aaa", "aaa"},
		{"aaaa", "aa", "b", "bb", "baa", "aab"},
		{"none", "x", "y", "none", "none", "none"},
		{"keep", "", "y", "keep", "keep", "keep"},
		{"cut", "u", nullptr, "ct", "ct", "ct"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(BString(c.text).ReplaceAll(c.from, c.to), c.all) << c.text;
		EXPECT_EQ(BString(c.text).ReplaceFirst(c.from, c.to), c.first) << c.text;
		EXPECT_EQ(BString(c.text).ReplaceLast(c.from, c.to), c.last) << c.text;
	}
	// The third argument caps the number of replacements, so the third x stays.
	EXPECT_EQ(BString("xaxbxc").ReplaceAll("x", "-", 2), "xa-b-c");
	EXPECT_EQ(BString("a.b.c").RemoveAll("."), "abc");
	EXPECT_EQ(BString("a.b.c").RemoveFirst("."), "ab.c");
	EXPECT_EQ(BString("a.b.c").RemoveLast("."), "a.bc");
	EXPECT_EQ(BString("a.b.c").ReplaceAll('.', '/'), "a/b/c");
}

TEST(StringTest, SearchingReturnsOffsetsOrError)
{
	BString s("Hello, hello");
	EXPECT_EQ(s.FindFirst("llo"), 2);
	// The offset is where the search begins, but the result still counts from the start of the
	// string: the second "llo" is at 9.
	EXPECT_EQ(s.FindFirst("llo", 3), 9);
	EXPECT_EQ(s.FindFirst("llo", 100), B_ERROR);
	EXPECT_EQ(s.FindFirst("xyz"), B_ERROR);
	EXPECT_EQ(s.FindFirst('o'), 4);
	EXPECT_EQ(s.FindFirst(BString("hello")), 7);
	EXPECT_EQ(s.FindLast("llo"), 9);
	// Searching backwards from 8 passes over the match at 9 and finds the one at 2. Likewise the
	// first 'o' is at 4, so searching back from 3 fails.
	EXPECT_EQ(s.FindLast("llo", 8), 2);
	EXPECT_EQ(s.FindLast('H'), 0);
	EXPECT_EQ(s.FindLast('o', 3), B_ERROR);
	EXPECT_EQ(s.IFindFirst("HELLO"), 0);
	EXPECT_EQ(s.IFindFirst("HELLO", 1), 7);
	EXPECT_EQ(s.IFindLast("HELLO"), 7);
	// The search text is longer than the string, so it cannot match and must not be read past the
	// end.
	EXPECT_EQ(s.IFindFirst("hello, hello, hello"), B_ERROR);
	EXPECT_EQ(BString().FindFirst("a"), B_ERROR);
}

TEST(StringTest, ComparisonsAndOperators)
{
	BString apple("apple");
	EXPECT_LT(apple.Compare("banana"), 0);
	// Case-sensitive order follows byte values, where lowercase ASCII letters come after uppercase
	// ones.
	EXPECT_GT(apple.Compare("APPLE"), 0);
	EXPECT_EQ(apple.ICompare("APPLE"), 0);
	EXPECT_LT(apple.ICompare("APPLES"), 0);
	// The length limits both sides: "ap" equals "ap", but the third bytes, p and r, differ.
	EXPECT_EQ(apple.Compare("apricot", 2), 0);
	EXPECT_NE(apple.Compare("apricot", 3), 0);
	EXPECT_EQ(apple.ICompare("APRicot", 2), 0);
	EXPECT_TRUE(apple == "apple");
	EXPECT_TRUE("apple" == apple);
	EXPECT_TRUE(apple != "Apple");
	EXPECT_TRUE(apple < BString("b"));
	EXPECT_TRUE("a" < apple);
	EXPECT_TRUE(apple < "b");
	EXPECT_EQ(Compare(BString("a"), BString("b")), -1);
	EXPECT_EQ(ICompare(BString("A"), BString("a")), 0);
	// Bytes above 0x7F sort after ASCII, as unsigned bytes.
	EXPECT_LT(BString("z").Compare("\xC3\xA9"), 0);
	EXPECT_EQ(BString("a") + "b" + BString("c"), "abc");
	EXPECT_EQ("x" + BString("y"), "xy");
}

TEST(StringTest, CaseChangesTouchOnlyAsciiLetters)
{
	// The two bytes of the accented letter must come through unchanged; converting them one by one
	// could break the UTF-8 sequence.
	EXPECT_EQ(BString("MiXeD 123 \xC3\x89").ToLower(), "mixed 123 \xC3\x89");
	EXPECT_EQ(BString("MiXeD 123 \xC3\xA9").ToUpper(), "MIXED 123 \xC3\xA9");
}

TEST(StringTest, CountCharsCountsUtf8CodePoints)
{
	EXPECT_EQ(BString("").CountChars(), 0);
	EXPECT_EQ(BString("abc").CountChars(), 3);
	BString mixed("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"); // a é € 🎵
	// The characters take 1, 2, 3 and 4 bytes, which is 10 bytes but four code points.
	EXPECT_EQ(mixed.Length(), 10);
	EXPECT_EQ(mixed.CountChars(), 4);
}

TEST(StringTest, ByteAccessIsBoundsChecked)
{
	BString s("ab");
	EXPECT_EQ(s.ByteAt(1), 'b');
	EXPECT_EQ(s[0], 'a');
	// Index 2 equals the length. Outside the text the answer is '\0' rather than an error.
	EXPECT_EQ(s.ByteAt(2), '\0');
	EXPECT_EQ(s.ByteAt(-1), '\0');
}

TEST(StringTest, LockBufferLetsCallersWriteInPlace)
{
	BString s("xy");
	// The argument is the room wanted; "written" needs 8 bytes with its terminator.
	char* buffer = s.LockBuffer(16);
	ASSERT_NE(buffer, nullptr);
	strcpy(buffer, "written");
	// Without a length the string measures itself up to the terminator, so the text written must
	// be terminated.
	s.UnlockBuffer();
	EXPECT_EQ(s, "written");
	EXPECT_EQ(s.Length(), 7);

	// Asking for less room than the seven bytes in use keeps the text. The explicit length then
	// cuts "Written" to "Wri".
	buffer = s.LockBuffer(4);
	buffer[0] = 'W';
	s.UnlockBuffer(3);
	EXPECT_EQ(s, "Wri");

	s.LockBuffer(2);
	s.UnlockBuffer(100);
	EXPECT_EQ(s, "Wri") << "a length past the buffer is clamped";
}

} // namespace
