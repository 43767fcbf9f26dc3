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

// A process held with SIGSTOP for as long as the object lives, and let go on
// with SIGCONT when it goes, however the test ends: a program that is there
// and answers nothing.
//
// Thread rule: one thread at a time may use one object.
class StoppedProcess {
public:
	// Waits at most 5 s for the kernel to show the process stopped.
	explicit StoppedProcess(pid_t pid);
	~StoppedProcess();
	StoppedProcess(const StoppedProcess&) = delete;
	StoppedProcess& operator=(const StoppedProcess&) = delete;

	// Whether the process was seen stopped.
	bool Stopped() const { return fStopped; }

private:
	pid_t fPid;
	bool fStopped = false;
};

} // namespace testing_support
