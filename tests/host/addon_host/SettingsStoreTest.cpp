// The player's settings store on real files in a private directory: copies
// of damaged files set aside, and the temporary file of a save.

#include "SettingsStore.h"

#include <app/Message.h>
#include <private/support/Files.h>
#include <support/Errors.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using player::SettingsStore;
using testing_support::read_file;
using testing_support::write_file;

// The name a damaged file set aside at `when` gets first.
std::string aside_name(const std::string& path, time_t when)
{
	// The stamp is local time to the second. With a four-digit year it is eight digits, a T and
	// six digits, so its 15 characters and the terminator fit in `text`.
	struct tm local;
	localtime_r(&when, &local);
	char text[32];
	strftime(text, sizeof(text), "%Y%m%dT%H%M%S", &local);
	return path + ".corrupt-" + text;
}

// Keyed by leaf name, so the result can be compared with names worked out beforehand. Each entry
// is read as a file, which fits a directory that holds no subdirectories.
std::map<std::string, std::string> files_in(const fs::path& directory)
{
	std::map<std::string, std::string> files;
	for (const auto& entry : fs::directory_iterator(directory))
		files[entry.path().filename().string()] = read_file(entry.path());
	return files;
}

TEST(SettingsStore, CopiesSetAsideAreNeverReplaced)
{
	testing_support::TempDir directory;
	SettingsStore store(directory.Path().string());
	std::string path = store.PathFor("addon");
	// Copies already set aside under the names of this second and the next
	// two, so the loads below meet taken names wherever the clock is.
	time_t now = time(nullptr);
	std::map<std::string, std::string> planted;
	// Three seconds with two names each make six planted files. With the "-2" name taken as well,
	// a load in one of these seconds has to go past its first two choices.
	for (time_t when = now; when <= now + 2; when++) {
		for (const std::string& name : {aside_name(path, when), aside_name(path, when) + "-2"}) {
			std::string leaf = fs::path(name).filename().string();
			planted[leaf] = "earlier copy " + leaf;
			write_file(name, planted[leaf]);
		}
	}

	// The empty file counts as damaged too: its load must give B_BAD_DATA and leave a copy like
	// the others.
	const std::string damaged[] = {"first damaged", "second damaged", ""};
	for (const std::string& bytes : damaged) {
		write_file(path, bytes);
		BMessage settings('keep');
		EXPECT_EQ(store.Load("addon", &settings), B_BAD_DATA);
		EXPECT_TRUE(settings.IsEmpty());
		// The damaged file must be gone from its own name, so the next round's write makes a new
		// file and leaves the copy alone.
		EXPECT_FALSE(fs::exists(path));
	}

	std::map<std::string, std::string> files = files_in(directory.Path());
	// Indexing the map with a leaf that is gone yields an empty string, which differs from the
	// planted bytes and so fails here as well.
	for (const auto& [leaf, bytes] : planted)
		EXPECT_EQ(files[leaf], bytes) << leaf << " was replaced";
	// Six planted files and three new copies make nine. The sum also shows that the loads left
	// nothing else behind.
	ASSERT_EQ(files.size(), planted.size() + std::size(damaged));
	// The names of the new copies depend on the clock, so they are compared by content alone, in
	// any order but with duplicates counted.
	std::multiset<std::string> asideNow;
	for (const auto& [leaf, bytes] : files) {
		// With a start position of 0, rfind can match only at the beginning, which makes this a
		// test of the prefix.
		EXPECT_EQ(leaf.rfind("addon.settings.corrupt-", 0), 0u) << leaf;
		if (planted.count(leaf) == 0)
			asideNow.insert(bytes);
	}
	EXPECT_EQ(asideNow, std::multiset<std::string>(std::begin(damaged), std::end(damaged)));
}

TEST(SettingsStore, AnEntryPlantedAtTheTemporaryNameIsNeverWrittenThrough)
{
	testing_support::TempDir directory;
	testing_support::TempDir elsewhere;
	SettingsStore store(directory.Path().string());
	std::string path = store.PathFor("addon");
	// The name is asked of the library's helper and not spelled out here, so that the entries are
	// planted at the name it gives for this path.
	std::string temporary = BPrivate::temporary_file_name(path);
	BMessage settings('sett');
	settings.AddInt32("maxsongs", 12);
	std::string expected = SettingsStore::Flatten(settings);

	struct Case {
		const char* what;
		bool (*plant)(const std::string& target, const std::string& at);
		bool targetExists;
	};
	const Case cases[] = {
		{"a symbolic link to another file",
			[](const std::string& target, const std::string& at) {
				return symlink(target.c_str(), at.c_str()) == 0;
			},
			true},
		{"a symbolic link to a name that does not exist",
			[](const std::string& target, const std::string& at) {
				return symlink(target.c_str(), at.c_str()) == 0;
			},
			false},
		{"a hard link to another file",
			[](const std::string& target, const std::string& at) {
				return link(target.c_str(), at.c_str()) == 0;
			},
			true},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		// Both names are cleared for each round, so the checks after the save cannot be met by
		// what an earlier round left. Removing a name that does not exist is no error.
		fs::remove(path);
		std::string target = elsewhere / "victim";
		fs::remove(target);
		if (test.targetExists)
			write_file(target, "the victim's own bytes");
		// A hard link needs an existing target on the same file system, so the two temporary
		// directories must share one.
		ASSERT_TRUE(test.plant(target, temporary));

		std::string why;
		EXPECT_EQ(store.Save("addon", settings, &why), B_OK) << why;

		// In the dangling case a write through the link would have created the target, so the
		// target's absence is the proof.
		if (test.targetExists)
			EXPECT_EQ(read_file(target), "the victim's own bytes");
		else
			EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the link was followed";
		// lstat does not follow links, so a planted symbolic link moved to the final name would
		// show up as a link. A planted hard link moved there would have a link count of 2.
		struct stat st;
		ASSERT_EQ(lstat(path.c_str(), &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(st.st_nlink, 1u);
		EXPECT_EQ(read_file(path), expected);
		// symlink_status also sees a dangling link, which a plain exists(path) would report as
		// missing.
		EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
	}
}

} // namespace
