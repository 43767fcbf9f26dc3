// The team's live loopers.

#include <private/app/LooperList.h>

#include <support/Locker.h>

#include <mutex>
#include <unordered_map>

namespace BPrivate {

namespace {

// Keeps the team's loopers in two maps, by looper and by port, under one mutex. Add and Remove
// change both maps in one go, so a looper found by port also has its entry. Locking a looper
// copies its shared lock out under the mutex, lets the mutex go, waits, and then checks that the
// looper is still listed. Nobody may wait for a looper's lock with the mutex held, because
// still_alive takes the mutex while holding that lock.
struct Entry {
	port_id port;
	std::shared_ptr<BLocker> lock;
	thread_id thread = -1;
};

struct Loopers {
	std::mutex lock;
	std::unordered_map<BLooper*, Entry> byLooper;
	std::unordered_map<port_id, BLooper*> byPort;
};

Loopers& looper_list()
{
	// Never destroyed, so threads still running while the process exits can use it.
	static Loopers* sLoopers = new Loopers;
	return *sLoopers;
}

bool still_alive(BLooper* looper, const BLocker* lock)
{
	Loopers& list = looper_list();
	std::lock_guard<std::mutex> guard(list.lock);
	auto found = list.byLooper.find(looper);
	// The pointer alone proves nothing, as a new looper may sit at a deleted one's address. The
	// caller's shared_ptr keeps the old lock alive, so its address cannot be reused and the
	// comparison tells the two apart.
	return found != list.byLooper.end() && found->second.lock.get() == lock;
}

// The looper is only a key here and is not dereferenced: it may be deleted during the wait.
status_t lock_found(BLooper* looper, std::shared_ptr<BLocker> lock, bigtime_t timeout)
{
	status_t status = timeout == B_INFINITE_TIMEOUT ? (lock->Lock() ? B_OK : B_ERROR)
													: lock->LockWithTimeout(timeout);
	if (status != B_OK)
		return status;
	if (!still_alive(looper, lock.get())) {
		lock->Unlock();
		return B_BAD_VALUE;
	}
	return B_OK;
}

} // namespace

void LooperList::Add(BLooper* looper, port_id port, std::shared_ptr<BLocker> lock)
{
	Loopers& list = looper_list();
	std::lock_guard<std::mutex> guard(list.lock);
	list.byLooper[looper] = Entry{port, std::move(lock)};
	list.byPort[port] = looper;
}

void LooperList::Remove(BLooper* looper)
{
	Loopers& list = looper_list();
	std::lock_guard<std::mutex> guard(list.lock);
	auto found = list.byLooper.find(looper);
	if (found == list.byLooper.end())
		return;
	// The port is read from the entry, so this must come before the entry is erased.
	list.byPort.erase(found->second.port);
	list.byLooper.erase(found);
}

void LooperList::SetThread(BLooper* looper, thread_id thread)
{
	Loopers& list = looper_list();
	std::lock_guard<std::mutex> guard(list.lock);
	auto found = list.byLooper.find(looper);
	if (found != list.byLooper.end())
		found->second.thread = thread;
}

// Gives -1 for an unknown port and for a looper whose thread is not set yet.
thread_id LooperList::ThreadForPort(port_id port)
{
	Loopers& list = looper_list();
	std::lock_guard<std::mutex> guard(list.lock);
	auto found = list.byPort.find(port);
	if (found == list.byPort.end())
		return -1;
	return list.byLooper[found->second].thread;
}

status_t LooperList::LockLooper(BLooper* looper, bigtime_t timeout)
{
	std::shared_ptr<BLocker> lock;
	{
		Loopers& list = looper_list();
		std::lock_guard<std::mutex> guard(list.lock);
		auto found = list.byLooper.find(looper);
		if (found == list.byLooper.end())
			return B_BAD_VALUE;
		lock = found->second.lock;
	}
	return lock_found(looper, std::move(lock), timeout);
}

status_t LooperList::LockLooperOfPort(port_id port, bigtime_t timeout, BLooper** looper)
{
	std::shared_ptr<BLocker> lock;
	BLooper* target;
	{
		Loopers& list = looper_list();
		std::lock_guard<std::mutex> guard(list.lock);
		auto found = list.byPort.find(port);
		if (found == list.byPort.end())
			return B_BAD_VALUE;
		target = found->second;
		lock = list.byLooper[target].lock;
	}
	status_t status = lock_found(target, std::move(lock), timeout);
	if (status == B_OK && looper != nullptr)
		*looper = target;
	return status;
}

BLooper* LooperList::LooperForPort(port_id port)
{
	Loopers& list = looper_list();
	std::lock_guard<std::mutex> guard(list.lock);
	auto found = list.byPort.find(port);
	return found == list.byPort.end() ? nullptr : found->second;
}

} // namespace BPrivate
