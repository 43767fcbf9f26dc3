// The logger looper against a test host with real playlists of real WAV
// files and real attributes: when a song counts, what gets logged, how the
// log is bounded, the "logitem" query and the settings.

#include <gtest/gtest.h>

#include <app/Messenger.h>
#include <storage/Entry.h>
#include <storage/File.h>
#include <storage/Node.h>
#include <storage/Path.h>
#include <support/Archivable.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <limits>
#include <thread>

#include "LogItem.h"
#include "PluginId.h"
#include "ProcessRun.h"
#include "STLooper.h"
#include "LooperFixture.h"
#include "TestSupport.h"

using namespace songtrail_test;
using testing_support::run_process;
using testing_support::TempDir;
using testing_support::wait_for_condition;
using testing_support::Watchdog;

namespace {

// The time given to the watchdog of tests with a running looper, where a lost message or a
// deadlock could otherwise hang the run.
constexpr auto kLoopLimit = std::chrono::seconds(20);

// An archivable class of another kind than song records, registered like
// any class an image carries.
std::atomic<int> sLiveForeign{0};

// Counts its living objects, so a test can see whether an object that the log refused was deleted
// again.
class foreign_thing : public BArchivable {
public:
	foreign_thing() { sLiveForeign++; }
	~foreign_thing() override { sLiveForeign--; }
	static BArchivable* Instantiate(BMessage* archive)
	{
		// Checks the class name stored in the archive, so an archive of another class yields null
		// instead of a wrong object.
		if (!validate_instantiation(archive, "foreign_thing"))
			return nullptr;
		return new foreign_thing;
	}
};

// Runs during static initialisation, before the tests start, so that instantiate_object can find
// the class by its name.
BPrivate::ClassRegistration sForeignRegistration("foreign_thing", foreign_thing::Instantiate);

// Gives each test a directory of its own for its songs, and the checks and requests that many of
// them share.
class STLooperTest : public ::testing::Test {
protected:
	// A silent mono WAV file in this test's directory.
	std::string Song(const std::string& leaf, int64 frames, int rate = 44100)
	{
		std::string path = fDir / leaf;
		write_wav(path, rate, frames);
		return path;
	}

	// The host's locks are all released and every handle is destroyed.
	void ExpectHostRulesKept(TestController& controller, int32 playlists = 1)
	{
		EXPECT_EQ(controller.LockDepth(), 0);
		for (int32 i = 0; i < playlists; i++)
			EXPECT_EQ(controller.Playlist(i).LockDepth(), 0) << "playlist " << i;
		// The handle count belongs to no controller, so it must be zero for the host as a whole; a
		// handle left over from an earlier case would show here too.
		EXPECT_EQ(live_handles(), 0);
	}

	// A synchronous request to the looper, answered within bounds.
	BMessage Ask(STLooper* looper, BMessage request)
	{
		// The odd code stays in place if no answer arrives, so it cannot be taken for a B_REPLY.
		// The looper must be running, or nobody answers and the 5 s timeouts fail the check.
		BMessage reply('NONE');
		EXPECT_EQ(BMessenger(looper).SendMessage(&request, &reply, 5000000, 5000000), B_OK);
		return reply;
	}

	BMessage LogQuery(STLooper* looper)
	{
		BMessage request(B_GET_PROPERTY);
		request.AddSpecifier("logitem");
		return Ask(looper, request);
	}

	TempDir fDir;
};

// The timer interval the looper arms, or -1 when it arms none.
bigtime_t armed_interval(STLooper* looper)
{
	// PlayTimerInfo failing is the sign that no timer is armed. Tests compare with -1, which no
	// real interval can equal.
	bigtime_t interval = 0;
	if (looper->PlayTimerInfo(&interval) != B_OK)
		return -1;
	return interval;
}

TEST_F(STLooperTest, DelayIsHalfTheSongAndTwoMinutesAtMost)
{
	struct Case {
		int64 frames;
		bigtime_t delay;
	};
	// The wait in microseconds is half the length, cut to 120000000. 7938000 frames at 44100 Hz
	// are 180 s and give 90 s; 13230000 frames are 300 s, whose half of 150 s is cut to 120 s.
	const Case cases[] = {
		{10584000, 120000000}, // 240 s: both rules give two minutes
		{10584001, 120000000}, {13230000, 120000000}, // 300 s
		{7938000, 90000000}, // 180 s
		{1, 11}, // 11.3 µs, truncated
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.frames);
		std::string path = Song("song.wav", c.frames);
		// Declared before the looper so that it is destroyed after it, since the looper is built
		// on a pointer to this controller.
		TestController controller;
		controller.Playlist(0).SetEntries({Entry("song", path)});
		// The looper is not started: the constructor alone has to arm the timer for the song that
		// is current at that moment.
		LooperPtr looper = make_looper(&controller, false);
		EXPECT_EQ(armed_interval(looper.get()), c.delay);
		ExpectHostRulesKept(controller);
		looper.reset();
		std::filesystem::remove(path);
	}
}

TEST_F(STLooperTest, NoTimerWhenTheCurrentSongGivesNoLength)
{
	struct Case {
		const char* what;
		Entry entry;
		bool lockable;
	};
	std::string path = Song("short.wav", 4410);
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Every case names a file that exists and is readable, so a missing timer can come from the
	// sample rate, the failed info or the refused lock, but not from the file.
	const Case cases[] = {
		{"zero sample rate", Entry("s", path).Info(make_info(0.0f, 4410)), true},
		{"GetInfo fails", Entry("s", path).FailingInfo(), true},
		{"playlist 0 cannot be locked", Entry("s", path), false},
		{"negative sample rate", Entry("s", path).Info(make_info(-44100.0f, 4410)), true},
		{"sample rate not a number", Entry("s", path).Info(make_info(nan, 4410)), true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		TestController controller;
		// A good song comes first: 441000 frames at 44100 Hz are 10 s, which arms a wait of 5 s.
		// Without it the final -1 could not show that the bad song also removed a timer already
		// armed.
		controller.Playlist(0).SetEntries({Entry("first", path).Info(make_info(44100.0f, 441000))});
		LooperPtr looper = make_looper(&controller, false);
		ASSERT_EQ(armed_interval(looper.get()), 5000000);

		controller.Playlist(0).SetEntries({c.entry});
		controller.Playlist(0).SetLockable(c.lockable);
		// Called directly, since the looper does not run and would not handle a notification.
		looper->LogCurrentSong();
		EXPECT_EQ(armed_interval(looper.get()), -1) << "the earlier timer is gone too";
		ExpectHostRulesKept(controller);
	}
	// No current entry at all (an empty playlist).
	TestController controller;
	// The controller's one playlist was given no entries, so there is no song to measure and
	// construction must cope with that.
	LooperPtr looper = make_looper(&controller, false);
	EXPECT_EQ(armed_interval(looper.get()), -1);
	ExpectHostRulesKept(controller);
}

TEST_F(STLooperTest, ConstructionListensToPlaylistsUpToTheFirstThatWillNotLock)
{
	{
		TestController controller(3);
		LooperPtr looper = make_looper(&controller, false);
		// One registration with the controller is expected besides one listener on each of the
		// three playlists.
		EXPECT_EQ(controller.CountRegistered(), 1);
		for (int32 i = 0; i < 3; i++)
			EXPECT_EQ(controller.Playlist(i).CountListeners(), 1) << "playlist " << i;
		ExpectHostRulesKept(controller, 3);
	}
	{
		TestController controller(3);
		// Playlist 2 could be locked, yet it gets no listener: the walk stops at playlist 1 and
		// does not skip over it. Playlist 0 keeps the listener it got before the stop.
		controller.Playlist(1).SetLockable(false);
		LooperPtr looper = make_looper(&controller, false);
		EXPECT_EQ(controller.Playlist(0).CountListeners(), 1);
		EXPECT_EQ(controller.Playlist(2).CountListeners(), 0);
		ExpectHostRulesKept(controller, 3);
	}
}

TEST_F(STLooperTest, NotificationFromAnyPlaylistRestartsTheWaitForPlaylistZero)
{
	Watchdog watchdog(kLoopLimit);
	TestController controller(3);
	controller.Playlist(0).SetEntries({Entry("first", Song("first.wav", 441000)), // 5 s wait
		Entry("second", Song("second.wav", 4410))}); // 50 ms wait
	LooperPtr looper = make_looper(&controller, true);
	EXPECT_EQ(armed_interval(looper.get()), 5000000);

	controller.Playlist(0).SetCurrent(1);
	// Playlist 2 sends the notification while the current entry changed in playlist 0. The title
	// "second" in the log shows that the sender does not decide which song is timed.
	controller.Playlist(2).NotifyListeners();
	ASSERT_TRUE(wait_for_condition([&] { return log_titles(looper.get()).size() == 1; }));
	EXPECT_EQ(log_titles(looper.get()), std::vector<std::string>{"second"});
	EXPECT_EQ(armed_interval(looper.get()), -1) << "expiry ends the wait";
	ExpectHostRulesKept(controller, 3);
}

TEST_F(STLooperTest, ShortSongIsLoggedOnce)
{
	Watchdog watchdog(kLoopLimit);
	TestController controller;
	// One frame makes a wait of 11 µs, so further expiries may be queued before the first is
	// handled. The song must still be logged once.
	controller.Playlist(0).SetEntries({Entry("blip", Song("blip.wav", 1))});
	LooperPtr looper = make_looper(&controller, true);
	ASSERT_TRUE(wait_for_condition([&] { return !log_titles(looper.get()).empty(); }));
	// Anything the timer sent before the first expiry was handled is
	// handled before this answer.
	LogQuery(looper.get());
	EXPECT_EQ(log_titles(looper.get()), std::vector<std::string>{"blip"});
}

TEST_F(STLooperTest, LogIsTrimmedToTheBoundBeforeEachNewRecord)
{
	struct Case {
		int32 maxSongs;
		int32 loaded;
		size_t size;
		const char* oldest;
	};
	// The log is cut to one less than the bound and the new record is then put in front. With a
	// bound of 30 and 30 loaded, old0 to old28 stay and "new" makes 30. A bound of 0 still leaves
	// the new record, and a negative one cuts nothing: 40 loaded become 41.
	const Case cases[] = {
		{30, 30, 30, "old28"},
		{1, 5, 1, "new"},
		{0, 5, 1, "new"},
		{-1, 40, 41, "old39"},
		{-2147483647 - 1, 3, 4, "old2"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.maxSongs);
		// With no playlists there is no song to time, so the log changes through the calls below
		// and nothing else.
		TestController controller(0);
		LooperPtr looper = make_looper(&controller, false);
		BMessage settings = settings_with_log(c.loaded, "old", c.maxSongs);
		looper->LoadSettings(&settings);
		looper->LogMessage(BString("new"));
		std::vector<std::string> titles = log_titles(looper.get());
		ASSERT_EQ(titles.size(), c.size);
		EXPECT_EQ(titles.front(), "new");
		EXPECT_EQ(titles.back(), c.oldest);
	}
}

TEST_F(STLooperTest, AttributeTexts)
{
	struct Case {
		const char* what;
		type_code type;
		std::string bytes; // the attribute's value, byte for byte
		bool write; // false: the attribute is missing
		const char* text;
	};
	// The value is copied into a string in the machine's own byte order, the same form in which
	// write_int32_attr stores it.
	auto int32Bytes = [](int32 value) { return std::string(reinterpret_cast<char*>(&value), 4); };
	const float pi = 3.14f;
	// An int32 of one digit gets a "0" in front, and the test for that is "below 10", not the
	// length of the text: 7 gives "07", 10 stays "10" and -1 becomes "0-1". A string ends at its
	// first NUL. Another type, a wrong size or a missing attribute gives an empty text.
	const Case cases[] = {
		{"int32 7", B_INT32_TYPE, int32Bytes(7), true, "07"},
		{"int32 0", B_INT32_TYPE, int32Bytes(0), true, "00"},
		{"int32 -1", B_INT32_TYPE, int32Bytes(-1), true, "0-1"},
		{"int32 12", B_INT32_TYPE, int32Bytes(12), true, "12"},
		{"int32 10", B_INT32_TYPE, int32Bytes(10), true, "10"},
		{"int32 of two bytes", B_INT32_TYPE, std::string("\x07\x00", 2), true, ""},
		{"string", B_STRING_TYPE, "Blue Train", true, "Blue Train"},
		{"string with a NUL", B_STRING_TYPE, std::string("ab\0cd", 5), true, "ab"},
		{"empty string", B_STRING_TYPE, "", true, ""},
		{"float", B_FLOAT_TYPE, std::string(reinterpret_cast<const char*>(&pi), 4), true, ""},
		{"missing", B_STRING_TYPE, "", false, ""},
	};
	std::string path = Song("attrs.wav", 10);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// All cases share one file, so the missing attribute has to be removed: the case before it
		// left one there.
		if (c.write)
			write_raw_attr(path, "Audio:Track", c.type, c.bytes.data(), c.bytes.size());
		else
			BNode(path.c_str()).RemoveAttr("Audio:Track");
		BFile file(path.c_str(), B_READ_ONLY);
		ASSERT_EQ(file.InitCheck(), B_OK);
		EXPECT_EQ(std::string(get_string_attr(&file, "Audio:Track").String()), c.text);
	}
}

// What the expiry logs for the current file, by the attributes it carries.
TEST_F(STLooperTest, ExpiryLogsWhatTheCurrentFileCarries)
{
	enum Track { kNoTrack, kIntTrack, kStringTrack };
	struct Case {
		const char* what;
		bool artist, album, title;
		Track track;
		bool nullName, nullPath, missingFile;
		const char* expectClass;
		const char* expectTitle;
		const char* expectTrack;
	};
	// Artist, album and title must all be present for an attrib_log_item; one missing gives a
	// plain log_item with the name from the playlist. The track is optional and becomes an empty
	// text. A null expectTrack marks the plain records, which have no such fields to compare.
	const Case cases[] = {
		{"all four, int32 track", true, true, true, kIntTrack, false, false, false,
			"attrib_log_item", "Title", "03"},
		{"string track", true, true, true, kStringTrack, false, false, false, "attrib_log_item",
			"Title", "B-side"},
		{"no track", true, true, true, kNoTrack, false, false, false, "attrib_log_item", "Title",
			""},
		{"artist and title, no album", true, false, true, kIntTrack, false, false, false,
			"log_item", "Listed name", nullptr},
		{"no attributes", false, false, false, kNoTrack, false, false, false, "log_item",
			"Listed name", nullptr},
		{"no attributes, no name", false, false, false, kNoTrack, true, false, false, "log_item",
			"", nullptr},
		{"no path", true, true, true, kIntTrack, false, true, false, "log_item", "Listed name",
			nullptr},
		{"file is gone", true, true, true, kIntTrack, false, false, true, "log_item", "Listed name",
			nullptr},
	};
	Watchdog watchdog(kLoopLimit);
	int serial = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// A new file for each case, so attributes of an earlier one cannot leak into the next.
		std::string path = Song("tagged" + std::to_string(serial++) + ".wav", 441000);
		if (c.artist)
			write_string_attr(path, "Audio:Artist", "Artist");
		if (c.album)
			write_string_attr(path, "Audio:Album", "Album");
		if (c.title)
			write_string_attr(path, "Audio:Title", "Title");
		if (c.track == kIntTrack)
			write_int32_attr(path, "Audio:Track", 3);
		if (c.track == kStringTrack)
			write_string_attr(path, "Audio:Track", "B-side");
		if (c.missingFile)
			std::filesystem::remove(path);

		TestController controller;
		Entry entry("Listed name", path);
		// The length is given by hand so that the case whose file was removed still has a song of
		// 10 s and a timer to end.
		entry.Info(make_info(44100.0f, 441000));
		entry.nullName = c.nullName;
		entry.nullPath = c.nullPath;
		controller.Playlist(0).SetEntries({entry});
		LooperPtr looper = make_looper(&controller, true);
		// Posting the expiry saves the 5 s of the real wait and comes before the timer's own, so
		// exactly one record is expected.
		ASSERT_EQ(looper->PostMessage(kPlayTimerExpired), B_OK);
		ASSERT_TRUE(wait_for_condition([&] { return log_archives(looper.get()).size() == 1; }));

		BMessage record = log_archives(looper.get()).front();
		EXPECT_EQ(class_of(record), c.expectClass);
		// A null name must become an empty title that is stored: title_of would give "(none)" if
		// the field were missing.
		EXPECT_EQ(title_of(record), c.expectTitle);
		if (c.expectTrack != nullptr) {
			EXPECT_STREQ(record.GetString("artist", "(none)"), "Artist");
			EXPECT_STREQ(record.GetString("album", "(none)"), "Album");
			EXPECT_STREQ(record.GetString("track", "(none)"), c.expectTrack);
		}
		EXPECT_EQ(armed_interval(looper.get()), -1) << "an expiry from anyone ends the wait";
		ExpectHostRulesKept(controller);
	}
}

TEST_F(STLooperTest, EachSongReadsTheFileAfresh)
{
	// Another process changes the file between two songs: the second record
	// has the new title and the track the first song found missing.
	Watchdog watchdog(kLoopLimit);
	std::string path = Song("changing.wav", 441000);
	write_string_attr(path, "Audio:Artist", "Artist");
	write_string_attr(path, "Audio:Album", "Album");
	write_string_attr(path, "Audio:Title", "Before");
	TestController controller;
	Entry entry("Listed name", path);
	entry.Info(make_info(44100.0f, 441000));
	controller.Playlist(0).SetEntries({entry});
	LooperPtr looper = make_looper(&controller, true);
	ASSERT_EQ(looper->PostMessage(kPlayTimerExpired), B_OK);
	ASSERT_TRUE(wait_for_condition([&] { return log_archives(looper.get()).size() == 1; }));
	// The track is stored as an empty text and not left out, so the default "(none)" must not
	// appear.
	EXPECT_STREQ(log_archives(looper.get()).front().GetString("track", "(none)"), "");

	for (auto [name, value] :
		{std::pair{"user.Audio:Title", "After"}, {"user.Audio:Track", "B-side"}}) {
		// Another program sets the values as extended attributes, where the names carry the prefix
		// "user.", and no type is written through the storage kit. They must still be read as
		// strings.
		auto set = run_process({"setfattr", "-n", name, "-v", value, path});
		ASSERT_EQ(set.exitCode, 0) << set.err;
	}
	ASSERT_EQ(looper->PostMessage(kPlayTimerExpired), B_OK);
	// Waiting for two records makes sure that the front one, the newest, belongs to the second
	// expiry and is not the old one read again.
	ASSERT_TRUE(wait_for_condition([&] { return log_archives(looper.get()).size() == 2; }));
	BMessage record = log_archives(looper.get()).front();
	EXPECT_EQ(title_of(record), "After");
	EXPECT_STREQ(record.GetString("track", "(none)"), "B-side");
	ExpectHostRulesKept(controller);
}

TEST_F(STLooperTest, ExpiryWithoutTimerStillLogs)
{
	Watchdog watchdog(kLoopLimit);
	TestController controller;
	controller.Playlist(0).SetEntries(
		{Entry("untimed", Song("u.wav", 10)).Info(make_info(0.0f, 10))});
	LooperPtr looper = make_looper(&controller, true);
	ASSERT_EQ(armed_interval(looper.get()), -1);
	ASSERT_EQ(looper->PostMessage(kPlayTimerExpired), B_OK);
	ASSERT_TRUE(wait_for_condition([&] { return log_titles(looper.get()).size() == 1; }));
	EXPECT_EQ(log_titles(looper.get()), std::vector<std::string>{"untimed"});
}

TEST_F(STLooperTest, ExpiryWithPlaylistZeroLockedAwayLogsNothing)
{
	Watchdog watchdog(kLoopLimit);
	TestController controller;
	controller.Playlist(0).SetEntries({Entry("held", Song("h.wav", 441000))});
	LooperPtr looper = make_looper(&controller, true);
	// The lock is refused after construction, so the wait of 5 s was already armed. The expiry
	// must end that wait even though it cannot read the song.
	controller.Playlist(0).SetLockable(false);
	ASSERT_EQ(looper->PostMessage(kPlayTimerExpired), B_OK);
	// The query is answered after the expiry was handled.
	BMessage reply = LogQuery(looper.get());
	EXPECT_FALSE(reply.HasMessage("result"));
	EXPECT_EQ(armed_interval(looper.get()), -1);
	ExpectHostRulesKept(controller);
}

TEST_F(STLooperTest, QuitRequestIsRefusedAndPassedToTheHost)
{
	Watchdog watchdog(kLoopLimit);
	TestController controller(0);
	LooperPtr looper = make_looper(&controller, true);
	BMessage reply = Ask(looper.get(), BMessage(B_QUIT_REQUESTED));
	EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
	// The default of true makes a reply without "result" fail as well.
	EXPECT_FALSE(reply.GetBool("result", true));
	// The looper does not end itself: it asks the controller to close the add-on by its
	// identifier, once.
	EXPECT_EQ(controller.CloseRequests(), std::vector<std::string>{"qvx-Songtrail"});
	EXPECT_STREQ(PLUGINID, "qvx-Songtrail");
	EXPECT_EQ(LogQuery(looper.get()).what, static_cast<uint32>(B_REPLY)) << "still running";
}

TEST_F(STLooperTest, QueryOfAnEmptyLog)
{
	Watchdog watchdog(kLoopLimit);
	TestController controller(0);
	LooperPtr looper = make_looper(&controller, true);
	// An empty log is a success with no "result" at all, so a caller has to count the records
	// found and not take their absence for an error.
	BMessage reply = LogQuery(looper.get());
	EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
	EXPECT_EQ(reply.GetInt32("error", -1), B_OK);
	EXPECT_FALSE(reply.HasMessage("result"));
}

TEST_F(STLooperTest, QueryAnswersEveryRecordNewestFirst)
{
	Watchdog watchdog(kLoopLimit);
	TestController controller(0);
	LooperPtr looper = make_looper(&controller, true);
	looper->LogMessage(BString("oldest"));
	// The form with four texts takes artist, album, title and track in this order and makes an
	// attrib_log_item; the form with one text makes a plain log_item.
	looper->LogMessage(BString("Artist"), BString("Album"), BString("middle"), BString("04"));
	looper->LogMessage(BString("newest"));

	BMessage reply = LogQuery(looper.get());
	ASSERT_EQ(reply.what, static_cast<uint32>(B_REPLY));
	char* firstName = nullptr;
	type_code firstType;
	// Asking for any type at index 0 gives the first field of the message, so this checks the
	// order of the fields and not just that they exist.
	ASSERT_EQ(reply.GetInfo(B_ANY_TYPE, 0, &firstName, &firstType), B_OK);
	EXPECT_STREQ(firstName, "error") << "\"error\" comes first";
	EXPECT_EQ(reply.GetInt32("error", -1), B_OK);

	const char* titles[] = {"newest", "middle", "oldest"};
	const char* classes[] = {"log_item", "attrib_log_item", "log_item"};
	for (int32 i = 0; i < 3; i++) {
		BMessage archive;
		ASSERT_EQ(reply.FindMessage("result", i, &archive), B_OK);
		EXPECT_EQ(title_of(archive), titles[i]);
		EXPECT_EQ(class_of(archive), classes[i]);
	}
	EXPECT_FALSE(reply.HasMessage("result", 3));

	BMessage middle;
	reply.FindMessage("result", 1, &middle);
	// The archive has to carry enough to rebuild the record with its own class and texts, which
	// comparing titles alone would not show.
	std::unique_ptr<BArchivable> object(instantiate_object(&middle));
	auto* record = dynamic_cast<attrib_log_item*>(object.get());
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->artist, "Artist");
	EXPECT_EQ(record->album, "Album");
	EXPECT_EQ(record->track, "04");
}

TEST_F(STLooperTest, RequestsOtherThanTheDirectLogQueryGetTheDefaultHandling)
{
	Watchdog watchdog(kLoopLimit);
	TestController controller(0);
	LooperPtr looper = make_looper(&controller, true);
	looper->LogMessage(BString("kept to itself"));

	struct Case {
		const char* what;
		BMessage request;
	};
	// Each request differs from the accepted query in one point: the form of the specifier, its
	// absence, the property's name, the case of that name or the command.
	std::vector<Case> cases;
	cases.push_back({"index specifier", BMessage(B_GET_PROPERTY)});
	cases.back().request.AddSpecifier("logitem", 0);
	cases.push_back({"no specifier", BMessage(B_GET_PROPERTY)});
	cases.push_back({"another property", BMessage(B_GET_PROPERTY)});
	cases.back().request.AddSpecifier("maxsongs");
	cases.push_back({"name in another case", BMessage(B_GET_PROPERTY)});
	cases.back().request.AddSpecifier("LogItem");
	cases.push_back({"other command", BMessage(B_SET_PROPERTY)});
	cases.back().request.AddSpecifier("logitem");

	for (Case& c : cases) {
		SCOPED_TRACE(c.what);
		BMessage reply = Ask(looper.get(), c.request);
		EXPECT_EQ(reply.what, static_cast<uint32>(B_MESSAGE_NOT_UNDERSTOOD));
		// The log holds a record, so a request answered by mistake would bring a "result" along.
		EXPECT_FALSE(reply.HasMessage("result"));
	}

	// The default handling really is the platform's: a handler's own
	// property is answered by it.
	BMessage request(B_GET_PROPERTY);
	// "Messenger" is a property that BHandler itself answers, so the request has to travel through
	// the base classes to succeed.
	request.AddSpecifier("Messenger");
	BMessage reply = Ask(looper.get(), request);
	EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
	EXPECT_TRUE(reply.HasMessenger("result"));
}

TEST_F(STLooperTest, LoadSettingsDefaultsKeepTheLog)
{
	TestController controller(0);
	LooperPtr looper = make_looper(&controller, false);
	// A bound of 7 is loaded first, so that finding 30 later shows the default being put back and
	// not merely a value that never changed.
	BMessage custom = settings_with_log(2, "kept", 7);
	looper->LoadSettings(&custom);

	BMessage empty('hset');
	looper->LoadSettings(&empty);
	BMessage saved;
	looper->SaveSettings(&saved);
	EXPECT_EQ(saved.GetInt32("maxsongs", -1), 30);
	entry_ref destination;
	ASSERT_EQ(saved.FindRef("destination", &destination), B_OK);
	entry_ref expected;
	// An entry_ref is a directory and a leaf name, so the output file need not exist for the two
	// to be compared.
	ASSERT_EQ(get_ref_for_path("/boot/home/Songtrail-output", &expected), B_OK);
	EXPECT_EQ(destination, expected);
	BPath path(&destination);
	ASSERT_EQ(path.InitCheck(), B_OK);
	const char* home = getenv("HOME");
	ASSERT_NE(home, nullptr);
	EXPECT_EQ(std::string(path.Path()),
		(std::filesystem::canonical(home) / "Songtrail-output").string());
	EXPECT_EQ(log_titles(looper.get()), (std::vector<std::string>{"kept0", "kept1"}));
}

TEST_F(STLooperTest, LoadedLogMayExceedTheBoundUntilTheNextSong)
{
	TestController controller(0);
	LooperPtr looper = make_looper(&controller, false);
	looper->LogMessage(BString("already"));
	// Loading adds the eight records behind "already" and cuts nothing, which makes nine with a
	// bound of 5. The next song cuts the log to four and goes in front, so s3 to s7 are dropped.
	BMessage settings = settings_with_log(8, "s", 5);
	looper->LoadSettings(&settings);
	EXPECT_EQ(log_titles(looper.get()),
		(std::vector<std::string>{"already", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"}));

	looper->LogMessage(BString("next"));
	EXPECT_EQ(log_titles(looper.get()),
		(std::vector<std::string>{"next", "already", "s0", "s1", "s2"}));
}

TEST_F(STLooperTest, SavedSettingsRestoreIntoANewLooper)
{
	TestController controller(0);
	entry_ref destination;
	ASSERT_EQ(get_ref_for_path((fDir / "report.xml").c_str(), &destination), B_OK);
	// Three loaded records and one logged make four, well below the bound of 12, so no trimming
	// can hide a record lost on the way.
	BMessage input = settings_with_log(3, "loaded", 12);
	input.AddRef("destination", &destination);

	LooperPtr first = make_looper(&controller, false);
	first->LoadSettings(&input);
	// A record with attributes is included so that the round trip covers both classes.
	first->LogMessage(BString("Artist"), BString("Album"), BString("Title"), BString("09"));
	BMessage saved('hset');
	first->SaveSettings(&saved);

	LooperPtr second = make_looper(&controller, false);
	second->LoadSettings(&saved);
	BMessage again('hset');
	second->SaveSettings(&again);

	entry_ref restored;
	ASSERT_EQ(again.FindRef("destination", &restored), B_OK);
	EXPECT_EQ(restored, destination);
	EXPECT_EQ(again.GetInt32("maxsongs", -1), 12);
	std::vector<BMessage> before = log_archives(first.get());
	std::vector<BMessage> after = log_archives(second.get());
	// The sizes are asserted first because the loop below uses one index for both lists.
	ASSERT_EQ(before.size(), 4u);
	ASSERT_EQ(after.size(), before.size());
	for (size_t i = 0; i < before.size(); i++)
		EXPECT_TRUE(before[i].HasSameData(after[i])) << "record " << i;
	EXPECT_EQ(class_of(after.front()), "attrib_log_item");
}

// The host skips taking settings while the generation stays: it must move
// with every change of what SaveSettings hands back, and only then.
TEST_F(STLooperTest, SettingsGenerationMovesWithEveryChangeAndOnlyThen)
{
	TestController controller(0);
	LooperPtr looper = make_looper(&controller, true);
	BMessage settings = settings_with_log(2, "loaded", 3);
	struct Step {
		const char* what;
		std::function<void()> run;
		bool changes;
	};
	// The steps build on each other. After the load there are two records with a bound of 3; "one"
	// fills the log, and "two" pushes out the oldest, so the count stays 3 while the content
	// changes. The last step brings no log and the bound already set, yet a load still has to move
	// the generation.
	const Step steps[] = {
		{"settings loaded", [&] { looper->LoadSettings(&settings); }, true},
		{"settings saved",
			[&] {
				BMessage saved('sett');
				looper->SaveSettings(&saved);
			},
			false},
		{"the log queried", [&] { LogQuery(looper.get()); }, false},
		{"a song logged", [&] { looper->LogMessage(BString("one")); }, true},
		{"a song logged into the full log", [&] { looper->LogMessage(BString("two")); }, true},
		{"settings without a log loaded",
			[&] {
				BMessage bound;
				bound.AddInt32("maxsongs", 3);
				looper->LoadSettings(&bound);
			},
			true},
	};
	for (const Step& step : steps) {
		SCOPED_TRACE(step.what);
		BMessage before('sett');
		looper->SaveSettings(&before);
		uint64 generation = looper->SettingsGeneration();
		step.run();
		BMessage after('sett');
		looper->SaveSettings(&after);
		// Generations are compared for being different, not for growing, as the test asks no more
		// than that.
		EXPECT_EQ(looper->SettingsGeneration() != generation, step.changes);
		if (!step.changes) {
			EXPECT_TRUE(before.HasSameData(after));
		}
	}
	// Three records remain: settings without a log must leave the logged songs in place.
	EXPECT_EQ(log_archives(looper.get()).size(), 3u);
}

TEST_F(STLooperTest, SaveSettingsReplacesWhatTheHostPutThere)
{
	TestController controller(0);
	LooperPtr looper = make_looper(&controller, false);
	looper->LogMessage(BString("song"));
	BMessage settings('host');
	settings.AddString("window", "frame");
	// Two of the looper's own names are filled with the wrong type. If the looper added its values
	// to these fields instead of clearing them first, readers would find the stale ones.
	settings.AddString("maxsongs", "a string");
	settings.AddInt32("destination", 4);
	looper->SaveSettings(&settings);

	EXPECT_EQ(settings.what, static_cast<uint32>('host'));
	struct Field {
		const char* name;
		type_code type;
	};
	// The order is part of the check: the fields are fetched by index and must be these three,
	// each with one value.
	const Field fields[] = {{"destination", B_REF_TYPE}, {"maxsongs", B_INT32_TYPE},
		{"log", B_MESSAGE_TYPE}};
	for (int32 i = 0; i < 3; i++) {
		char* name = nullptr;
		type_code type;
		int32 count = 0;
		ASSERT_EQ(settings.GetInfo(B_ANY_TYPE, i, &name, &type, &count), B_OK);
		EXPECT_STREQ(name, fields[i].name);
		EXPECT_EQ(type, fields[i].type);
		EXPECT_EQ(count, 1);
	}
	char* name = nullptr;
	type_code type;
	// No fourth field may exist, so the host's "window" is gone too, while the message's code was
	// kept.
	EXPECT_NE(settings.GetInfo(B_ANY_TYPE, 3, &name, &type), B_OK);
	BMessage logMessage;
	ASSERT_EQ(settings.FindMessage("log", &logMessage), B_OK);
	EXPECT_EQ(logMessage.what, 0u);
	EXPECT_TRUE(logMessage.HasMessage("logitem"));
}

// A host on its way out asks for the settings: a looper that another thread
// keeps locked must not keep it waiting, and an empty answer tells it so.
TEST_F(STLooperTest, SaveSettingsGivesUpOnALooperHeldElsewhere)
{
	TestController controller(0);
	LooperPtr looper = make_looper(&controller, true);
	looper->LogMessage(BString("song"));
	ASSERT_TRUE(looper->Lock());
	BMessage settings('host');
	// It has to be another thread: a looper's lock can be taken again by the thread that holds it,
	// so a call from here would succeed at once.
	auto saving = std::async(std::launch::async, [&] { looper->SaveSettings(&settings); });
	bool returned = saving.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
	// Released before the assertion, so that a SaveSettings still waiting can finish. Otherwise
	// the destructor of the future would block the test for good.
	looper->Unlock();
	saving.wait();
	ASSERT_TRUE(returned) << "SaveSettings waited for the lock without bound";
	EXPECT_TRUE(settings.IsEmpty());
	// Giving up empties the message of fields but keeps its code, so the host can pass the same
	// message again, as happens next.
	EXPECT_EQ(settings.what, static_cast<uint32>('host'));

	looper->SaveSettings(&settings);
	EXPECT_TRUE(settings.HasMessage("log"));
	ExpectHostRulesKept(controller, 0);
}

TEST_F(STLooperTest, ForeignArchivesInTheLogAreSkipped)
{
	BMessage logMessage(0);
	auto addRecord = [&](const BArchivable& object) {
		BMessage archive;
		object.Archive(&archive);
		logMessage.AddMessage("logitem", &archive);
	};
	addRecord(log_item(BString("a"), 1));
	// The temporary object is gone at the end of this statement, so the count of living objects is
	// back at zero before the settings are loaded.
	addRecord(foreign_thing());
	addRecord(attrib_log_item(BString("x"), BString("y"), BString("b"), BString("01"), 2));
	// Two broken archives follow: one names a class nobody registered, the other names none. They
	// stand before the last good record, so loading has to go on past a failure and not stop at
	// it.
	BMessage unknown;
	unknown.AddString("class", "no_such_class");
	logMessage.AddMessage("logitem", &unknown);
	BMessage classless;
	classless.AddString("title", "no class");
	logMessage.AddMessage("logitem", &classless);
	addRecord(log_item(BString("c"), 3));
	BMessage settings;
	settings.AddMessage("log", &logMessage);

	TestController controller(0);
	LooperPtr looper = make_looper(&controller, false);
	looper->LoadSettings(&settings);
	EXPECT_EQ(log_titles(looper.get()), (std::vector<std::string>{"a", "b", "c"}));
	EXPECT_EQ(sLiveForeign.load(), 0) << "the foreign object was deleted";

	// "logitem" entries that are not messages load nothing.
	BMessage strings(0);
	// The name is right but the type is a string, so looking for messages under it finds nothing.
	// The three records loaded before must stay.
	strings.AddString("logitem", "not an archive");
	BMessage other;
	other.AddMessage("log", &strings);
	looper->LoadSettings(&other);
	EXPECT_EQ(log_titles(looper.get()).size(), 3u);
}

TEST_F(STLooperTest, SettingsFromAnotherThreadWhileTheLooperLogs)
{
	Watchdog watchdog(std::chrono::seconds(60));
	TestController controller;
	controller.Playlist(0).SetEntries(
		{Entry("playing", Song("p.wav", 10)).Info(make_info(0.0f, 10))});
	LooperPtr looper = make_looper(&controller, true);
	BMessage input = settings_with_log(2, "loaded", 5);

	// The posts begin only once the host has saved and loaded at least once,
	// so the bound of 5 is in place however the threads are scheduled.
	std::atomic<bool> stop{false};
	std::latch firstRoundDone(1);
	auto hostRound = [&] {
		BMessage saved('hset');
		looper->SaveSettings(&saved);
		// Each load adds two records behind those present, so the log can stand above its bound
		// whenever a load came after the last song.
		looper->LoadSettings(&input);
	};
	std::thread host([&] {
		hostRound();
		firstRoundDone.count_down();
		while (!stop.load())
			hostRound();
	});
	firstRoundDone.wait();
	for (int round = 0; round < 20; round++) {
		for (int i = 0; i < 10; i++) {
			looper->PostMessage(kPlayTimerExpired);
			looper->PostMessage(kSoundPlayCurrentChanged);
		}
		// The answer comes after the 20 messages posted in this round were handled, which keeps
		// the queue from growing over the rounds.
		LogQuery(looper.get());
	}
	// The flag must be set before the join, or the host thread would go on for ever.
	stop = true;
	host.join();

	// One more expiry after the host thread has ended makes the outcome certain: whatever its last
	// load added, the log is cut to four and "playing" goes in front, which makes five.
	ASSERT_EQ(looper->PostMessage(kPlayTimerExpired), B_OK);
	LogQuery(looper.get());
	std::vector<std::string> titles = log_titles(looper.get());
	ASSERT_EQ(titles.size(), 5u);
	EXPECT_EQ(titles.front(), "playing");
	ExpectHostRulesKept(controller);
}

} // namespace
