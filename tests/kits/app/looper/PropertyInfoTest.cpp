// BPropertyInfo: matching rules and the flattened table.

#include <app/PropertyInfo.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how BPropertyInfo finds the table entry for a scripting request, and how such a table
// survives flattening and unflattening. An entry without a name ends this table, and the position
// of a matching entry is the number FindMatch returns. The matching test and the malformed-bytes
// test share it and only read it, while the round trip builds tables of its own because it also
// needs value infos and compound types. No test depends on another having run.
property_info sTable[] = {
	{"logitem", {B_GET_PROPERTY}, {B_DIRECT_SPECIFIER}, "Retrieves the log.", 7, {}, {}, {}},
	{"Window", {}, {B_INDEX_SPECIFIER, B_REVERSE_INDEX_SPECIFIER}, nullptr, 1, {}, {}, {}},
	{"Window", {B_COUNT_PROPERTIES}, {B_DIRECT_SPECIFIER}, nullptr, 2, {B_INT32_TYPE}, {}, {}},
	{"Anything", {B_SET_PROPERTY, B_GET_PROPERTY}, {}, nullptr, 3, {B_STRING_TYPE}, {}, {}},
	{},
};

} // namespace

TEST(PropertyInfoTest, FindMatchFollowsCommandsFormsAndPosition)
{
	BPropertyInfo info(sTable);
	// Each row is one request and the answer it must get: the position of the matching entry, or
	// B_ERROR. Only the "logitem" row tells position (0) from extra data (7); in the other
	// matching rows the two numbers are equal. The order of the two "Window" entries matters too:
	// a count request at index 2 stops at entry 1, while at index 0 it passes that entry by and
	// reaches entry 2.
	struct Case {
		uint32 what;
		int32 index;
		int32 form;
		const char* property;
		int32 expected;
		uint32 data;
	} cases[] = {
		{B_GET_PROPERTY, 0, B_DIRECT_SPECIFIER, "logitem", 0, 7},
		{B_GET_PROPERTY, 0, B_INDEX_SPECIFIER, "logitem", B_ERROR, 0},
		{B_SET_PROPERTY, 0, B_DIRECT_SPECIFIER, "logitem", B_ERROR, 0},
		{B_GET_PROPERTY, 1, B_DIRECT_SPECIFIER, "logitem", B_ERROR, 0},
		{B_GET_PROPERTY, 0, B_DIRECT_SPECIFIER, "LOGITEM", B_ERROR, 0},
		{B_GET_PROPERTY, 0, B_DIRECT_SPECIFIER, "logitems", B_ERROR, 0},
		// Entries without commands only match a specifier with more after it.
		{B_GET_PROPERTY, 1, B_INDEX_SPECIFIER, "Window", 1, 1},
		{B_GET_PROPERTY, 0, B_INDEX_SPECIFIER, "Window", B_ERROR, 0},
		{B_COUNT_PROPERTIES, 2, B_REVERSE_INDEX_SPECIFIER, "Window", 1, 1},
		{B_COUNT_PROPERTIES, 0, B_DIRECT_SPECIFIER, "Window", 2, 2},
		// No forms listed: any form.
		{B_SET_PROPERTY, 0, B_NAME_SPECIFIER, "Anything", 3, 3},
		{B_DELETE_PROPERTY, 0, B_NAME_SPECIFIER, "Anything", B_ERROR, 0},
	};
	for (const Case& item : cases) {
		BMessage message(item.what);
		BMessage specifier(item.form);
		// Starts at 0 for each row, so a row that expects B_ERROR also shows that no entry's extra
		// data was handed out.
		uint32 data = 0;
		EXPECT_EQ(info.FindMatch(&message, item.index, &specifier, item.form, item.property, &data),
			item.expected)
			<< item.property << " index " << item.index << " form " << item.form;
		EXPECT_EQ(data, item.data) << item.property;
	}
	BMessage message(B_GET_PROPERTY);
	// A null property name must be refused, not compared. The specifier may be null because the
	// form is passed separately, and the data pointer can be left out.
	EXPECT_EQ(info.FindMatch(&message, 0, nullptr, B_DIRECT_SPECIFIER, nullptr), B_ERROR);
	EXPECT_EQ(BPropertyInfo().FindMatch(&message, 0, nullptr, B_DIRECT_SPECIFIER, "logitem"),
		B_ERROR);
}

TEST(PropertyInfoTest, FlattenRoundTripKeepsEveryMember)
{
	// Filled unevenly on purpose: "Title" has two commands and two pairs in a compound type, so
	// list order can be checked, while "Empty" has a null usage that must not come back as an
	// empty string.
	property_info properties[] = {
		{"Title", {B_GET_PROPERTY, B_SET_PROPERTY}, {B_DIRECT_SPECIFIER}, "The title.", 11,
			{B_STRING_TYPE}, {{{{"text", B_STRING_TYPE}, {"size", B_INT32_TYPE}}}}, {}},
		{"Empty", {}, {}, nullptr, 0, {}, {}, {}},
		{},
	};
	value_info values[] = {
		{"Go", 'go  ', B_COMMAND_KIND, "Starts.", 5, {}},
		{},
	};
	BPropertyInfo original(properties, values);
	EXPECT_EQ(original.TypeCode(), static_cast<type_code>(B_PROPERTY_INFO_TYPE));
	EXPECT_FALSE(original.IsFixedSize());
	std::vector<char> flat(static_cast<size_t>(original.FlattenedSize()));
	ASSERT_EQ(original.Flatten(flat.data(), static_cast<ssize_t>(flat.size())), B_OK);
	// A buffer one byte short must be refused. The copy below is read from this same buffer, so
	// the refused call must not have spoiled it either.
	EXPECT_EQ(original.Flatten(flat.data(), static_cast<ssize_t>(flat.size()) - 1), B_BAD_VALUE);

	BPropertyInfo copy;
	ASSERT_EQ(copy.Unflatten(B_PROPERTY_INFO_TYPE, flat.data(), static_cast<ssize_t>(flat.size())),
		B_OK);
	ASSERT_EQ(copy.CountProperties(), 2);
	ASSERT_EQ(copy.CountValues(), 1);
	const property_info& title = copy.Properties()[0];
	EXPECT_STREQ(title.name, "Title");
	EXPECT_STREQ(title.usage, "The title.");
	EXPECT_EQ(title.extra_data, 11u);
	EXPECT_EQ(title.commands[0], static_cast<uint32>(B_GET_PROPERTY));
	EXPECT_EQ(title.commands[1], static_cast<uint32>(B_SET_PROPERTY));
	// A zero ends the command list, so the slot after the two real commands must read 0 and not
	// leftover bytes.
	EXPECT_EQ(title.commands[2], 0u);
	EXPECT_EQ(title.specifiers[0], static_cast<uint32>(B_DIRECT_SPECIFIER));
	EXPECT_EQ(title.types[0], static_cast<uint32>(B_STRING_TYPE));
	EXPECT_STREQ(title.ctypes[0].pairs[1].name, "size");
	EXPECT_EQ(title.ctypes[0].pairs[1].type, static_cast<type_code>(B_INT32_TYPE));
	EXPECT_EQ(title.ctypes[1].pairs[0].name, nullptr);
	EXPECT_STREQ(copy.Properties()[1].name, "Empty");
	EXPECT_EQ(copy.Properties()[1].usage, nullptr);
	EXPECT_STREQ(copy.Values()[0].name, "Go");
	EXPECT_EQ(copy.Values()[0].value, static_cast<uint32>('go  '));
	EXPECT_STREQ(copy.Values()[0].usage, "Starts.");
	EXPECT_EQ(copy.Values()[0].extra_data, 5u);

	// The unflattened table works for matching, and flattens to the same bytes.
	BMessage get(B_GET_PROPERTY);
	EXPECT_EQ(copy.FindMatch(&get, 0, nullptr, B_DIRECT_SPECIFIER, "Title"), 0);
	std::vector<char> again(static_cast<size_t>(copy.FlattenedSize()));
	ASSERT_EQ(copy.Flatten(again.data(), static_cast<ssize_t>(again.size())), B_OK);
	// Comparing the bytes also covers what the checks above pass over, such as the extra data of
	// "Empty".
	EXPECT_EQ(again, flat);
}

TEST(PropertyInfoTest, UnflattenRefusesMalformedBytesAndKeepsItsTable)
{
	BPropertyInfo source(sTable);
	std::vector<char> flat(static_cast<size_t>(source.FlattenedSize()));
	ASSERT_EQ(source.Flatten(flat.data(), static_cast<ssize_t>(flat.size())), B_OK);

	// The target starts with a valid table and meets each refusal in turn, so the check at the end
	// covers them all together.
	BPropertyInfo target(sTable);
	EXPECT_EQ(target.Unflatten(B_STRING_TYPE, flat.data(), static_cast<ssize_t>(flat.size())),
		B_BAD_TYPE);
	// Tries each proper prefix, from no bytes to one short of the whole, so there is no cut at
	// which a shortened table passes as complete.
	for (size_t length = 0; length < flat.size(); length++) {
		EXPECT_EQ(target.Unflatten(B_PROPERTY_INFO_TYPE, flat.data(), static_cast<ssize_t>(length)),
			B_BAD_DATA)
			<< "truncated to " << length;
	}
	std::vector<char> longer = flat;
	// The data must be used up exactly: a complete table followed by one more byte is refused as
	// well.
	longer.push_back(0);
	EXPECT_EQ(target.Unflatten(B_PROPERTY_INFO_TYPE, longer.data(),
				  static_cast<ssize_t>(longer.size())),
		B_BAD_DATA)
		<< "trailing bytes";

	std::vector<char> lying = flat;
	// Four equal bytes read the same in either byte order: 0x7f7f7f7f, a positive count of
	// 2139062143, far more entries than the buffer could hold.
	lying[1] = lying[2] = lying[3] = lying[4] = '\x7f'; // property count
	EXPECT_EQ(target.Unflatten(B_PROPERTY_INFO_TYPE, lying.data(),
				  static_cast<ssize_t>(lying.size())),
		B_BAD_DATA);

	std::vector<char> badEndian = flat;
	badEndian[0] = 2;
	EXPECT_EQ(target.Unflatten(B_PROPERTY_INFO_TYPE, badEndian.data(),
				  static_cast<ssize_t>(badEndian.size())),
		B_BAD_DATA);

	// Compares addresses, not contents: the target must still point at the very array it was
	// constructed with.
	EXPECT_EQ(target.Properties(), sTable) << "a refused Unflatten leaves the table";
}
