// Outside text as a terminal, a CSV file or an error line shows it, and
// quotes of it that stay short.

#include <PrintableText.h>

#include <gtest/gtest.h>

namespace {

using cli::LineBreaks;

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(PrintableTextTest, WhatCouldSteerATerminalBecomesOneReplacementEach)
{
	struct Case {
		const char* what;
		std::string in;
		std::string out; // line breaks replaced
		std::string csv; // line breaks kept
	};
	const Case cases[] = {
		{"plain text and other scripts", "Caf\xc3\xa9 \xf0\x9f\x8e\xb5 \xe2\x80\x94 ok",
			"Caf\xc3\xa9 \xf0\x9f\x8e\xb5 \xe2\x80\x94 ok", "Caf\xc3\xa9 \xf0\x9f\x8e\xb5 \xe2\x80\x94 ok"},
		{"an escape sequence", "a\x1b]0;owned\x07z", "a" + kFFFD + "]0;owned" + kFFFD + "z",
			"a" + kFFFD + "]0;owned" + kFFFD + "z"},
		{"NUL and DEL", std::string("a\0b\x7f", 4), "a" + kFFFD + "b" + kFFFD,
			"a" + kFFFD + "b" + kFFFD},
		{"tab and line breaks", "a\tb\r\nc", "a" + kFFFD + "b" + kFFFD + kFFFD + "c",
			"a\tb\r\nc"},
		{"C1 controls U+0080, U+009B, U+009F", "\xc2\x80x\xc2\x9by\xc2\x9f",
			kFFFD + "x" + kFFFD + "y" + kFFFD, kFFFD + "x" + kFFFD + "y" + kFFFD},
		{"U+00A0 past the C1 controls", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
		{"bidi embeddings and overrides U+202A to U+202E",
			"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
			kFFFD + kFFFD + kFFFD + kFFFD + kFFFD, kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
		{"bidi isolates U+2066 to U+2069", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
			kFFFD + kFFFD + kFFFD + kFFFD, kFFFD + kFFFD + kFFFD + kFFFD},
		{"their neighbours U+2029, U+202F, U+2065, U+206A",
			"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
			"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
			"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
		{"a lone C1 byte", "a\x9b" "b", "a" + kFFFD + "b", "a" + kFFFD + "b"},
		{"an overlong form of ESC", "\xc0\x9b", kFFFD + kFFFD, kFFFD + kFFFD},
		{"a sequence cut short", "a\xe2\x80", "a" + kFFFD, "a" + kFFFD},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(cli::printable_text(c.in), c.out);
		EXPECT_EQ(cli::printable_text(c.in, LineBreaks::kKeep), c.csv);
	}
}

TEST(PrintableTextTest, QuotesStayShortAndCutBetweenCharacters)
{
	const std::string ellipsis = "\xe2\x80\xa6";
	EXPECT_EQ(cli::cut("abcdef", 6), "abcdef");
	EXPECT_EQ(cli::cut("abcdef", 3), "abc" + ellipsis);
	// The limit in the middle of a character cuts before it.
	EXPECT_EQ(cli::cut("ab\xe2\x80\x94", 4), "ab" + ellipsis);
	EXPECT_EQ(cli::cut("ab\xe2\x80\x94"
					   "c",
				  5),
		"ab\xe2\x80\x94" + ellipsis);

	EXPECT_EQ(cli::quoted_text("12"), "\"12\"");
	const std::string fits(cli::kQuoteLimit, 'x');
	EXPECT_EQ(cli::quoted_text(fits), "\"" + fits + "\"");
	const std::string huge(50 << 20, '7');
	EXPECT_EQ(cli::quoted_text(huge),
		"\"" + std::string(cli::kQuoteLimit, '7') + ellipsis + "\" (52428800 bytes)");
}

} // namespace
