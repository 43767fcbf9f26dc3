// Song files with hostile names and attributes, logged by a real logger
// looper in this process (over the test host's playlists) and reported by the
// real server and client in processes of their own: nothing crashes, the
// document stays a valid report, and what XML can carry reads back exactly.

#include "Publication.h"
#include "ReportSchema.h"
#include "LooperFixture.h"

#include "ChildProcess.h"
#include "ProcessRun.h"
#include "TestSupport.h"

#include <app/Application.h>
#include <app/Messenger.h>
#include <app/Roster.h>
#include <storage/Node.h>
#include <support/TypeConstants.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::kServerSignature;
using namespace songtrail_test;
using testing_support::ChildProcess;
using testing_support::ProcessResult;
using testing_support::run_process;
using testing_support::wait_for_condition;
using testing_support::Watchdog;

// `value` is written with its own length rather than up to a NUL, so a string built with an
// explicit size can carry NUL bytes.
struct Attr {
	const char* name;
	type_code type;
	std::string value;
};

// Writes the largest prefix of `value` the file system takes (at most the
// kit's 64 KiB); its size.
size_t write_largest(const std::string& path, const char* name, const std::string& value)
{
	BNode node(path.c_str());
	// Tries the full length and halves it after each refusal or short write: 65536, 32768, 16384
	// and so on. The result is the first of these sizes that was taken whole, or 0 when none was.
	for (size_t size = value.size(); size > 0; size /= 2) {
		if (node.WriteAttr(name, B_STRING_TYPE, 0, value.data(), size)
			== static_cast<ssize_t>(size))
			return size;
	}
	return 0;
}

TEST(OddSongs, LoggedAndReportedAsAValidDocument)
{
	// An empty `fileName` gives the file a name made from the case's position, such as song0.wav.
	// `what` is more than a label: the loop below compares its text to pick two special cases.
	struct Case {
		const char* what;
		std::vector<Attr> attrs;
		std::string fileName = ""; // the song file's own name, when it matters
	};
	const std::string huge(64 * 1024, 'H');
	// The order counts. The report lists the last case first, and the checks at the end expect the
	// two carriage-return cases to be the newest song without attributes and the newest song of
	// all.
	const std::vector<Case> cases = {
		{"title of invalid UTF-8",
			{{"Audio:Artist", B_STRING_TYPE, "A"}, {"Audio:Album", B_STRING_TYPE, "B"},
				{"Audio:Title", B_STRING_TYPE, "bad \xff\xfe\xc3 end \xed\xa0\x80"}}},
		{"control characters and markup",
			{{"Audio:Artist", B_STRING_TYPE, "ctl \x01\x02\x1b[31m\x7f tab\t"},
				{"Audio:Album", B_STRING_TYPE, "]]> <![CDATA[ & </album>"},
				{"Audio:Title", B_STRING_TYPE, std::string("nul\0inside", 10)},
				{"Audio:Track", B_STRING_TYPE, "\x0c\x0b"}}},
		{"attributes of odd types",
			{{"Audio:Artist", B_RAW_TYPE, "\x00\x01\x02"},
				{"Audio:Album", B_INT64_TYPE, std::string(8, '\xff')},
				{"Audio:Title", B_FLOAT_TYPE, "\x00\x00\x80\x3f"},
				{"Audio:Track", B_INT32_TYPE, std::string("\x00\x00\x00\x80", 4)}}},
		{"int32 attribute of the wrong size",
			{{"Audio:Artist", B_STRING_TYPE, "A"}, {"Audio:Album", B_STRING_TYPE, "B"},
				{"Audio:Title", B_STRING_TYPE, "T"}, {"Audio:Track", B_INT32_TYPE, "\x07"}}},
		{"huge title", {}},
		{"no attributes, a file name of control characters", {}},
		// A reader turns a raw CR, or CR LF, into a line feed.
		{"carriage returns in a file name without attributes", {}, "take\r1\r\n.wav"},
		{"carriage returns in every attribute",
			{{"Audio:Artist", B_STRING_TYPE, "A\rB"}, {"Audio:Album", B_STRING_TYPE, "\r\n"},
				{"Audio:Title", B_STRING_TYPE, "T\r"}, {"Audio:Track", B_STRING_TYPE, "1\r\r2"}},
			"tagged\r.wav"},
	};

	Watchdog watchdog(90s, "OddSongs");
	BApplication application("application/x-vnd.overhear-test.odd-songs");
	ASSERT_EQ(application.InitCheck(), B_OK);
	testing_support::TempDir dir;

	std::vector<Entry> entries;
	size_t hugeSize = 0;
	for (size_t i = 0; i < cases.size(); i++) {
		const std::string& fileName = cases[i].fileName;
		std::string path =
			dir / (fileName.empty() ? "song" + std::to_string(i) + ".wav" : fileName);
		write_wav(path, 8000, 800);
		for (const Attr& attr : cases[i].attrs)
			write_raw_attr(path, attr.name, attr.type, attr.value.data(), attr.value.size());
		// The playlist name differs from the file's name on purpose of lookup: the file is
		// song0.wav and its entry \"song 0\", unless the case sets a name for both.
		std::string name = fileName.empty() ? "song " + std::to_string(i) : fileName;
		if (std::string(cases[i].what) == "huge title") {
			write_string_attr(path, "Audio:Artist", "A");
			write_string_attr(path, "Audio:Album", "B");
			// The size accepted depends on the file system, so it is kept for the check of the
			// reported title.
			hugeSize = write_largest(path, "Audio:Title", huge);
			ASSERT_GT(hugeSize, 0u);
		}
		// Tests for a prefix, so the later case that merely ends in \"without attributes\" does
		// not match. Only the entry's name becomes hostile; the file on disk keeps its plain one.
		if (std::string(cases[i].what).rfind("no attributes", 0) == 0)
			name = "\x01\x1b]0;title\x07\xc0\xaf.wav";
		entries.emplace_back(name, path);
		entries.back().Info(make_info(8000.0f, 800));
	}
	std::printf("[   INFO   ] the file system took a title of %zu bytes\n", hugeSize);

	TestController controller;
	controller.Playlist(0).SetEntries(entries);
	LooperPtr looper = make_looper(&controller, true);
	// One song at a time: the next entry becomes current only after the looper has logged this
	// one. Without the wait, a message still in the queue could be handled with the wrong entry
	// current.
	for (size_t i = 0; i < cases.size(); i++) {
		SCOPED_TRACE(cases[i].what);
		controller.Playlist(0).SetCurrent(static_cast<int32>(i));
		ASSERT_EQ(looper->PostMessage(kPlayTimerExpired), B_OK);
		ASSERT_TRUE(wait_for_condition([&] { return log_archives(looper.get()).size() == i + 1; }));
	}

	// Published after all songs are logged, so the single report asked for below can hold every
	// case.
	ASSERT_EQ(BPrivate::publish_logger(BMessenger(looper.get())), B_OK);

	ChildProcess server({OVERHEAR_SERVER_PATH});
	ASSERT_TRUE(wait_for_condition([] { return be_roster->IsRunning(kServerSignature); }, 10s));
	ProcessResult client = run_process({OVERHEAR_CLIENT_PATH}, 20s);
	server.Stop();

	EXPECT_EQ(client.exitCode, 0) << client.err;
	std::string why;
	// Only the first 4000 bytes are printed on failure, since the huge title can make the document
	// very long.
	EXPECT_TRUE(testing_support::validate_report(REPORT_SCHEMA_PATH, client.out, &why))
		<< why << "\n"
		<< client.out.substr(0, 4000);
	size_t songs = 0;
	for (size_t at = client.out.find("<song>"); at != std::string::npos;
		 at = client.out.find("<song>", at + 1))
		songs++;
	EXPECT_EQ(songs, cases.size());
	// Matching both tags around exactly `hugeSize` letters shows that the title was neither cut
	// nor extended on its way.
	EXPECT_NE(client.out.find("<title>" + std::string(hugeSize, 'H') + "</title>"),
		std::string::npos)
		<< "the huge title did not arrive whole";

	// Newest first in the report.
	using testing_support::report_texts;
	// The parentheses make the index apply to the whole document, so this is the newest song
	// logged by file name. An XML parser keeps a carriage return only when it is written as a
	// character reference, so equality proves it was.
	EXPECT_EQ(report_texts(client.out, "(//song/fileinfo/filename)[1]"),
		std::vector<std::string>{"take\r1\r\n.wav"});
	// The values come in document order: title, artist, album, track.
	EXPECT_EQ(report_texts(client.out, "(//song)[1]/attribs/*"),
		(std::vector<std::string>{"T\r", "A\rB", "\r\n", "1\r\r2"}));

	// Withdrawn while the looper still exists, so that its messenger does not stay published after
	// the test.
	EXPECT_EQ(BPrivate::withdraw_logger(BMessenger(looper.get())), B_OK);
}

} // namespace
