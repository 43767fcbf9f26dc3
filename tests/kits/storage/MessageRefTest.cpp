// entry_refs as message values: through flattening, as stored settings keep
// them, and against malformed ref bytes.

#include <app/Message.h>
#include <storage/Entry.h>
#include <storage/Path.h>
#include <private/storage/StoragePrivate.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Stores a real ref and an unset one under one name, sends the message through Flatten and
// Unflatten, and reads both back by index, so an unset ref has to survive storage as a value of
// its own.
TEST(MessageRefTest, RefsSurviveFlatteningInSettings)
{
	testing_support::TempDir dir;
	entry_ref destination, empty;
	ASSERT_EQ(get_ref_for_path((dir / "Songtrail-output").c_str(), &destination), B_OK);

	BMessage settings('sett');
	ASSERT_EQ(settings.AddRef("destination", &destination), B_OK);
	// The unset ref takes index 1 and is not dropped, which is why the count below is 2 and index
	// 2 is the first one missing.
	ASSERT_EQ(settings.AddRef("destination", &empty), B_OK);
	EXPECT_TRUE(settings.HasRef("destination"));
	EXPECT_TRUE(settings.HasRef("destination", 1));
	EXPECT_FALSE(settings.HasRef("destination", 2));
	type_code type;
	int32 count;
	ASSERT_EQ(settings.GetInfo("destination", &type, &count), B_OK);
	EXPECT_EQ(type, B_REF_TYPE);
	EXPECT_EQ(count, 2);

	std::string flat;
	ASSERT_EQ(settings.Flatten(&flat), B_OK);
	BMessage stored;
	ASSERT_EQ(stored.Unflatten(flat.data(), flat.size()), B_OK);

	entry_ref back;
	ASSERT_EQ(stored.FindRef("destination", &back), B_OK);
	EXPECT_EQ(back, destination);
	EXPECT_STREQ(BPath(&back).Path(), (dir / "Songtrail-output").c_str());
	// back still holds the first ref here, so the null name checked below shows that FindRef
	// clears old contents when the stored ref is empty.
	ASSERT_EQ(stored.FindRef("destination", 1, &back), B_OK);
	EXPECT_EQ(back, empty);
	EXPECT_EQ(back.name, nullptr);
	EXPECT_EQ(stored.FindRef("destination", 2, &back), B_BAD_INDEX);
	EXPECT_EQ(stored.FindRef("missing", &back), B_NAME_NOT_FOUND);
	EXPECT_EQ(stored.FindRef("destination", nullptr), B_BAD_VALUE);
	EXPECT_EQ(settings.AddRef("x", nullptr), B_BAD_VALUE);
}

TEST(MessageRefTest, ReplaceRefAndMalformedValues)
{
	testing_support::TempDir dir;
	entry_ref first, second;
	ASSERT_EQ(get_ref_for_path((dir / "a").c_str(), &first), B_OK);
	ASSERT_EQ(get_ref_for_path((dir / "b").c_str(), &second), B_OK);
	BMessage message;
	ASSERT_EQ(message.AddRef("ref", &first), B_OK);
	ASSERT_EQ(message.ReplaceRef("ref", &second), B_OK);
	entry_ref back;
	ASSERT_EQ(message.FindRef("ref", &back), B_OK);
	EXPECT_EQ(back, second);

	// A B_REF_TYPE value whose bytes are not a ref is an error, not a crash.
	const char junk[] = "\x01\x01\x00\x00 not a ref";
	// sizeof is needed because the bytes hold zeros: strlen would stop after 2, while the array
	// has 15 with its terminator.
	ASSERT_EQ(message.AddData("junk", B_REF_TYPE, junk, sizeof(junk), false), B_OK);
	// A recognisable ref to start from: a failed FindRef must leave the caller's value as it was.
	entry_ref untouched(1, 2, "keep");
	EXPECT_EQ(message.FindRef("junk", &untouched), B_BAD_DATA);
	EXPECT_STREQ(untouched.name, "keep");
	// A field of another type is not a ref.
	ASSERT_EQ(message.AddString("text", "abc"), B_OK);
	EXPECT_NE(message.FindRef("text", &back), B_OK);
	EXPECT_FALSE(message.HasRef("text"));
}

} // namespace
