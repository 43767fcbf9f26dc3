#include <private/support/FileNames.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using BPrivate::escape_file_name;
using BPrivate::file_name_escaping;

// The names the settings of the player and the launch registry have always
// been kept under: a file written by an earlier version must be found.
TEST(FileNamesTest, EscapedNamesAreTheOnesEarlierVersionsWrote)
{
	file_name_escaping registry;
	registry.lowerCase = true;
	registry.plainPlus = true;
	registry.plainLeadingDot = true;
	struct Case {
		const char* text;
		const char* settings; // the default: add-on identifiers
		const char* registry; // signatures
	} cases[] = {
		{"qvx-Songtrail", "qvx-Songtrail", "qvx-songtrail"},
		{"UPPER_case-9", "UPPER_case-9", "upper_case-9"},
		{"application/x-vnd.QVX.Overhear", "application%2fx-vnd.QVX.Overhear",
			"application%2fx-vnd.qvx.overhear"},
		{".hidden", "%2ehidden", ".hidden"},
		{"..", "%2e.", ".."},
		{"a.b", "a.b", "a.b"},
		{"a+b", "a%2bb", "a+b"},
		{"A b", "A%20b", "a%20b"},
		{"x%y", "x%25y", "x%25y"},
		{"~x", "%7ex", "%7ex"},
		{"caf\xc3\xa9", "caf%c3%a9", "caf%c3%a9"},
		{"\x01\x7f\xff", "%01%7f%ff", "%01%7f%ff"},
		{"", "%", "%"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(escape_file_name(c.text, file_name_escaping()), c.settings) << c.text;
		EXPECT_EQ(escape_file_name(c.text, registry), c.registry) << c.text;
	}
}

} // namespace
