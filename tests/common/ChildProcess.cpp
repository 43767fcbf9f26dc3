#include "ChildProcess.h"

#include "TestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
	if (argv.empty())
		return;
	std::vector<char*> args;
	for (const std::string& arg : argv)
		args.push_back(const_cast<char*>(arg.c_str()));
	args.push_back(nullptr);

	fPid = fork();
	if (fPid == 0) {
		int null = open("/dev/null", O_RDONLY);
		if (null >= 0)
			dup2(null, STDIN_FILENO);
		execvp(args[0], args.data());
		_exit(127);
	}
}

namespace {

// Set in a child forked without exec, whose exit must not run the leak check.
bool sForkedWithoutExec = false;

} // namespace

ChildProcess::ChildProcess(const std::function<int()>& body)
{
	fPid = fork();
	if (fPid == 0) {
		sForkedWithoutExec = true;
		exit(body());
	}
}

ChildProcess::~ChildProcess()
{
	Stop();
}

bool ChildProcess::_Reap(bool block)
{
	if (fPid <= 0 || fReaped)
		return true;
	int status;
	pid_t result;
	do
		result = waitpid(fPid, &status, block ? 0 : WNOHANG);
	while (result < 0 && errno == EINTR);
	if (result == fPid) {
		fReaped = true;
		fStatus = status;
	}
	return fReaped || result < 0;
}

bool ChildProcess::IsRunning()
{
	return !_Reap(false);
}

int ChildProcess::Wait(std::chrono::milliseconds limit)
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (!_Reap(false)) {
		if (std::chrono::steady_clock::now() >= deadline)
			return -1;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return fReaped && WIFEXITED(fStatus) ? WEXITSTATUS(fStatus) : -1;
}

void ChildProcess::Stop(std::chrono::milliseconds grace)
{
	if (fPid <= 0 || _Reap(false))
		return;
	kill(fPid, SIGTERM);
	if (Wait(grace) == -1 && !fReaped) {
		kill(fPid, SIGKILL);
		_Reap(true);
	}
}

namespace {

// The state letter of /proc/PID/stat: the one after the name's closing
// parenthesis ('T' for stopped).
char process_state(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
	size_t name = text.rfind(')');
	return name != std::string::npos && name + 2 < text.size() ? text[name + 2] : '?';
}

} // namespace

StoppedProcess::StoppedProcess(pid_t pid)
	: fPid(pid)
{
	if (fPid <= 0 || kill(fPid, SIGSTOP) != 0)
		return;
	fStopped = wait_for_condition([&] { return process_state(fPid) == 'T'; });
}

StoppedProcess::~StoppedProcess()
{
	if (fPid > 0)
		kill(fPid, SIGCONT);
}

} // namespace testing_support

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer's check at exit locks the sanitizer's allocator, which a
// thread of the parent may have held at fork; in the child nobody releases
// it. The parent's own check covers the same allocations anyway.
extern "C" int __lsan_is_turned_off()
{
	return testing_support::sForkedWithoutExec ? 1 : 0;
}
#endif
