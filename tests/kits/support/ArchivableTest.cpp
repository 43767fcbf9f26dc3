/*
 * Checks that an object is archived under its class name and that the name leads back to a
 * function that can build it. Archive writes the "class" entry, ClassRegistration objects fill a
 * table from names to functions, and instantiate_object looks the entry up and calls the function
 * it finds. The table is shared by the whole process, including loaded images, so each test takes
 * its registrations away again and several check that the name is really gone.
 */
#include <support/Archivable.h>

#include <app/Message.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <dlfcn.h>
#include <thread>
#include <vector>

// Declared outside the unnamed namespace, because the archived name includes enclosing namespaces
// and the tests expect plain "plain_thing".
class plain_thing : public BArchivable {
public:
	// The archive is checked before anything is allocated, and the caller owns the object
	// returned.
	static BArchivable* Instantiate(BMessage* archive)
	{
		if (!validate_instantiation(archive, "plain_thing"))
			return nullptr;
		return new plain_thing;
	}
};

namespace outer {
class Nested : public BArchivable {};
} // namespace outer

namespace {

// Registered but building nothing, this lets a successful lookup be told apart from a successful
// instantiation.
BArchivable* make_nothing(BMessage*)
{
	return nullptr;
}
// This and make_second are different functions, so the pointer a lookup returns tells which
// registration won.
BArchivable* make_first(BMessage*)
{
	return new plain_thing;
}
BArchivable* make_second(BMessage*)
{
	return new outer::Nested;
}

TEST(ArchivableTest, ArchiveNamesTheMostDerivedClass)
{
	plain_thing plain;
	outer::Nested nested;
	// Archiving through a reference to the base shows that the name comes from the object's real
	// type, not from the type it is called through.
	BArchivable& viaBase = nested;

	BMessage archive('TEST');
	ASSERT_EQ(plain.Archive(&archive), B_OK);
	EXPECT_EQ(archive.what, uint32('TEST')) << "Archive leaves what alone";
	EXPECT_STREQ(archive.GetString("class"), "plain_thing");

	BMessage nestedArchive;
	ASSERT_EQ(viaBase.Archive(&nestedArchive, false), B_OK);
	EXPECT_STREQ(nestedArchive.GetString("class"), "outer::Nested");

	EXPECT_EQ(plain.Archive(nullptr), B_BAD_VALUE);
	EXPECT_EQ(BArchivable::Instantiate(&archive), nullptr);
	EXPECT_EQ(plain.Perform(0, nullptr), B_ERROR);
}

TEST(ArchivableTest, ValidateInstantiationLooksAtTheFirstClassEntry)
{
	BMessage archive;
	archive.AddString("class", "derived");
	archive.AddString("class", "base");

	EXPECT_TRUE(validate_instantiation(&archive, "derived"));
	// errno is cleared first, since a value left by an earlier call could otherwise satisfy the
	// check after it.
	errno = 0;
	EXPECT_FALSE(validate_instantiation(&archive, "base"));
	EXPECT_EQ(errno, B_BAD_VALUE);

	BMessage empty;
	errno = 0;
	EXPECT_FALSE(validate_instantiation(&empty, "derived"));
	EXPECT_EQ(errno, B_BAD_VALUE);
	EXPECT_FALSE(validate_instantiation(nullptr, "derived"));
	EXPECT_FALSE(validate_instantiation(&archive, nullptr));

	// A "class" entry of another type counts as no class name.
	BMessage wrongType;
	wrongType.AddInt32("class", 5);
	EXPECT_FALSE(validate_instantiation(&wrongType, "derived"));
}

TEST(ArchivableTest, RegistrationLastsForItsScope)
{
	BMessage archive;
	archive.AddString("class", "plain_thing");
	EXPECT_EQ(find_instantiation_func("plain_thing"), nullptr);
	errno = 0;
	EXPECT_EQ(instantiate_object(&archive), nullptr);
	EXPECT_EQ(errno, B_BAD_VALUE);
	{
		// The entry exists from this line to the closing brace, and the same lookups are made
		// before, inside and after that scope.
		BPrivate::ClassRegistration registration("plain_thing", plain_thing::Instantiate);
		EXPECT_EQ(find_instantiation_func("plain_thing"), &plain_thing::Instantiate);
		EXPECT_EQ(find_instantiation_func(&archive), &plain_thing::Instantiate);
		BArchivable* object = instantiate_object(&archive);
		ASSERT_NE(object, nullptr);
		EXPECT_NE(dynamic_cast<plain_thing*>(object), nullptr);
		delete object;
	}
	EXPECT_EQ(find_instantiation_func("plain_thing"), nullptr);
	EXPECT_EQ(instantiate_object(&archive), nullptr);
}

TEST(ArchivableTest, NewestRegistrationWinsAndRemovalRevealsTheOlder)
{
	// Both are on the heap so that they can be deleted in either order. Scopes could only remove
	// the newer one first.
	auto* older = new BPrivate::ClassRegistration("shared_name", make_first);
	auto* newer = new BPrivate::ClassRegistration("shared_name", make_second);
	EXPECT_EQ(find_instantiation_func("shared_name"), &make_second);
	delete newer;
	EXPECT_EQ(find_instantiation_func("shared_name"), &make_first);

	newer = new BPrivate::ClassRegistration("shared_name", make_second);
	delete older; // removing the older one keeps the newer in place
	EXPECT_EQ(find_instantiation_func("shared_name"), &make_second);
	delete newer;
	EXPECT_EQ(find_instantiation_func("shared_name"), nullptr);
}

TEST(ArchivableTest, InstantiateObjectRefusesWhatItCannotBuild)
{
	BPrivate::ClassRegistration registration("refuses", make_nothing);
	BMessage noClass;
	noClass.AddString("title", "x");
	BMessage refused;
	refused.AddString("class", "refuses");
	BMessage unknown;
	unknown.AddString("class", "never_registered");

	EXPECT_EQ(instantiate_object(nullptr), nullptr);
	EXPECT_EQ(instantiate_object(&noClass), nullptr);
	EXPECT_EQ(instantiate_object(&refused), nullptr);
	EXPECT_EQ(instantiate_object(&unknown), nullptr);
	// The casts choose between the overloads for a name and for an archive, as a bare nullptr fits
	// both.
	EXPECT_EQ(find_instantiation_func(static_cast<const char*>(nullptr)), nullptr);
	EXPECT_EQ(find_instantiation_func(static_cast<BMessage*>(nullptr)), nullptr);
}

TEST(ArchivableTest, TableIsSafeFromManyThreads)
{
	testing_support::Watchdog watchdog(std::chrono::seconds(20), "class table threads");
	BPrivate::ClassRegistration stable("stable_name", make_first);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		// t is captured by value, because the loop changes it while the threads run.
		threads.emplace_back([t] {
			std::string name = "thread_class_" + std::to_string(t);
			for (int i = 0; i < 500; i++) {
				// Each round adds and removes this thread's own entry, 2000 times over the four
				// threads, while the shared stable entry must stay findable throughout.
				BPrivate::ClassRegistration mine(name.c_str(), make_second);
				ASSERT_EQ(find_instantiation_func(name.c_str()), &make_second);
				ASSERT_EQ(find_instantiation_func("stable_name"), &make_first);
			}
			ASSERT_EQ(find_instantiation_func(name.c_str()), nullptr);
		});
	}
	for (std::thread& thread : threads)
		thread.join();
}

TEST(ArchivableTest, UnloadedImageLeavesNoEntry)
{
	BMessage archive;
	archive.AddString("class", "module_thing");
	ASSERT_EQ(find_instantiation_func("module_thing"), nullptr);

	// Loading runs the image's static constructors, so its registration is in place when dlopen
	// returns. dlclose runs the destructor that takes it out.
	void* image = dlopen(OVERHEAR_CLASS_TABLE_MODULE, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(image, nullptr) << dlerror();
	EXPECT_NE(find_instantiation_func("module_thing"), nullptr);
	BArchivable* object = instantiate_object(&archive);
	ASSERT_NE(object, nullptr);
	delete object; // before the image (and its code) goes away
	ASSERT_EQ(dlclose(image), 0);

	EXPECT_EQ(find_instantiation_func("module_thing"), nullptr);
	EXPECT_EQ(instantiate_object(&archive), nullptr);
}

} // namespace
