// The sources' retry timer on a real sd_event loop: its pauses double from
// the first up to the longest and start again after a success; each arming
// calls back once, no sooner than its pause.

#include "linux/RetryTimer.h"

#include <support/Errors.h>

#include <systemd/sd-event.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using follow::RetryTimer;

constexpr bigtime_t kMs = 1000;

class RetryTimerTest : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_GE(sd_event_new(&fLoop), 0); }
	void TearDown() override
	{
		fTimer.reset();
		sd_event_unref(fLoop);
	}

	void Make(bigtime_t first, bigtime_t longest)
	{
		fTimer = std::make_unique<RetryTimer>(first, longest, [this] {
			sd_event_now(fLoop, CLOCK_MONOTONIC, &fCalledAt);
			fCalls++;
		});
		ASSERT_EQ(fTimer->Start(fLoop), B_OK);
	}

	// Runs the loop until `calls` callbacks came or `limit` passed.
	void RunUntil(int calls, uint64_t limit)
	{
		uint64_t start = now();
		while (fCalls < calls && now() - start < limit)
			sd_event_run(fLoop, limit);
	}

	uint64_t now() const
	{
		uint64_t value = 0;
		sd_event_now(fLoop, CLOCK_MONOTONIC, &value);
		return value;
	}

	sd_event* fLoop = nullptr;
	std::unique_ptr<RetryTimer> fTimer;
	int fCalls = 0;
	uint64_t fCalledAt = 0;
};

TEST_F(RetryTimerTest, PausesDoubleUpToTheLongestAndASuccessStartsThemAgain)
{
	Make(250 * kMs, 16000 * kMs);
	std::vector<bigtime_t> pauses;
	for (int i = 0; i < 9; i++) {
		ASSERT_EQ(fTimer->Arm(), B_OK);
		pauses.push_back(fTimer->Pause() / kMs);
	}
	EXPECT_EQ(pauses,
		(std::vector<bigtime_t>{250, 500, 1000, 2000, 4000, 8000, 16000, 16000, 16000}));
	fTimer->Reset();
	ASSERT_EQ(fTimer->Arm(), B_OK);
	EXPECT_EQ(fTimer->Pause(), 250 * kMs);
	EXPECT_EQ(fCalls, 0) << "arming again moves the call; none came yet";
}

TEST_F(RetryTimerTest, EachArmingCallsBackOnceNoSoonerThanItsPause)
{
	Make(20 * kMs, 40 * kMs);
	uint64_t armedAt = now();
	ASSERT_EQ(fTimer->Arm(), B_OK);
	RunUntil(1, 5000 * kMs);
	ASSERT_EQ(fCalls, 1);
	EXPECT_GE(fCalledAt - armedAt, static_cast<uint64_t>(20 * kMs));

	armedAt = now();
	ASSERT_EQ(fTimer->Arm(), B_OK);
	RunUntil(2, 5000 * kMs);
	ASSERT_EQ(fCalls, 2);
	EXPECT_GE(fCalledAt - armedAt, static_cast<uint64_t>(40 * kMs));

	// One-shot: with nothing armed, the loop runs out its time with no
	// call, well past the last pause and the loop's coalescing of timers
	// (250 ms).
	RunUntil(3, 600 * kMs);
	EXPECT_EQ(fCalls, 2);
}

} // namespace
