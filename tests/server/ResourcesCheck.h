/*
 * Reads an executable's resources, requires an exact list of four in a fixed order, then decodes
 * them and compares signature, type, flags and versions with the caller's values or with
 * constants. Each stage uses the result of the one before, so a failed ASSERT ends the helper
 * there; the calling test itself goes on.
 */
#pragma once

// Checks the standard application resources that an executable carries.

#include <private/app/Resources.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace testing_support {

inline void expect_app_resources(const char* path, const char* signature, const char* shortInfo,
	const char* longInfo)
{
	std::vector<BPrivate::resource_item> items;
	ASSERT_EQ(BPrivate::read_resources(path, &items), B_OK) << path;
	struct Expected {
		type_code type;
		int32 id;
		const char* name;
	};
	const Expected expected[] = {
		{'MIMS', 1, "BEOS:APP_SIG"},
		{'MIMS', 2, "BEOS:TYPE"},
		{'APPV', 1, "BEOS:APP_VERSION"},
		{'APPF', 1, "BEOS:APP_FLAGS"},
	};
	// Comes before the loop because expected[i] is indexed by the number of resources found: a
	// fifth one would read past the table.
	ASSERT_EQ(items.size(), std::size(expected));
	for (size_t i = 0; i < items.size(); i++) {
		EXPECT_EQ(items[i].type, expected[i].type) << expected[i].name;
		EXPECT_EQ(items[i].id, expected[i].id) << expected[i].name;
		EXPECT_EQ(items[i].name, expected[i].name);
	}

	BPrivate::app_resources resources;
	ASSERT_EQ(BPrivate::decode_app_resources(items, &resources), B_OK);
	EXPECT_EQ(resources.signature, signature);
	EXPECT_EQ(resources.type, "application/x-vnd.Be-elfexecutable");
	EXPECT_TRUE(resources.hasFlags);
	EXPECT_EQ(resources.flags, 4u);
	ASSERT_TRUE(resources.hasVersion);
	const version_info& app = resources.versions[B_APP_VERSION_KIND];
	EXPECT_EQ(app.major, 1u);
	EXPECT_EQ(app.middle, 0u);
	EXPECT_EQ(app.minor, 0u);
	EXPECT_EQ(app.variety, static_cast<uint32>(B_FINAL_VERSION));
	EXPECT_EQ(app.internal, 0u);
	EXPECT_STREQ(app.short_info, shortInfo);
	// A null longInfo means the caller leaves the wording open; the text must then only be longer
	// than 20 characters.
	if (longInfo != nullptr)
		EXPECT_STREQ(app.long_info, longInfo);
	else
		EXPECT_GT(std::strlen(app.long_info), 20u);
	const version_info& system = resources.versions[B_SYSTEM_VERSION_KIND];
	EXPECT_EQ(system.major + system.middle + system.minor + system.variety + system.internal, 0u);
	EXPECT_STREQ(system.short_info, "");
	EXPECT_STREQ(system.long_info, "");
}

} // namespace testing_support
