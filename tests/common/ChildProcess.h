#pragma once

// A program started in the background for the length of a test: the machine
// directory and the rest of the environment are inherited, standard input
// comes from /dev/null and standard output and error stay the test's.
//
// Thread rule: one thread at a time may use one object.

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

class ChildProcess {
public:
	// Starts argv[0] (looked up in PATH unless it contains a slash).
	explicit ChildProcess(const std::vector<std::string>& argv);
	// Runs `body` in a child forked without exec, which then ends through
	// exit (its exit handlers run) with what `body` returned.
	explicit ChildProcess(const std::function<int()>& body);
	// Stops the child if it still runs.
	~ChildProcess();
	ChildProcess(const ChildProcess&) = delete;
	ChildProcess& operator=(const ChildProcess&) = delete;

	bool Started() const { return fPid > 0; }
	pid_t Pid() const { return fPid; }

	// Whether the child has not ended yet.
	bool IsRunning();
	// Waits at most `limit` for the child to end on its own; its exit status,
	// or -1 when it did not end in time or did not exit normally.
	int Wait(std::chrono::milliseconds limit);
	// SIGTERM, then SIGKILL if the child is still there after `grace`.
	void Stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

private:
	bool _Reap(bool block);

	pid_t fPid = -1;
	bool fReaped = false;
	int fStatus = 0;
};

} // namespace testing_support
