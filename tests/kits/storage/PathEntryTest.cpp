// get_ref_for_path, BEntry and BPath on real directories, and the platform's
// home folder.

#include <storage/Entry.h>
#include <storage/Path.h>
#include <private/storage/StoragePrivate.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs a test with the working directory and $HOME of its choosing.
class StorageFixture : public testing::Test {
protected:
	void SetUp() override
	{
		// Both settings belong to the whole process, so they are saved here and put back in
		// TearDown(). fOldHome stays empty if $HOME was not set, which is different from set to an
		// empty string.
		fOldCwd = fs::current_path();
		if (const char* home = getenv("HOME"))
			fOldHome = home;
		// The temporary directory may itself lie behind a link. Refs hold resolved paths, so the
		// expected strings must start from the resolved root to match.
		fRoot = fs::canonical(fDir.Path());
	}

	void TearDown() override
	{
		// Leaves the temporary directory before fDir is destroyed, which happens after TearDown().
		// Otherwise the next SetUp() could ask for a working directory that is gone.
		fs::current_path(fOldCwd);
		if (fOldHome)
			setenv("HOME", fOldHome->c_str(), 1);
		else
			unsetenv("HOME");
	}

	// Only joins text; the leaf need not exist.
	std::string At(const std::string& leaf) const { return (fRoot / leaf).string(); }
	// The parent directory must exist already, since a stream creates files but no directories and
	// would fail silently.
	void Touch(const std::string& leaf) const { std::ofstream(fRoot / leaf) << "data"; }

	testing_support::TempDir fDir;
	fs::path fRoot;
	fs::path fOldCwd;
	std::optional<std::string> fOldHome;
};

// On failure gives the status in angle brackets, so a failed comparison shows the error code and
// no null pointer is turned into a string.
std::string path_of(const entry_ref& ref)
{
	BPath path(&ref);
	return path.InitCheck() == B_OK ? path.Path()
									: std::string("<") + std::to_string(path.InitCheck()) + ">";
}

using GetRefTest = StorageFixture;

TEST_F(GetRefTest, LeafNeedNotExistButParentMust)
{
	entry_ref ref;
	ASSERT_EQ(get_ref_for_path(At("missing").c_str(), &ref), B_OK);
	EXPECT_STREQ(ref.name, "missing");
	EXPECT_EQ(path_of(ref), At("missing"));

	// A failed call must leave the caller's ref as it was, so this one starts with a name that can
	// be recognised.
	entry_ref untouched(1, 2, "keep");
	EXPECT_EQ(get_ref_for_path(At("nodir/leaf").c_str(), &untouched), B_ENTRY_NOT_FOUND);
	EXPECT_STREQ(untouched.name, "keep");

	Touch("file");
	// A parent that is a file gives a different error from a parent that is missing.
	EXPECT_EQ(get_ref_for_path(At("file/leaf").c_str(), &ref), B_NOT_A_DIRECTORY);
	EXPECT_EQ(get_ref_for_path("", &ref), B_BAD_VALUE);
	EXPECT_EQ(get_ref_for_path(nullptr, &ref), B_BAD_VALUE);
	EXPECT_EQ(get_ref_for_path(At("x").c_str(), nullptr), B_BAD_VALUE);
	// 300 bytes is over the 255 that common file systems allow for one name.
	EXPECT_EQ(get_ref_for_path(At(std::string(300, 'n')).c_str(), &ref), B_NAME_TOO_LONG);
}

TEST_F(GetRefTest, DirectoryNumbersAreThoseOfTheParent)
{
	entry_ref ref;
	ASSERT_EQ(get_ref_for_path(At("x").c_str(), &ref), B_OK);
	// The numbers in the ref are those that stat() reports for the directory holding the leaf. The
	// leaf "x" does not exist and has none of its own.
	struct stat st;
	ASSERT_EQ(stat(fRoot.c_str(), &st), 0);
	EXPECT_EQ(ref.device, st.st_dev);
	EXPECT_EQ(ref.directory, st.st_ino);
}

TEST_F(GetRefTest, LinkAtTheLeafIsNotFollowedButLinksAboveAre)
{
	fs::create_directory(fRoot / "real");
	Touch("real/target");
	fs::create_symlink(fRoot / "real" / "target", fRoot / "link");
	fs::create_directory_symlink(fRoot / "real", fRoot / "dirlink");

	// A ref names a directory plus a leaf. The directory is resolved, so "dirlink/target" becomes
	// "real/target", but a link in the leaf position stays itself.
	entry_ref ref;
	ASSERT_EQ(get_ref_for_path(At("link").c_str(), &ref), B_OK);
	EXPECT_EQ(path_of(ref), At("link"));
	ASSERT_EQ(get_ref_for_path(At("dirlink/target").c_str(), &ref), B_OK);
	EXPECT_EQ(path_of(ref), At("real/target"));
	// A dangling link is still an entry.
	fs::create_symlink(fRoot / "nowhere", fRoot / "dangling");
	ASSERT_EQ(get_ref_for_path(At("dangling").c_str(), &ref), B_OK);
	EXPECT_EQ(path_of(ref), At("dangling"));
}

TEST_F(GetRefTest, RelativeDotAndRootPaths)
{
	fs::create_directories(fRoot / "a" / "b");
	// Relative rows count from "a": "b" is a/b, and ".." is the root of the test.
	fs::current_path(fRoot / "a");
	struct Case {
		const char* path;
		std::string expected;
	};
	// A last part of "." or ".." is no name, so it is resolved to the directory it means: "b/.."
	// gives "a". In "./b//new" the doubled slash vanishes and "new" need not exist.
	const Case cases[] = {
		{"b", At("a/b")},
		{"b/", At("a/b")},
		{"./b//new", At("a/b/new")},
		{"b/..", At("a")},
		{"..", fRoot.string()},
		{".", At("a")},
		{"/", "/"},
		{"//", "/"},
	};
	for (const Case& c : cases) {
		entry_ref ref;
		ASSERT_EQ(get_ref_for_path(c.path, &ref), B_OK) << c.path;
		EXPECT_EQ(path_of(ref), c.expected) << c.path;
	}
}

TEST_F(GetRefTest, PlatformHomeFolderIsTheUsersHome)
{
	setenv("HOME", fRoot.c_str(), 1);
	entry_ref ref;
	ASSERT_EQ(get_ref_for_path("/boot/home/Songtrail-output", &ref), B_OK);
	EXPECT_EQ(path_of(ref), At("Songtrail-output"));
	EXPECT_STREQ(ref.name, "Songtrail-output");

	struct Case {
		const char* path;
		std::string expected;
	};
	// The prefix counts only at the start and as whole path components, so "/boot/homes/x" and
	// "/boot/home-x" pass unchanged. The rest of the path is kept as text, including a trailing
	// slash.
	const Case cases[] = {
		{"/boot/home", fRoot.string()},
		{"/boot/home/", fRoot.string() + "/"},
		{"/boot/home/a/b", At("a/b")},
		{"/boot/homes/x", "/boot/homes/x"},
		{"/boot/hom", "/boot/hom"},
		{"/boot/home-x", "/boot/home-x"},
		{"boot/home/x", "boot/home/x"},
		{"/other/boot/home", "/other/boot/home"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(BPrivate::translate_platform_path(c.path), c.expected) << c.path;

	// Slashes at the end of $HOME are dropped before joining, so the result has a single slash
	// before "x".
	setenv("HOME", (fRoot.string() + "//").c_str(), 1);
	EXPECT_EQ(BPrivate::translate_platform_path("/boot/home/x"), At("x"));

	// Without $HOME the passwd entry names the home directory.
	unsetenv("HOME");
	std::string fromPasswd = BPrivate::user_home_directory();
	EXPECT_FALSE(fromPasswd.empty());
	EXPECT_EQ(BPrivate::translate_platform_path("/boot/home/x"), fromPasswd + "/x");
}

TEST_F(GetRefTest, EveryPathEntryPointTranslatesTheHomeFolder)
{
	setenv("HOME", fRoot.c_str(), 1);
	Touch("song");
	// Each way of handing in a path is tried on its own, as one that missed the translation would
	// look for a real /boot/home. With two arguments the directory is translated and the leaf then
	// added.
	EXPECT_EQ(BEntry("/boot/home/song").Exists(), true);
	EXPECT_STREQ(BPath("/boot/home/song").Path(), At("song").c_str());
	EXPECT_STREQ(BPath("/boot/home", "song").Path(), At("song").c_str());
	BEntry entry;
	ASSERT_EQ(entry.SetTo("/boot/home/song"), B_OK);
	BPath path;
	ASSERT_EQ(entry.GetPath(&path), B_OK);
	EXPECT_STREQ(path.Path(), At("song").c_str());
}

using EntryTest = StorageFixture;

TEST_F(EntryTest, FromPathAndFromRef)
{
	Touch("song.mp3");
	BEntry entry(At("song.mp3").c_str());
	ASSERT_EQ(entry.InitCheck(), B_OK);
	EXPECT_TRUE(entry.Exists());
	EXPECT_TRUE(entry.IsFile());
	EXPECT_FALSE(entry.IsDirectory());

	char name[B_FILE_NAME_LENGTH];
	ASSERT_EQ(entry.GetName(name), B_OK);
	EXPECT_STREQ(name, "song.mp3");

	entry_ref ref;
	ASSERT_EQ(entry.GetRef(&ref), B_OK);
	BEntry fromRef(&ref);
	ASSERT_EQ(fromRef.InitCheck(), B_OK);
	EXPECT_EQ(fromRef, entry);

	// An entry is valid once its parent directory exists. InitCheck() therefore says nothing about
	// the leaf; Exists() does.
	BEntry missing(At("gone").c_str());
	ASSERT_EQ(missing.InitCheck(), B_OK);
	EXPECT_FALSE(missing.Exists());

	// Here the parent is missing, so the entry is not set up, and GetRef() reports the same error
	// that InitCheck() holds.
	BEntry bad(At("nodir/x").c_str());
	EXPECT_EQ(bad.InitCheck(), B_ENTRY_NOT_FOUND);
	EXPECT_FALSE(bad.Exists());
	EXPECT_EQ(bad.GetRef(&ref), B_ENTRY_NOT_FOUND);

	BEntry unset;
	EXPECT_EQ(unset.InitCheck(), B_NO_INIT);
	entry_ref empty;
	EXPECT_EQ(unset.SetTo(&empty), B_BAD_VALUE);
	EXPECT_EQ(BEntry(static_cast<const char*>(nullptr)).InitCheck(), B_BAD_VALUE);
	EXPECT_EQ(BEntry("").InitCheck(), B_BAD_VALUE);
	// Numbers alone name no path on this system.
	entry_ref numbersOnly(ref.device, ref.directory, "song.mp3");
	EXPECT_EQ(BEntry(&numbersOnly).InitCheck(), B_ENTRY_NOT_FOUND);
}

TEST_F(EntryTest, TraverseFollowsLinkChains)
{
	Touch("target");
	fs::create_symlink(fRoot / "target", fRoot / "link1");
	// link2 leads to link1, which leads to target, so following a single link would stop too
	// early.
	fs::create_symlink(fRoot / "link1", fRoot / "link2");
	fs::create_symlink(fRoot / "nowhere", fRoot / "dangling");

	BPath path;
	// The second argument says whether to follow links. With false the entry is the link itself.
	BEntry plain(At("link2").c_str(), false);
	ASSERT_EQ(plain.GetPath(&path), B_OK);
	EXPECT_STREQ(path.Path(), At("link2").c_str());
	EXPECT_TRUE(plain.IsSymLink());

	BEntry followed(At("link2").c_str(), true);
	ASSERT_EQ(followed.GetPath(&path), B_OK);
	EXPECT_STREQ(path.Path(), At("target").c_str());
	EXPECT_TRUE(followed.IsFile());

	entry_ref linkRef;
	ASSERT_EQ(get_ref_for_path(At("link1").c_str(), &linkRef), B_OK);
	BEntry fromRef(&linkRef, true);
	ASSERT_EQ(fromRef.GetPath(&path), B_OK);
	EXPECT_STREQ(path.Path(), At("target").c_str());

	// Following needs something at the end of the chain, so the dangling link fails here.
	// Unfollowed, the same link is an existing entry.
	EXPECT_EQ(BEntry(At("dangling").c_str(), true).InitCheck(), B_ENTRY_NOT_FOUND);
	BEntry dangling(At("dangling").c_str(), false);
	EXPECT_EQ(dangling.InitCheck(), B_OK);
	EXPECT_TRUE(dangling.Exists());
}

TEST_F(EntryTest, ParentRemoveAndRename)
{
	fs::create_directory(fRoot / "dir");
	Touch("dir/a");
	Touch("dir/b");
	BEntry entry(At("dir/a").c_str());

	BEntry parent;
	ASSERT_EQ(entry.GetParent(&parent), B_OK);
	BPath path(&parent);
	EXPECT_STREQ(path.Path(), At("dir").c_str());
	BEntry root("/");
	ASSERT_EQ(root.InitCheck(), B_OK);
	EXPECT_EQ(root.GetParent(&parent), B_ENTRY_NOT_FOUND);

	// Without the replace argument a rename onto an existing name is refused, and both files stay.
	EXPECT_EQ(entry.Rename("b"), B_FILE_EXISTS);
	EXPECT_TRUE(fs::exists(fRoot / "dir" / "a"));
	ASSERT_EQ(entry.Rename("c"), B_OK);
	EXPECT_FALSE(fs::exists(fRoot / "dir" / "a"));
	// The entry object follows its file: after a successful rename it names the new path, so the
	// calls below keep working on the same file.
	ASSERT_EQ(entry.GetPath(&path), B_OK);
	EXPECT_STREQ(path.Path(), At("dir/c").c_str());
	// A full path moves the file to another directory, while a bare name such as "c" stays in the
	// same one.
	ASSERT_EQ(entry.Rename(At("moved").c_str()), B_OK);
	EXPECT_TRUE(fs::exists(fRoot / "moved"));
	// With true the existing dir/b is replaced. The entry now names dir/b, and the failed rename
	// that follows does not change that.
	ASSERT_EQ(entry.Rename(At("dir/b").c_str(), true), B_OK);
	EXPECT_FALSE(fs::exists(fRoot / "moved"));
	EXPECT_EQ(entry.Rename(At("nodir/x").c_str()), B_ENTRY_NOT_FOUND);

	// This removes dir/b, the last file in "dir": "a" was renamed and moved, and the old "b" was
	// replaced. The directory is thus empty when its own Remove() comes.
	ASSERT_EQ(entry.Remove(), B_OK);
	EXPECT_FALSE(entry.Exists());
	EXPECT_EQ(entry.Remove(), B_ENTRY_NOT_FOUND);
	BEntry dir(At("dir").c_str());
	ASSERT_EQ(dir.Remove(), B_OK);
	EXPECT_FALSE(fs::exists(fRoot / "dir"));
}

using PathTest = StorageFixture;

TEST_F(PathTest, NormalisesAsText)
{
	// Relative rows are completed with the working directory, so it has to be the known root.
	fs::current_path(fRoot);
	struct Case {
		const char* dir;
		const char* leaf;
		std::string expected;
	};
	// Nothing under these paths exists; the work is done on the text alone. In "/a/./b//../c/" the
	// "." and the empty part drop out and ".." cancels "b", leaving "/a/c". A ".." at the root
	// stays at the root.
	const Case cases[] = {
		{"/a/./b//../c/", nullptr, "/a/c"},
		{"/", nullptr, "/"},
		{"///", nullptr, "/"},
		{"/..", nullptr, "/"},
		{"/a/b", "c/d", "/a/b/c/d"},
		{"/a/b", "", "/a/b"},
		{"/a/b", "..", "/a"},
		{"rel", nullptr, At("rel")},
		{".", nullptr, fRoot.string()},
		{"x/../y", "z", At("y/z")},
	};
	for (const Case& c : cases) {
		BPath path(c.dir, c.leaf);
		ASSERT_EQ(path.InitCheck(), B_OK) << c.dir;
		// The null check is needed because streaming a null C string is undefined.
		EXPECT_EQ(std::string(path.Path()), c.expected) << c.dir << " + " << (c.leaf ? c.leaf : "");
	}
	// A leaf must be relative; an absolute one is refused, not allowed to replace the directory.
	EXPECT_EQ(BPath("/a", "/b").InitCheck(), B_BAD_VALUE);
	EXPECT_EQ(BPath("").InitCheck(), B_BAD_VALUE);
	EXPECT_EQ(BPath(static_cast<const char*>(nullptr)).InitCheck(), B_BAD_VALUE);
}

TEST_F(PathTest, NormalizeResolvesLinksAboveTheLeafAndNeedsTheDirectory)
{
	fs::create_directory(fRoot / "real");
	fs::create_directory_symlink(fRoot / "real", fRoot / "dirlink");
	fs::create_symlink(fRoot / "real", fRoot / "leaflink");

	// The third argument asks for normalising against the file system: the link in the directory
	// part is resolved, though "file" itself does not exist.
	BPath path(At("dirlink/file").c_str(), nullptr, true);
	ASSERT_EQ(path.InitCheck(), B_OK);
	EXPECT_STREQ(path.Path(), At("real/file").c_str());
	path.SetTo(At("leaflink").c_str(), nullptr, true);
	EXPECT_STREQ(path.Path(), At("leaflink").c_str());
	// Textual ".." and the file system's ".." differ across a link.
	EXPECT_STREQ(BPath(At("dirlink/..").c_str()).Path(), fRoot.c_str());
	// A failed SetTo() also clears the path, so Path() returns null and not the earlier value.
	// Without normalising, the same string is accepted because the disk is not consulted.
	EXPECT_EQ(path.SetTo(At("missing/file").c_str(), nullptr, true), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(path.Path(), nullptr);
	EXPECT_EQ(path.SetTo(At("missing/file").c_str()), B_OK);
}

TEST_F(PathTest, LeafParentAppendAndCompare)
{
	BPath path("/music/albums/one");
	EXPECT_STREQ(path.Leaf(), "one");
	BPath parent;
	ASSERT_EQ(path.GetParent(&parent), B_OK);
	EXPECT_STREQ(parent.Path(), "/music/albums");
	ASSERT_EQ(BPath("/music").GetParent(&parent), B_OK);
	EXPECT_STREQ(parent.Path(), "/");
	// The object is its own output here. The root has no parent, so the call fails.
	EXPECT_EQ(parent.GetParent(&parent), B_ENTRY_NOT_FOUND);
	EXPECT_STREQ(BPath("/").Leaf(), "");

	ASSERT_EQ(path.Append("two/../three"), B_OK);
	EXPECT_STREQ(path.Path(), "/music/albums/one/three");
	// Unlike a failed SetTo(), a refused Append() keeps the path it had.
	EXPECT_EQ(path.Append("/abs"), B_BAD_VALUE);
	EXPECT_STREQ(path.Path(), "/music/albums/one/three");

	EXPECT_TRUE(BPath("/a//b") == BPath("/a/b"));
	EXPECT_TRUE(BPath("/a/b") == "/a/b");
	EXPECT_TRUE(BPath("/a/b") != "/a/c");
	BPath unset;
	EXPECT_EQ(unset.Path(), nullptr);
	EXPECT_EQ(unset.Leaf(), nullptr);
	EXPECT_EQ(unset.Append("x"), B_BAD_VALUE);
	EXPECT_EQ(unset.GetParent(&parent), B_NO_INIT);
	// Unset paths equal each other and a null string, but no path that has been set.
	EXPECT_TRUE(unset == BPath());
	EXPECT_TRUE(unset == static_cast<const char*>(nullptr));
	EXPECT_FALSE(unset == path);

	// The copy has its own text, so assigning to the original afterwards does not reach it.
	BPath copy = path;
	path = "/else";
	EXPECT_STREQ(copy.Path(), "/music/albums/one/three");
	EXPECT_STREQ(path.Path(), "/else");
}

TEST_F(PathTest, FromRefsAndEntries)
{
	entry_ref ref;
	ASSERT_EQ(get_ref_for_path(At("new-file").c_str(), &ref), B_OK);
	BPath path(&ref);
	EXPECT_STREQ(path.Path(), At("new-file").c_str());

	entry_ref empty;
	// A ref that was never filled in is refused, and the path set from the earlier ref is dropped
	// with it.
	EXPECT_EQ(path.SetTo(&empty), B_BAD_VALUE);
	EXPECT_EQ(path.Path(), nullptr);
	EXPECT_EQ(path.SetTo(static_cast<const entry_ref*>(nullptr)), B_BAD_VALUE);

	BEntry unset;
	// The entry's own status is passed on, so this is B_NO_INIT and not B_BAD_VALUE.
	EXPECT_EQ(path.SetTo(&unset), B_NO_INIT);
	// The file was never created. A valid entry is enough to give a path.
	BEntry entry(At("new-file").c_str());
	ASSERT_EQ(path.SetTo(&entry), B_OK);
	EXPECT_STREQ(path.Path(), At("new-file").c_str());
}

} // namespace
