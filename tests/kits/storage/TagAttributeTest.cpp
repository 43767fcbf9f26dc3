// The "Audio:*" attributes a node answers from its file's own tags: the
// formats people keep music in, stored attributes winning, files that are
// not ours to write, partial and damaged tags, and one read per open node.

#include <private/storage/AudioTags.h>
#include <storage/File.h>
#include <storage/Node.h>
#include <support/String.h>
#include <support/TypeConstants.h>

#include <gtest/gtest.h>

#include "ProcessRun.h"
#include "TaggedSongs.h"
#include "TestSupport.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testing_support::run_process;
using testing_support::SongTags;
using testing_support::TaggedFormat;

namespace {

// The full-tag and partial-tag tests both loop over this table, so a format added here is covered
// by both. The other tests name their formats themselves.
constexpr TaggedFormat kFormats[] = {TaggedFormat::kFlac, TaggedFormat::kOggVorbis,
	TaggedFormat::kOpus, TaggedFormat::kMp3};

// All four fields are filled and the track is above zero, so expected_attributes gives four
// entries for these tags.
const SongTags kTags = {"Caetano Veloso", "Livro", "Na Baixa do Sapateiro", 7};

// Type and raw bytes are compared together, so the right bytes under a wrong type still fail. The
// defaulted operator is what lets EXPECT_EQ compare whole maps of these.
struct Value {
	type_code type;
	std::string bytes;
	bool operator==(const Value&) const = default;
};

// Copies the value in the machine's own byte order, so on a little-endian machine 7 becomes the
// bytes 07 00 00 00.
std::string int32_bytes(int32 value)
{
	return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// An empty string or a track of 0 means that the tag is absent, and no entry is made for it: {"An
// Artist", "", "", 3} gives only Audio:Artist and Audio:Track. Strings are held without a
// terminating zero, so "Caetano Veloso" must come back as 14 bytes.
std::map<std::string, Value> expected_attributes(const SongTags& tags)
{
	std::map<std::string, Value> values;
	if (!tags.artist.empty())
		values["Audio:Artist"] = {B_STRING_TYPE, tags.artist};
	if (!tags.album.empty())
		values["Audio:Album"] = {B_STRING_TYPE, tags.album};
	if (!tags.title.empty())
		values["Audio:Title"] = {B_STRING_TYPE, tags.title};
	if (tags.track > 0)
		values["Audio:Track"] = {B_INT32_TYPE, int32_bytes(tags.track)};
	return values;
}

// What the node answers for the four names through GetAttrInfo and ReadAttr,
// checked against ReadAttrString and the walk of names.
std::map<std::string, Value> audio_attributes(BNode& node)
{
	std::map<std::string, Value> values;
	for (const char* name : {"Audio:Artist", "Audio:Album", "Audio:Title", "Audio:Track"}) {
		attr_info info;
		status_t status = node.GetAttrInfo(name, &info);
		if (status != B_OK) {
			// Absence has just one accepted status. Another error fails the test here instead of
			// passing as a missing attribute.
			EXPECT_EQ(status, B_ENTRY_NOT_FOUND) << name;
			continue;
		}
		// The buffer takes its size from GetAttrInfo, and ReadAttr must then return exactly that
		// many bytes, so the two calls cannot disagree about the length.
		std::string bytes(static_cast<size_t>(info.size), '\0');
		EXPECT_EQ(node.ReadAttr(name, info.type, 0, bytes.data(), bytes.size()), info.size) << name;
		values[name] = {info.type, bytes};
		if (info.type == B_STRING_TYPE) {
			BString text;
			EXPECT_EQ(node.ReadAttrString(name, &text), B_OK) << name;
			EXPECT_EQ(std::string(text.String()), bytes) << name;
		}
	}
	std::map<std::string, int> walked;
	// Tests call this helper more than once on the same node, so the walk has to start over each
	// time.
	EXPECT_EQ(node.RewindAttrs(), B_OK);
	char name[B_ATTR_NAME_LENGTH];
	while (node.GetNextAttrName(name) == B_OK)
		walked[name]++;
	// Names are counted, not just collected, so an attribute that is both stored and tagged must
	// still be listed once. A name the walk left out reads as 0 here and fails as well. Other
	// names in the walk are ignored.
	for (const auto& [audioName, value] : values)
		EXPECT_EQ(walked[audioName], 1) << audioName;
	return values;
}

// Contents alone would miss a rewrite with identical bytes, which the modification time gives
// away.
struct FileState {
	std::string bytes;
	struct timespec mtime;
};

FileState state_of(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	FileState state{std::string(std::istreambuf_iterator<char>(in), {}), {}};
	struct stat st;
	EXPECT_EQ(stat(path.c_str(), &st), 0);
	state.mtime = st.st_mtim;
	return state;
}

// The test framework builds a new fixture for each test, so tests do not share the directory or
// its songs.
class TagAttributeTest : public testing::Test {
protected:
	// The name depends only on the format, so a second song of the same format gets the same path.
	// Callers remove the file before they make the next one.
	std::string Song(TaggedFormat format, const SongTags& tags)
	{
		std::string path =
			fDir / (std::string("song.") + testing_support::tagged_format_extension(format));
		std::string why;
		EXPECT_TRUE(testing_support::write_tagged_song(path, format, 0.5, tags, &why)) << why;
		return path;
	}

	testing_support::TempDir fDir;
};

// getfattr -d prints nothing for a file without user attributes. The empty output is therefore
// checked after all the reads, to show that answering from the tags left nothing on the file.
TEST_F(TagAttributeTest, EachFormatAnswersItsTagsAsTheFourAttributes)
{
	for (TaggedFormat format : kFormats) {
		std::string path = Song(format, kTags);
		BNode node(path.c_str());
		ASSERT_EQ(node.InitCheck(), B_OK) << path;
		EXPECT_EQ(audio_attributes(node), expected_attributes(kTags)) << path;
		for (const auto& [name, value] : expected_attributes(kTags))
			EXPECT_TRUE(BPrivate::NodeTagsPrivate::IsFromTags(node, name.c_str())) << name;
		// Nothing was stored on the way.
		EXPECT_EQ(run_process({"getfattr", "-d", path}).out, "") << path;
		fs::remove(path);
	}
}

// Each round stores just one of the four attributes on a fresh song. In the album round, for
// example, "Stored Album" is expected beside the artist, title and track from the tags, so a
// stored value must not hide the other tags.
TEST_F(TagAttributeTest, StoredAttributeWinsOverItsTag)
{
	const std::map<std::string, Value> stored = {
		{"Audio:Artist", {B_STRING_TYPE, "Stored Artist"}},
		{"Audio:Album", {B_STRING_TYPE, "Stored Album"}},
		{"Audio:Title", {B_STRING_TYPE, "Stored Title"}},
		{"Audio:Track", {B_INT32_TYPE, int32_bytes(42)}},
	};
	for (const auto& [name, value] : stored) {
		std::string path = Song(TaggedFormat::kFlac, kTags);
		// The "user." prefix is the namespace in which Linux keeps ordinary users' attributes. The
		// track goes through WriteAttr instead, which takes its type along with the raw bytes.
		if (value.type == B_STRING_TYPE) {
			// Set by another tool, as a user would.
			auto set = run_process({"setfattr", "-n", "user." + name, "-v", value.bytes, path});
			ASSERT_EQ(set.exitCode, 0) << set.err;
		} else {
			BNode writer(path.c_str());
			ASSERT_EQ(writer.WriteAttr(name.c_str(), value.type, 0, value.bytes.data(),
						  value.bytes.size()),
				ssize_t(value.bytes.size()));
		}
		std::map<std::string, Value> expected = expected_attributes(kTags);
		expected[name] = value;
		BNode node(path.c_str());
		EXPECT_EQ(audio_attributes(node), expected) << name;
		EXPECT_FALSE(BPrivate::NodeTagsPrivate::IsFromTags(node, name.c_str())) << name;

		// Once the stored value is gone the tag answers again.
		ASSERT_EQ(node.RemoveAttr(name.c_str()), B_OK) << name;
		// This is still the same open node, so removing the stored value has to take effect
		// without opening the file again.
		EXPECT_EQ(audio_attributes(node), expected_attributes(kTags)) << name;
		EXPECT_TRUE(BPrivate::NodeTagsPrivate::IsFromTags(node, name.c_str())) << name;
		fs::remove(path);
	}
}

TEST_F(TagAttributeTest, ReadOnlyFileOfAnotherUserIsReadWithoutAChange)
{
	// Root is not held back by the mode bits set below, so a refused write cannot be what keeps
	// the file intact. The comparison of bytes and time has to show it.
	if (geteuid() != 0)
		GTEST_SKIP() << "giving a file to another user needs root";
	for (TaggedFormat format : {TaggedFormat::kFlac, TaggedFormat::kMp3}) {
		std::string path = Song(format, kTags);
		ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
		ASSERT_EQ(chmod(path.c_str(), 0444), 0);
		FileState before = state_of(path);

		// As the add-on opens a song.
		BFile file(path.c_str(), B_READ_ONLY);
		ASSERT_EQ(file.InitCheck(), B_OK);
		EXPECT_EQ(audio_attributes(file), expected_attributes(kTags)) << path;
		// The file is closed before the second look, so a change made on closing would be seen
		// too.
		file.Unset();

		FileState after = state_of(path);
		EXPECT_TRUE(after.bytes == before.bytes) << path;
		EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec) << path;
		// Nanoseconds count as well, because a rewrite could fall within the same second.
		EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec) << path;
		fs::remove(path);
	}
}

TEST_F(TagAttributeTest, PartialTagsGiveOnlyTheirAttributes)
{
	// None of these has an album, which is why Audio:Album must not come from the tags in any
	// round. The last one has no tags at all and must give an empty map.
	const SongTags partial[] = {
		{"", "", "Only a Title", 0},
		{"An Artist", "", "", 3},
		{"", "", "", 0},
	};
	for (TaggedFormat format : kFormats) {
		for (const SongTags& tags : partial) {
			std::string path = Song(format, tags);
			BNode node(path.c_str());
			EXPECT_EQ(audio_attributes(node), expected_attributes(tags))
				<< path << " title '" << tags.title << "'";
			EXPECT_FALSE(BPrivate::NodeTagsPrivate::IsFromTags(node, "Audio:Album"));
			fs::remove(path);
		}
	}
}

TEST_F(TagAttributeTest, DamagedFilesAndOtherNodesGiveNoAttributes)
{
	// A valid song is made first so that its opening 40 bytes can serve as the cut-off case below.
	std::string flac;
	{
		std::string path = Song(TaggedFormat::kFlac, kTags);
		flac = state_of(path).bytes;
		fs::remove(path);
	}
	// The length is given because the literal contains zero bytes, at which the string would
	// otherwise end. ID3 sizes use seven bits of each byte, so four 7f bytes claim 268435455
	// bytes, while the whole file has 82.
	std::string hugeId3("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10);
	hugeId3 += "TIT2\x7f\x7f\x7f\x7f" + std::string(64, '\xff');
	const std::pair<const char*, std::string> cases[] = {
		{"empty.flac", ""},
		{"text.mp3", "not a song at all\n"},
		{"header.flac", "fLaC" + std::string(200, '\x5a')},
		{"cut.flac", flac.substr(0, 40)},
		{"huge.mp3", hugeId3},
	};
	// A title longer than an attribute may be is no attribute; the rest stays.
	{
		// 70000 bytes is more than the 65536 that Linux allows for an attribute value. Only the
		// title may drop out, so the artist is still expected.
		std::string path = Song(TaggedFormat::kMp3, {"An Artist", "", std::string(70000, 'x'), 0});
		BNode node(path.c_str());
		EXPECT_EQ(audio_attributes(node), expected_attributes({"An Artist", "", "", 0}));
		fs::remove(path);
	}
	for (const auto& [name, bytes] : cases) {
		std::string path = fDir / name;
		// The temporary stream closes at the end of this statement, so the bytes are in the file
		// before the node opens it.
		std::ofstream(path, std::ios::binary) << bytes;
		BNode node(path.c_str());
		ASSERT_EQ(node.InitCheck(), B_OK) << name;
		EXPECT_TRUE(audio_attributes(node).empty()) << name;
	}

	// A FIFO opens at once and is never read; a directory has no tags.
	std::string fifo = fDir / "pipe.flac";
	// Nobody opens the other end, so an ordinary blocking open for reading would hang here.
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	for (const std::string& path : {fifo, fDir.Path().string()}) {
		BNode node(path.c_str());
		ASSERT_EQ(node.InitCheck(), B_OK) << path;
		EXPECT_TRUE(audio_attributes(node).empty()) << path;
	}
}

TEST_F(TagAttributeTest, TagsAreReadOncePerOpenNodeWithoutMovingTheFileOffset)
{
	std::string path = Song(TaggedFormat::kOggVorbis, kTags);
	std::string bytes = state_of(path).bytes;
	BFile file(path.c_str(), B_READ_ONLY);
	ASSERT_EQ(file.InitCheck(), B_OK);
	char head[4];
	ASSERT_EQ(file.Read(head, sizeof(head)), ssize_t(sizeof(head)));
	attr_info info;
	// This is the first question about a tag, placed between two reads. The file stands at offset
	// 4, and the next read must return bytes 4 to 7 as if nothing had happened.
	ASSERT_EQ(file.GetAttrInfo("Audio:Title", &info), B_OK);
	char next[4];
	ASSERT_EQ(file.Read(next, sizeof(next)), ssize_t(sizeof(next)));
	EXPECT_EQ(std::string(next, 4), bytes.substr(4, 4));
	// A file opened for writing only has its tags too.
	BFile writer(path.c_str(), B_WRITE_ONLY);
	ASSERT_EQ(writer.InitCheck(), B_OK);
	EXPECT_EQ(audio_attributes(writer), expected_attributes(kTags));

	// The same file emptied: the open node keeps what it read, a new one
	// reads the file as it is now.
	{
		// Truncating keeps the same file on disk, so the open node still refers to it. Its full
		// answer below can only come from what it read earlier.
		std::ofstream emptied(path, std::ios::binary | std::ios::trunc);
	}
	ASSERT_EQ(fs::file_size(path), 0u);
	EXPECT_EQ(audio_attributes(file), expected_attributes(kTags));
	BNode fresh(path.c_str());
	EXPECT_TRUE(audio_attributes(fresh).empty());
	// Set to the file again, the node reads it again.
	ASSERT_EQ(file.SetTo(path.c_str(), B_READ_ONLY), B_OK);
	EXPECT_TRUE(audio_attributes(file).empty());
}

} // namespace
