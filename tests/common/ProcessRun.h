#pragma once

// Runs a program as a child process and collects what it prints. Safe from
// any thread (each call has its own child).

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
	int exitCode = -1; // the child's exit status; -1 when it did not exit normally
	bool timedOut = false; // killed after the time limit
	std::string out; // standard output
	std::string err; // standard error
};

// Runs argv[0] (looked up in PATH unless it contains a slash) with `argv`,
// standard input from /dev/null, and waits at most `limit`; a child still
// running then is killed.
ProcessResult run_process(const std::vector<std::string>& argv,
	std::chrono::milliseconds limit = std::chrono::seconds(20));

// run_process of `program` with `arguments` after it.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& arguments,
	std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace testing_support
