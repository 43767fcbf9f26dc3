// LoggerPublication's own thread: it sleeps while nothing changes (its
// context switches, read from /proc, stay put), and it wakes for what can
// matter: the end of another process whose logger the clipboard names, and
// the clipboard emptied.

#include "Publication.h"

#include <app/Application.h>
#include <app/Clipboard.h>
#include <app/Looper.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestSupport.h"

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::TempDir;
using testing_support::wait_for_condition;
using testing_support::Watchdog;

namespace {

// The thread of this process named `name`, or -1.
int thread_named(const char* name)
{
	DIR* tasks = opendir("/proc/self/task");
	if (tasks == nullptr)
		return -1;
	int found = -1;
	while (dirent* task = readdir(tasks)) {
		std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
		std::string comm_name;
		if (std::getline(comm, comm_name) && comm_name == name)
			found = std::atoi(task->d_name);
	}
	closedir(tasks);
	return found;
}

// A line of the thread's status, as "State:" or "voluntary_ctxt_switches:".
std::string status_field(int thread, const std::string& field)
{
	std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
	for (std::string line; std::getline(status, line);) {
		if (line.compare(0, field.size(), field) == 0)
			return line.substr(line.find_first_not_of(" \t", field.size()));
	}
	return "";
}

// Times the thread went to sleep: each is one wake-up, as the kernel counts
// them for this thread alone (time taken from it by others is not counted).
long sleeps_of(int thread)
{
	return std::atol(status_field(thread, "voluntary_ctxt_switches:").c_str());
}

BMessenger named_logger()
{
	BClipboard clipboard(BPrivate::kPublicationClipboard, false);
	BMessenger named;
	if (clipboard.Lock()) {
		clipboard.Data()->FindMessenger("messenger", &named);
		clipboard.Unlock();
	}
	return named;
}

// A running looper that stands for the add-on's logger.
class Logger {
public:
	Logger()
		: fLooper(new BLooper("publication test logger"))
	{
		fLooper->Run();
	}
	~Logger()
	{
		fLooper->Lock();
		fLooper->Quit();
	}
	BMessenger Messenger() const { return BMessenger(fLooper); }

private:
	BLooper* fLooper;
};

bool read_published(const std::string& path, BMessage* published)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	std::string flat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	return published->Unflatten(flat.data(), flat.size()) == B_OK;
}

} // namespace

// The 2 s timer this replaces woke the thread two times or more in this
// window; sleeping until something changes, it wakes none. A report reads
// the clipboard meanwhile, which changes nothing and wakes nobody.
TEST(LoggerPublication, AnIdlePublicationDoesNotWake)
{
	Watchdog watchdog(60s);
	Logger logger;
	BPrivate::LoggerPublication publication(logger.Messenger());
	ASSERT_EQ(named_logger(), logger.Messenger());
	int thread = -1;
	ASSERT_TRUE(
		wait_for_condition([&] { return (thread = thread_named("Songtrail pub")) > 0; }, 10s));
	// Asleep: done with what its own publication changed.
	ASSERT_TRUE(
		wait_for_condition([&] { return status_field(thread, "State:").compare(0, 1, "S") == 0; },
			10s));

	long before = sleeps_of(thread);
	auto end = std::chrono::steady_clock::now() + 5s;
	while (std::chrono::steady_clock::now() < end) {
		EXPECT_EQ(named_logger(), logger.Messenger());
		std::this_thread::sleep_for(1s);
	}
	long woken = sleeps_of(thread) - before;
	// One for a sleep in the thread's start that was still to come.
	EXPECT_LE(woken, 1) << "the idle publication's thread woke " << woken << " times in 5 s";
}

// A logger of another process that runs keeps the publication; its process
// killed (no file changes) hands it back at once, and so does a clipboard
// emptied by someone else.
TEST(LoggerPublication, ItIsTakenBackWhenTheOtherProcessEndsOrTheClipboardIsEmptied)
{
	Watchdog watchdog(60s);
	// Another process's looper is asked whether it runs as an application.
	BApplication application("application/x-vnd.overhear-test.publication");
	ASSERT_EQ(application.InitCheck(), B_OK);
	Logger logger;
	BPrivate::LoggerPublication publication(logger.Messenger());

	TempDir dir;
	std::string path = dir / "peer.msg";
	ChildProcess peer({SONGTRAIL_PEER_PATH, path});
	BMessage published;
	ASSERT_TRUE(wait_for_condition([&] { return read_published(path, &published); }, 20s));
	BMessenger other;
	ASSERT_EQ(published.FindMessenger("looper", &other), B_OK);
	ASSERT_TRUE(other.IsValid());
	// As the other host does when its instance is made.
	ASSERT_EQ(BPrivate::publish_logger(other), B_OK);
	EXPECT_FALSE(wait_for_condition([&] { return named_logger() != other; }, 1s))
		<< "a logger that runs lost the publication";

	kill(peer.Pid(), SIGKILL);
	EXPECT_TRUE(wait_for_condition([&] { return named_logger() == logger.Messenger(); }, 10s))
		<< "the end of the process named was not seen";

	{
		BClipboard clipboard(BPrivate::kPublicationClipboard, false);
		ASSERT_TRUE(clipboard.Lock());
		clipboard.Clear();
		ASSERT_EQ(clipboard.Commit(), B_OK);
		clipboard.Unlock();
	}
	EXPECT_TRUE(wait_for_condition([&] { return named_logger() == logger.Messenger(); }, 10s))
		<< "the emptied clipboard was not seen";
}
