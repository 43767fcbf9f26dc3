#include <private/app/RosterPrivate.h>
#include <private/support/Fnv1a.h>

#include <gtest/gtest.h>

namespace {

// Published FNV-1a 64 vectors, and the roster's names made of the hash.
TEST(Fnv1aTest, HashesAreTheKnownValues)
{
	struct Case {
		const char* text;
		uint64 hash;
	} cases[] = {
		{"", 0xcbf29ce484222325ull},
		{"a", 0xaf63dc4c8601ec8cull},
		{"foobar", 0x85944171f73967e8ull},
	};
	for (const Case& c : cases)
		EXPECT_EQ(BPrivate::fnv1a(c.text), c.hash) << c.text;
	static_assert(BPrivate::fnv1a("a") == 0xaf63dc4c8601ec8cull);

	// The key is the hash of the signature in lower case.
	EXPECT_EQ(BPrivate::roster_entry_name("application/x-vnd.qvx.overhear", 42),
		"c20205c0e5ccfafc-42.app");
	EXPECT_EQ(BPrivate::roster_entry_name("Application/X-Vnd.QVX.Overhear", 42),
		"c20205c0e5ccfafc-42.app");
}

} // namespace
