// When a followed track counts: once it has played half its length, two
// minutes at most (here a shorter longest wait), with time paused left out,
// seeks neither adding nor taking away, and again each time it plays again.

#include "ListenCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using follow::Track;

// A bigtime_t counts microseconds; the cases are written in milliseconds and scaled by this.
constexpr bigtime_t kMs = 1000;
// Ten seconds here, so a track longer than 20 s meets this limit before half its length.
constexpr bigtime_t kLongest = 10000 * kMs;
constexpr bigtime_t kNever = B_INFINITE_TIMEOUT;
constexpr bigtime_t kUnsaid = follow::kNoPosition;

Track playing(const char* key, bigtime_t lengthMs, bigtime_t positionMs = kUnsaid,
	bool paused = false)
{
	Track track;
	track.stopped = false;
	track.key = key;
	track.length = lengthMs * kMs;
	// The marker for an unreported position must pass through unscaled, or the counter would no
	// longer recognise it.
	track.position = positionMs == kUnsaid ? kUnsaid : positionMs * kMs;
	track.paused = paused;
	return track;
}

Track paused(const char* key, bigtime_t lengthMs)
{
	return playing(key, lengthMs, kUnsaid, true);
}

// At `atMs`: the player reports `track`; then the counter is asked whether
// the listen has counted by then, and when it will.
struct Step {
	bigtime_t atMs;
	bool report;
	Track track;
	// Read for a check only; in a report step it is a filler.
	bool counts;
	bigtime_t dueMs; // kNever: no mark is due
};

Step report(bigtime_t atMs, Track track, bigtime_t dueMs)
{
	return {atMs, true, std::move(track), false, dueMs};
}

Step check(bigtime_t atMs, bool counts, bigtime_t dueMs)
{
	return {atMs, false, Track{}, counts, dueMs};
}

struct Case {
	const char* what;
	std::vector<Step> steps;
};

TEST(ListenCounterTest, ATrackCountsOncePerListenWhenItHasPlayedToItsMark)
{
	// Due times are on the test's clock, not positions in the track. In the pause case 1600 ms
	// have played by the pause, so 400 of the 2000 remain and resuming at 9000 makes the mark
	// 9400. In the skip case "b" starts at 400 and is due at 2400. In the loop case the positions
	// -390 and 300 both pass for the start: the report at 2000 begins a new listen, due 1000 ms
	// later. A position of 1500 after the mark does not.
	const Case cases[] = {
		{"played through: half of 4 s",
			{report(0, playing("a", 4000), 2000), check(1999, false, 2000), check(2000, true, kNever),
				check(3000, false, kNever)}},
		{"paused at 40 % for longer than the song, then resumed",
			{report(0, playing("a", 4000), 2000), report(1600, paused("a", 4000), kNever),
				check(9000, false, kNever), report(9000, playing("a", 4000), 9400),
				check(9399, false, 9400), check(9400, true, kNever)}},
		{"a seek to 90 % at the start adds nothing, and a skip ends the listen",
			{report(0, playing("a", 4000), 2000), report(10, playing("a", 4000, 3600), 2000),
				report(400, playing("b", 4000), 2400), check(2000, false, 2400)}},
		{"a seek back before the mark takes nothing away",
			{report(0, playing("a", 4000), 2000), report(1500, playing("a", 4000, 100), 2000),
				check(2000, true, kNever)}},
		{"back at the start after it counted: a loop, repeat-one, chosen again",
			{report(0, playing("a", 2000), 1000), check(1000, true, kNever),
				report(2000, playing("a", 2000, -390), 3000), check(3000, true, kNever),
				report(4000, playing("a", 2000, 300), 5000), check(5000, true, kNever)}},
		{"a seek back after it counted, not to the start, is the same listen",
			{report(0, playing("a", 4000), 2000), check(2000, true, kNever),
				report(3000, playing("a", 4000, 1500), kNever), check(9000, false, kNever)}},
		{"a long track counts at the longest wait",
			{report(0, playing("a", 600000), 10000), check(10000, true, kNever)}},
		{"a track of unknown length counts at the longest wait",
			{report(0, playing("a", 0), 10000), check(9999, false, 10000),
				check(10000, true, kNever)}},
		{"a length learnt late moves the mark, passed already: due at once",
			{report(0, playing("a", 0), 10000), report(3000, playing("a", 4000), 3000),
				check(3000, true, kNever)}},
		{"a stop ends the listen; the same track from stopped is a new one",
			{report(0, playing("a", 4000), 2000), report(1500, Track{}, kNever),
				report(5000, playing("a", 4000), 7000), check(6999, false, 7000),
				check(7000, true, kNever)}},
		{"started paused: nothing plays, nothing is due",
			{report(0, paused("a", 4000), kNever), check(60000, false, kNever)}},
	};
	for (const Case& c : cases) {
		// Each case has a counter of its own, while its steps share that counter, so their order
		// and rising times matter.
		follow::ListenCounter counter(kLongest);
		int index = 0;
		for (const Step& step : c.steps) {
			SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(index++));
			if (step.report)
				counter.Update(step.track, step.atMs * kMs);
			else {
				// Filled by TakeCounted; its key is looked at only where the listen is expected to
				// count.
				Track counted;
				EXPECT_EQ(counter.TakeCounted(step.atMs * kMs, &counted), step.counts);
				if (step.counts) {
					EXPECT_FALSE(counted.key.empty());
				}
			}
			// Asked after both kinds of step, so a listen that was just taken must also have
			// cleared its mark. kNever is compared unscaled because multiplying it would overflow.
			EXPECT_EQ(counter.Due(), step.dueMs == kNever ? kNever : step.dueMs * kMs);
		}
	}
}

} // namespace
