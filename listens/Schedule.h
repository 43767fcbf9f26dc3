// When to ask for the report again and how long to wait after a failed
// submission.
// Thread rule: one thread at a time.
#pragma once

namespace listens {

// The next poll comes after the interval, or sooner when the log turns over
// faster: a log of `logSize` songs that took in `fresh` new ones in
// `elapsed` seconds is replaced whole in logSize * elapsed / fresh seconds
// (if it is full), and the tool asks again within half that, never more
// often than once a second. A report of nothing but new songs may already
// have lost some, and the next one comes after half the time it took.
double NextPoll(double interval, double elapsed, int logSize, int fresh);

// Doubles from one second up to five minutes on each failure in a row.
class Backoff {
public:
	double Next();
	void Reset() { fFailures = 0; }

private:
	int fFailures = 0;
};

} // namespace listens
