// The parts of overhear-listens that tell listens apart and pace the polls.

#include "Listen.h"
#include "Schedule.h"

#include <gtest/gtest.h>

namespace {

using listens::Listen;

Listen song(int64_t date, const std::string& title)
{
	Listen listen;
	listen.date = date;
	listen.title = title;
	listen.artist = "A";
	listen.album = "B";
	listen.track = "01";
	return listen;
}

Listen listen_by_file(int64_t date, const std::string& name)
{
	Listen listen;
	listen.date = date;
	listen.byFileName = true;
	listen.fileName = name;
	return listen;
}

TEST(ListenTextTest, FieldsDoNotRunIntoEachOther)
{
	Listen one = song(1, "ab");
	one.artist = "c";
	Listen two = song(1, "a");
	two.artist = "bc";
	EXPECT_NE(listens::listen_text(one), listens::listen_text(two));
	EXPECT_NE(listens::listen_text(listen_by_file(1, "x")), listens::listen_text(song(1, "x")));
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
		EXPECT_DOUBLE_EQ(listens::next_poll_delay(60, c.elapsed, c.logSize, c.fresh), c.next)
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
