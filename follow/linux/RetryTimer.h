#pragma once

// RetryTimer: when a source tries again after a failure, on the event loop:
// after a first pause, then each time after twice the last, up to a longest
// pause, until Reset makes the next pause the first again.
//
// Thread rule: the event thread only, between Start and the destructor.
//
// Lifecycle rules:
//  1. Start makes the timer on the loop, disarmed: the step that needs
//     memory and a descriptor, so a source whose start succeeded needs
//     neither to try again (Arm still returns the loop's refusal).
//  2. The callback runs on the loop once per Arm; arming again before it
//     ran moves it to the later pause.
//  3. The destructor drops the timer, before the loop goes.

#include <support/SupportDefs.h>

#include <functional>

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace follow {

class RetryTimer {
public:
	RetryTimer(bigtime_t firstPause, bigtime_t longestPause, std::function<void()> retry);
	~RetryTimer();
	RetryTimer(const RetryTimer&) = delete;
	RetryTimer& operator=(const RetryTimer&) = delete;

	status_t Start(sd_event* loop);
	// Calls back after the next pause (then Pause()); the one after is
	// twice as long. An error when the loop refused the timer.
	status_t Arm();
	bigtime_t Pause() const { return fPause; }
	// A success: the next pause is the first.
	void Reset() { fPause = 0; }

private:
	static int _OnDue(sd_event_source*, uint64_t, void* data);

	const bigtime_t fFirstPause;
	const bigtime_t fLongestPause;
	std::function<void()> fRetry;
	sd_event* fLoop = nullptr;
	sd_event_source* fTimer = nullptr;
	bigtime_t fPause = 0;
};

} // namespace follow
