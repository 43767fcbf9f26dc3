/*
 * Forks a child with its output on two pipes, drains both in one poll loop until they close or the
 * deadline passes, then reaps the child and turns its wait status into a result. If no child could
 * be made, the default result with exitCode -1 comes back.
 */
#include "ProcessRun.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
{
	ProcessResult result;
	if (argv.empty())
		return result;
	int outPipe[2], errPipe[2];
	// dup2 clears the close-on-exec flag on its copies, so the program keeps just its standard
	// descriptors, and programs started meanwhile by other threads do not inherit a write end that
	// would hold off end of file.
	if (pipe2(outPipe, O_CLOEXEC) != 0)
		return result;
	if (pipe2(errPipe, O_CLOEXEC) != 0) {
		close(outPipe[0]);
		close(outPipe[1]);
		return result;
	}

	// Built before the fork, as allocating in the child could block on a lock another thread held;
	// the pointers borrow from `argv`.
	std::vector<char*> args;
	for (const std::string& arg : argv)
		args.push_back(const_cast<char*>(arg.c_str()));
	args.push_back(nullptr);

	pid_t child = fork();
	if (child == 0) {
		int null = open("/dev/null", O_RDONLY);
		if (null >= 0)
			dup2(null, STDIN_FILENO);
		dup2(outPipe[1], STDOUT_FILENO);
		dup2(errPipe[1], STDERR_FILENO);
		execvp(args[0], args.data());
		_exit(127);
	}
	// While the parent held a write end, read would never report end of file.
	close(outPipe[1]);
	close(errPipe[1]);
	if (child < 0) {
		close(outPipe[0]);
		close(errPipe[0]);
		return result;
	}

	auto deadline = std::chrono::steady_clock::now() + limit;
	struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
	std::string* sinks[2] = {&result.out, &result.err};
	int openPipes = 2;
	while (openPipes > 0) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0) {
			result.timedOut = true;
			kill(child, SIGKILL);
			break;
		}
		int ready = poll(fds, 2, static_cast<int>(left.count()));
		if (ready < 0 && errno != EINTR)
			break;
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buffer[4096];
			ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
			if (got > 0) {
				sinks[i]->append(buffer, static_cast<size_t>(got));
			} else if (got == 0 || errno != EINTR) {
				close(fds[i].fd);
				// poll skips negative descriptors, so the finished pipe no longer wakes the loop.
				fds[i].fd = -1;
				openPipes--;
			}
		}
	}
	for (auto& fd : fds) {
		if (fd.fd >= 0)
			close(fd.fd);
	}

	int status = 0;
	while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
	}
	if (WIFEXITED(status))
		result.exitCode = WEXITSTATUS(status);
	return result;
}

ProcessResult run_program(const std::string& program, const std::vector<std::string>& arguments,
	std::chrono::milliseconds limit)
{
	std::vector<std::string> argv{program};
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	return run_process(argv, limit);
}

} // namespace testing_support
