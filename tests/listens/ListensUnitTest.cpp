// The parts of overhear-listens that decide which listens are new, keep the
// queue and the state across crashes, and pace the polls.

#include "ListenQueue.h"
#include "Schedule.h"
#include "SeenListens.h"
#include "StateFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using listens::Listen;
using listens::ListenQueue;
using listens::SeenListens;
using testing_support::ReadFile;
using testing_support::TempDir;

Listen Song(int64_t date, const std::string& title)
{
	Listen listen;
	listen.date = date;
	listen.title = title;
	listen.artist = "A";
	listen.album = "B";
	listen.track = "01";
	return listen;
}

Listen File(int64_t date, const std::string& name)
{
	Listen listen;
	listen.date = date;
	listen.byFileName = true;
	listen.fileName = name;
	return listen;
}

std::vector<std::string> Titles(const std::vector<Listen>& listens)
{
	std::vector<std::string> titles;
	for (const Listen& listen : listens)
		titles.push_back(listen.byFileName ? listen.fileName : listen.title);
	return titles;
}

using Titled = std::vector<std::string>;

TEST(SeenListensTest, OnlyListensNotSeenBeforeAreNewOldestFirst)
{
	SeenListens seen;
	// Newest first, as the log has them; two plays of one song in one second.
	EXPECT_EQ(Titles(seen.TakeNew({Song(11, "c"), Song(10, "b"), Song(10, "b"), Song(9, "a")})),
		(Titled{"a", "b", "b", "c"}));
	EXPECT_EQ(Titles(seen.TakeNew({Song(11, "c"), Song(10, "b")})), Titled{});
	// A third play of "c" in the second already seen, and a file at that date.
	EXPECT_EQ(Titles(seen.TakeNew({File(11, "c"), Song(11, "c"), Song(11, "c"), Song(10, "b")})),
		(Titled{"c", "c"}));
	// The log turned over completely.
	EXPECT_EQ(Titles(seen.TakeNew({Song(13, "e"), Song(12, "d")})), (Titled{"d", "e"}));
	// Songs before the newest date seen are never new again.
	EXPECT_EQ(Titles(seen.TakeNew({Song(13, "e"), Song(5, "old")})), Titled{});
}

TEST(SeenListensTest, FieldsDoNotRunIntoEachOther)
{
	Listen one = Song(1, "ab");
	one.artist = "c";
	Listen two = Song(1, "a");
	two.artist = "bc";
	EXPECT_NE(listens::ListenText(one), listens::ListenText(two));
	EXPECT_NE(listens::ListenText(File(1, "x")), listens::ListenText(Song(1, "x")));
}

TEST(StateFileTest, WhatWasSavedComesBack)
{
	TempDir dir;
	listens::StateFile file(dir / "state.json");
	listens::State state;
	std::string why;
	ASSERT_EQ(file.Load(&state, &why), B_OK) << "a first start has no file";
	EXPECT_EQ(state.handedOn, 0u);
	state.handedOn = 7;
	state.seen.TakeNew({Song(20, "x\x1f\"y"), Song(20, "x\x1f\"y"), Song(19, "w")});
	ASSERT_EQ(file.Save(state, &why), B_OK) << why;

	listens::State loaded;
	ASSERT_EQ(file.Load(&loaded, &why), B_OK) << why;
	EXPECT_EQ(loaded.handedOn, 7u);
	EXPECT_EQ(Titles(loaded.seen.TakeNew(
				  {Song(20, "x\x1f\"y"), Song(20, "x\x1f\"y"), Song(20, "x\x1f\"y")})),
		Titled{"x\x1f\"y"});

	std::ofstream(dir / "state.json") << "{\"handed_on\": -3}";
	EXPECT_EQ(file.Load(&loaded, &why), B_BAD_DATA);
	EXPECT_NE(why.find("is damaged"), std::string::npos) << why;
}

TEST(ListenQueueTest, RecordsSurviveAReopenAndATornTailIsDropped)
{
	TempDir dir;
	std::string path = dir / "queue";
	std::string why;
	uint64_t dropped = 0;
	{
		ListenQueue queue(path);
		ASSERT_EQ(queue.Open(0, &dropped, &why), B_OK);
		ASSERT_EQ(queue.Append({Song(1, "a"), File(2, "b.wav")}, &why), B_OK) << why;
		ASSERT_EQ(queue.Append({Song(3, "c")}, &why), B_OK) << why;
	}
	std::string whole = ReadFile(path);
	size_t lastLine = whole.rfind('\n', whole.size() - 2) + 1;

	struct Case {
		const char* what;
		std::string contents;
		Titled waiting;
	} cases[] = {
		{"whole", whole, {"a", "b.wav", "c"}},
		{"last line cut short", whole.substr(0, whole.size() - 5), {"a", "b.wav"}},
		{"last line without its line break", whole.substr(0, whole.size() - 1), {"a", "b.wav"}},
		{"last line damaged", whole.substr(0, lastLine + 20) + "X" + whole.substr(lastLine + 21),
			{"a", "b.wav"}},
		{"garbage after the records", whole + "0000", {"a", "b.wav", "c"}},
	};
	for (const Case& c : cases) {
		std::ofstream(path, std::ios::trunc) << c.contents;
		ListenQueue queue(path);
		ASSERT_EQ(queue.Open(0, &dropped, &why), B_OK) << c.what << ": " << why;
		std::vector<Listen> waiting;
		for (const listens::QueuedListen& record : queue.Oldest(10))
			waiting.push_back(record.listen);
		EXPECT_EQ(Titles(waiting), c.waiting) << c.what;
		EXPECT_EQ(dropped > 0, c.contents != whole) << c.what;
		// The file is cut back to its good records, and appends go on after them.
		ASSERT_EQ(queue.Append({Song(9, "z")}, &why), B_OK);
		ListenQueue again(path);
		ASSERT_EQ(again.Open(0, &dropped, &why), B_OK);
		EXPECT_EQ(dropped, 0u) << c.what;
		EXPECT_EQ(again.Waiting(), c.waiting.size() + 1) << c.what;
	}
}

TEST(ListenQueueTest, HandedOnRecordsNoLongerWaitAndLeaveTheFile)
{
	TempDir dir;
	std::string path = dir / "queue";
	std::string why;
	uint64_t dropped = 0;
	ListenQueue queue(path);
	ASSERT_EQ(queue.Open(0, &dropped, &why), B_OK);
	ASSERT_EQ(queue.Append({Song(1, "a"), Song(2, "b"), Song(3, "c")}, &why), B_OK);
	std::vector<listens::QueuedListen> oldest = queue.Oldest(2);
	ASSERT_EQ(oldest.size(), 2u);
	ASSERT_EQ(queue.HandedOn(oldest.back().sequence, &why), B_OK);
	EXPECT_EQ(Titles({queue.Oldest(5)[0].listen}), Titled{"c"});

	// A restart with the state's number skips what was handed on even
	// though the file still holds it.
	ListenQueue reopened(path);
	ASSERT_EQ(reopened.Open(oldest.back().sequence, &dropped, &why), B_OK);
	ASSERT_EQ(reopened.Waiting(), 1u);
	uint64_t last = reopened.Oldest(1)[0].sequence;
	ASSERT_EQ(reopened.HandedOn(last, &why), B_OK);
	EXPECT_EQ(ReadFile(path), "") << "an empty queue leaves an empty file";
	ASSERT_EQ(reopened.Append({Song(4, "d")}, &why), B_OK);
	EXPECT_GT(reopened.Oldest(1)[0].sequence, last) << "numbers never repeat";
}

TEST(ScheduleTest, PollsComeSoonerWhenTheLogTurnsOverFast)
{
	struct Case {
		double elapsed;
		int logSize;
		int fresh;
		double next;
	} cases[] = {
		{0, 30, 30, 60}, // the first poll
		{60, 30, 0, 60}, // nothing new
		{60, 30, 1, 60}, // slow: the log lasts half an hour
		{60, 30, 30, 30}, // all new: maybe already lost some, half the time
		{10, 3, 3, 5}, {2, 3, 3, 1}, // never more often than once a second
	};
	for (const Case& c : cases)
		EXPECT_DOUBLE_EQ(listens::NextPoll(60, c.elapsed, c.logSize, c.fresh), c.next)
			<< c.elapsed << " s, " << c.fresh << " of " << c.logSize;

	listens::Backoff backoff;
	std::vector<double> waits;
	for (int i = 0; i < 12; i++)
		waits.push_back(backoff.Next());
	EXPECT_EQ(waits.front(), 1);
	EXPECT_EQ(waits[3], 8);
	EXPECT_EQ(waits.back(), 300);
	backoff.Reset();
	EXPECT_EQ(backoff.Next(), 1);
}

} // namespace
