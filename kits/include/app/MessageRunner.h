#pragma once

// BMessageRunner: sends a copy of a message to a target at an interval, a
// given number of times (-1: without limit). All runners of a team share one
// timer thread.
//
// Thread rule: safe from any thread.
//
// Lifecycle rules:
//  1. The runner's owner deletes it. Deleting it stops it: once the
//     destructor has returned, no further copy is sent.
//  2. A runner whose count is used up stays inactive (GetInfo gives
//     B_BAD_VALUE) until SetCount gives it a new count.
//  3. The timer thread never waits for a full queue: a copy that does not fit
//     is skipped, and the next one is due an interval later.

#include <app/Message.h>
#include <app/Messenger.h>

class BMessageRunner {
public:
	BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval,
		int32 count = -1);
	BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval, int32 count,
		BMessenger replyTo);
	virtual ~BMessageRunner();
	BMessageRunner(const BMessageRunner&) = delete;
	BMessageRunner& operator=(const BMessageRunner&) = delete;

	// B_BAD_VALUE for a null message, an interval of 0 or less, a count of 0
	// or below -1.
	status_t InitCheck() const { return fInitStatus; }

	// The next copy is due one new interval from now.
	status_t SetInterval(bigtime_t interval);
	status_t SetCount(int32 count);
	// The interval and the number of copies still to send (-1: unlimited).
	status_t GetInfo(bigtime_t* interval, int32* count) const;

private:
	void _Init(BMessenger target, const BMessage* message, bigtime_t interval, int32 count,
		BMessenger replyTo);

	int32 fID = -1;
	status_t fInitStatus = B_NO_INIT;
};
