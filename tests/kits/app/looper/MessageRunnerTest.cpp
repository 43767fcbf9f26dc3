// BMessageRunner: interval, count, changes, and that deleting it stops it.

#include "LooperTestSupport.h"
#include "TestSupport.h"

#include <app/MessageRunner.h>
#include <app/Messenger.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using app_test::FunctionLooper;
using testing_support::wait_for_condition;
using testing_support::Watchdog;
using Clock = std::chrono::steady_clock;

namespace {

// A running looper that records when each 'tick' arrives, counts 'witn'
// copies, and notes when the 'mark' sentinel arrives.
class RunnerTest : public testing::Test {
protected:
	void SetUp() override
	{
		fLooper = new FunctionLooper([this](BMessage* message) {
			std::lock_guard<std::mutex> guard(fLock);
			if (message->what == 'tick')
				fTicks.push_back(Clock::now());
			else if (message->what == 'witn')
				fWitnessed++;
			else if (message->what == 'mark')
				fMarked = true;
		});
		fLooper->Run();
		fTarget = BMessenger(fLooper);
	}
	void TearDown() override
	{
		ASSERT_TRUE(fLooper->Lock());
		fLooper->Quit();
	}

	size_t Ticks()
	{
		std::lock_guard<std::mutex> guard(fLock);
		return fTicks.size();
	}
	// Every copy posted before now has been dispatched once this returns.
	void Drain()
	{
		{
			std::lock_guard<std::mutex> guard(fLock);
			fMarked = false;
		}
		ASSERT_EQ(fTarget.SendMessage('mark'), B_OK);
		ASSERT_TRUE(wait_for_condition([this] {
			std::lock_guard<std::mutex> guard(fLock);
			return fMarked;
		}));
	}

	// Waits until the team's timer thread has gone `rounds` intervals on
	// from now, shown by a witness runner of that interval started now: the
	// timer sends in the order copies fall due, so a runner due within one
	// interval from now has sent its copy before the witness's second one.
	// Only then does "nothing more came" mean something.
	bool TimerWentOn(bigtime_t interval, size_t rounds = 3)
	{
		{
			std::lock_guard<std::mutex> guard(fLock);
			fWitnessed = 0;
		}
		BMessage witness('witn');
		BMessageRunner runner(fTarget, &witness, interval, static_cast<int32>(rounds));
		return runner.InitCheck() == B_OK && wait_for_condition([&] {
			std::lock_guard<std::mutex> guard(fLock);
			return fWitnessed >= rounds;
		});
	}

	Watchdog fWatchdog{20s};
	FunctionLooper* fLooper = nullptr;
	BMessenger fTarget;
	std::mutex fLock;
	std::vector<Clock::time_point> fTicks;
	bool fMarked = false;
	size_t fWitnessed = 0;
	BMessage fTick{'tick'};
};

} // namespace

TEST_F(RunnerTest, SendsCountCopiesAtLeastAnIntervalApart)
{
	const bigtime_t interval = 20000;
	auto start = Clock::now();
	BMessageRunner runner(fTarget, &fTick, interval, 3);
	ASSERT_EQ(runner.InitCheck(), B_OK);
	ASSERT_TRUE(wait_for_condition([this] { return Ticks() == 3; }));
	// Count used up: inactive, and nothing more comes.
	int32 left = 0;
	EXPECT_EQ(runner.GetInfo(nullptr, &left), B_BAD_VALUE);
	ASSERT_TRUE(TimerWentOn(interval));
	Drain();
	ASSERT_EQ(Ticks(), 3u);
	std::lock_guard<std::mutex> guard(fLock);
	// Each copy goes out at least an interval after the one before it.
	EXPECT_GE(fTicks[0] - start, 20ms);
	EXPECT_GE(fTicks[2] - start, 60ms);
}

TEST_F(RunnerTest, DeletingARunnerStopsIt)
{
	auto* runner = new BMessageRunner(fTarget, &fTick, 2000);
	ASSERT_TRUE(wait_for_condition([this] { return Ticks() >= 2; }));
	delete runner;
	Drain();
	size_t seen = Ticks();
	ASSERT_TRUE(TimerWentOn(2000));
	Drain();
	EXPECT_EQ(Ticks(), seen);
}

TEST_F(RunnerTest, InfoAndChanges)
{
	BMessageRunner runner(fTarget, &fTick, 10000000, 5);
	bigtime_t interval = 0;
	int32 count = 0;
	ASSERT_EQ(runner.GetInfo(&interval, &count), B_OK);
	EXPECT_EQ(interval, 10000000);
	EXPECT_EQ(count, 5);

	// A shorter interval takes effect from now, not from the old due time.
	ASSERT_EQ(runner.SetInterval(5000), B_OK);
	ASSERT_EQ(runner.SetCount(2), B_OK);
	ASSERT_TRUE(wait_for_condition([this] { return Ticks() == 2; }));
	EXPECT_EQ(runner.GetInfo(&interval, &count), B_BAD_VALUE);

	// A new count revives a spent runner.
	ASSERT_EQ(runner.SetCount(1), B_OK);
	ASSERT_TRUE(wait_for_condition([this] { return Ticks() == 3; }));

	EXPECT_EQ(runner.SetInterval(0), B_BAD_VALUE);
	EXPECT_EQ(runner.SetCount(-2), B_BAD_VALUE);
}

TEST_F(RunnerTest, RefusesBadArguments)
{
	struct Case {
		const BMessage* message;
		bigtime_t interval;
		int32 count;
	} cases[] = {{nullptr, 1000, 1}, {&fTick, 0, 1}, {&fTick, -5, 1}, {&fTick, 1000, 0},
		{&fTick, 1000, -2}};
	for (const Case& item : cases) {
		BMessageRunner runner(fTarget, item.message, item.interval, item.count);
		EXPECT_EQ(runner.InitCheck(), B_BAD_VALUE) << item.interval << " " << item.count;
		EXPECT_EQ(runner.SetCount(1), B_BAD_VALUE);
	}
}

TEST_F(RunnerTest, ARunnerToAQuitLooperGoesOnHarmlessly)
{
	auto* other = new FunctionLooper(nullptr);
	other->Run();
	BMessageRunner runner(BMessenger(other), &fTick, 1000);
	ASSERT_TRUE(other->Lock());
	other->Quit();
	// The runner has tried the quit looper by then.
	ASSERT_TRUE(TimerWentOn(1000));
	int32 count = 0;
	EXPECT_EQ(runner.GetInfo(nullptr, &count), B_OK);
	EXPECT_EQ(count, -1);
}
