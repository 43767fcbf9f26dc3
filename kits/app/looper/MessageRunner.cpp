// BMessageRunner on one timer thread per team.

#include <app/MessageRunner.h>

#include <private/app/Delivery.h>
#include <private/app/MessagePrivate.h>
#include <private/app/MessengerPrivate.h>
#include <private/app/Team.h>
#include <private/kernel/ThreadName.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Runner {
	BPrivate::messenger_address target;
	BPrivate::messenger_address replyTo;
	BMessage message;
	bigtime_t interval;
	int32 count; // copies still to send, -1 without limit, 0 inactive
	Clock::time_point due;
};

// Thread rule: safe from any thread; the timer thread sends outside the lock
// and the destructor of a runner waits until a send in progress is over.
class Timer {
public:
	// The runner's id, or B_NO_MORE_THREADS when the timer thread cannot
	// be made.
	int32 Add(std::unique_ptr<Runner> runner)
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (!_StartThread())
			return B_NO_MORE_THREADS;
		int32 id = fNextID++;
		fRunners.emplace(id, std::move(runner));
		fChanged.notify_all();
		return id;
	}

	void Remove(int32 id)
	{
		std::unique_lock<std::mutex> guard(fLock);
		// Rule 1: once removed, no copy of this runner goes out again.
		fSent.wait(guard,
			[&] { return fSending != id || fTimerThread == std::this_thread::get_id(); });
		fRunners.erase(id);
		fChanged.notify_all();
	}

	status_t SetInterval(int32 id, bigtime_t interval)
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto found = fRunners.find(id);
		if (found == fRunners.end() || interval <= 0)
			return B_BAD_VALUE;
		found->second->interval = interval;
		found->second->due = Clock::now() + std::chrono::microseconds(interval);
		fChanged.notify_all();
		return B_OK;
	}

	status_t SetCount(int32 id, int32 count)
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto found = fRunners.find(id);
		if (found == fRunners.end() || count == 0 || count < -1)
			return B_BAD_VALUE;
		Runner& runner = *found->second;
		if (runner.count == 0)
			runner.due = Clock::now() + std::chrono::microseconds(runner.interval);
		runner.count = count;
		fChanged.notify_all();
		return B_OK;
	}

	status_t GetInfo(int32 id, bigtime_t* interval, int32* count)
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto found = fRunners.find(id);
		if (found == fRunners.end() || found->second->count == 0)
			return B_BAD_VALUE;
		if (interval != nullptr)
			*interval = found->second->interval;
		if (count != nullptr)
			*count = found->second->count;
		return B_OK;
	}

private:
	bool _StartThread()
	{
		if (fStarted)
			return true;
		try {
			std::thread thread([this] { _Run(); });
			fTimerThread = thread.get_id();
			thread.detach();
		} catch (const std::system_error&) {
			// Out of threads (a process limit): tried again by the next runner.
			return false;
		}
		fStarted = true;
		return true;
	}

	void _Run()
	{
		BPrivate::set_thread_name("message runner");
		std::unique_lock<std::mutex> guard(fLock);
		for (;;) {
			Clock::time_point now = Clock::now();
			Runner* next = nullptr;
			int32 nextID = -1;
			for (auto& [id, runner] : fRunners) {
				if (runner->count != 0 && (next == nullptr || runner->due < next->due)) {
					next = runner.get();
					nextID = id;
				}
			}
			if (next == nullptr) {
				fChanged.wait(guard);
				continue;
			}
			if (next->due > now) {
				// A copy: the runner may be removed while we wait.
				Clock::time_point due = next->due;
				fChanged.wait_until(guard, due);
				continue;
			}

			BMessage copy(next->message);
			BPrivate::messenger_address target = next->target;
			BPrivate::messenger_address replyTo = next->replyTo;
			if (next->count > 0)
				next->count--;
			next->due = now + std::chrono::microseconds(next->interval);
			fSending = nextID;
			guard.unlock();
			// Rule 3: never wait for room in the target's queue.
			BPrivate::send_message(target, &copy, replyTo, 0, 0);
			guard.lock();
			fSending = -1;
			fSent.notify_all();
		}
	}

	std::mutex fLock;
	std::condition_variable fChanged;
	std::condition_variable fSent;
	std::map<int32, std::unique_ptr<Runner>> fRunners;
	int32 fNextID = 1;
	int32 fSending = -1;
	bool fStarted = false;
	std::thread::id fTimerThread;
};

Timer& the_timer()
{
	// Never destroyed: its thread runs until the process ends.
	static Timer* sTimer = new Timer;
	return *sTimer;
}

} // namespace

BMessageRunner::BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval,
	int32 count)
{
	_Init(target, message, interval, count, BMessenger());
}

BMessageRunner::BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval,
	int32 count, BMessenger replyTo)
{
	_Init(target, message, interval, count, replyTo);
}

void BMessageRunner::_Init(BMessenger target, const BMessage* message, bigtime_t interval,
	int32 count, BMessenger replyTo)
{
	if (message == nullptr || interval <= 0 || count == 0 || count < -1) {
		fInitStatus = B_BAD_VALUE;
		return;
	}
	auto runner = std::make_unique<Runner>();
	runner->target = BPrivate::MessengerPrivate::Address(target);
	runner->replyTo = BPrivate::MessengerPrivate::Address(replyTo);
	runner->message = *message;
	// The stored copy is a template: it owes nobody a reply.
	BPrivate::MessagePrivate(&runner->message).SetFlags(0);
	runner->interval = interval;
	runner->count = count;
	runner->due = Clock::now() + std::chrono::microseconds(interval);
	int32 id = the_timer().Add(std::move(runner));
	if (id < 0) {
		fInitStatus = id;
		return;
	}
	fID = id;
	fInitStatus = B_OK;
}

BMessageRunner::~BMessageRunner()
{
	if (fID >= 0)
		the_timer().Remove(fID);
}

status_t BMessageRunner::SetInterval(bigtime_t interval)
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	return the_timer().SetInterval(fID, interval);
}

status_t BMessageRunner::SetCount(int32 count)
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	return the_timer().SetCount(fID, count);
}

status_t BMessageRunner::GetInfo(bigtime_t* interval, int32* count) const
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	return the_timer().GetInfo(fID, interval, count);
}
