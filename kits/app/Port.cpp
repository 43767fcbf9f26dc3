// Ports and the team's port table.

#include <private/app/Port.h>

#include <chrono>
#include <unordered_map>

namespace BPrivate {

namespace {

using Clock = std::chrono::steady_clock;

// Waits on `condition` until `ready` holds, the port closes or the timeout
// runs out. Returns false on a time-out.
template <typename Ready>
bool WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
	bigtime_t timeout, Ready ready)
{
	// Tested before the timeout, so a zero timeout still succeeds when the condition already
	// holds.
	if (ready())
		return true;
	if (timeout <= 0)
		return false;
	// Kept apart because adding the infinite value to the current time would overflow.
	if (timeout == B_INFINITE_TIMEOUT) {
		condition.wait(lock, ready);
		return true;
	}
	return condition.wait_until(lock, Clock::now() + std::chrono::microseconds(timeout), ready);
}

// The table holds one reference to each port. Threads that looked a port up hold their own, so
// erasing an entry never destroys a port in use.
struct PortTable {
	std::mutex lock;
	std::unordered_map<port_id, std::shared_ptr<Port>> ports;
	port_id nextID = 1;
};

PortTable& Table()
{
	// Never destroyed: loopers of add-ons and late static destructors may
	// still delete their ports while the process ends.
	static PortTable* sTable = new PortTable;
	return *sTable;
}

} // namespace

Port::Port(port_id id, int32 capacity)
	:
	fID(id),
	fCapacity(capacity > 0 ? capacity : 1)
{
}

Port::~Port() = default;

int32 Port::CountQueued() const
{
	std::lock_guard<std::mutex> guard(fLock);
	return static_cast<int32>(fQueue.size());
}

bool Port::IsClosed() const
{
	std::lock_guard<std::mutex> guard(fLock);
	return fClosed;
}

// The message is moved from only on success. After any error the caller still has it and can offer
// it again or change it, as the transport does.
status_t Port::Post(int32 token, BMessage&& message, bigtime_t timeout)
{
	std::unique_lock<std::mutex> lock(fLock);
	bool room = WaitUntil(fRoom, lock, timeout, [this] {
		return fClosed || static_cast<int32>(fQueue.size()) < fCapacity;
	});
	// Closing also ends the wait, so it is tested before room.
	if (fClosed)
		return B_BAD_PORT_ID;
	if (!room)
		return timeout <= 0 ? B_WOULD_BLOCK : B_TIMED_OUT;
	fQueue.emplace_back(token, std::make_unique<BMessage>(std::move(message)));
	lock.unlock();
	fArrived.notify_one();
	return B_OK;
}

// An interruption comes before queued messages, and those before the closed state.
status_t Port::Read(int32* token, std::unique_ptr<BMessage>* message, bigtime_t timeout)
{
	std::unique_lock<std::mutex> lock(fLock);
	bool arrived = WaitUntil(fArrived, lock, timeout, [this] {
		return fClosed || fInterrupted || !fQueue.empty();
	});
	if (fInterrupted) {
		// The flag stays set until a Read consumes it, so an Interrupt with no reader waiting is
		// not lost; several before one Read count as one.
		fInterrupted = false;
		return B_INTERRUPTED;
	}
	if (!fQueue.empty()) {
		*token = fQueue.front().first;
		*message = std::move(fQueue.front().second);
		fQueue.pop_front();
		lock.unlock();
		fRoom.notify_one();
		return B_OK;
	}
	if (fClosed)
		return B_BAD_PORT_ID;
	(void)arrived;
	return timeout <= 0 ? B_WOULD_BLOCK : B_TIMED_OUT;
}

void Port::Interrupt()
{
	{
		std::lock_guard<std::mutex> guard(fLock);
		fInterrupted = true;
	}
	fArrived.notify_all();
}

// Hands the queued messages to the caller so that they are destroyed outside fLock. Blocked
// senders and readers both wake and find the port closed. A second call returns an empty queue.
std::deque<std::pair<int32, std::unique_ptr<BMessage>>> Port::Close()
{
	std::deque<std::pair<int32, std::unique_ptr<BMessage>>> left;
	{
		std::lock_guard<std::mutex> guard(fLock);
		fClosed = true;
		left.swap(fQueue);
	}
	fRoom.notify_all();
	fArrived.notify_all();
	return left;
}

std::shared_ptr<Port> create_port(int32 capacity)
{
	PortTable& table = Table();
	std::lock_guard<std::mutex> guard(table.lock);
	port_id id = table.nextID++;
	if (table.nextID <= 0)
		table.nextID = 1;
	auto port = std::make_shared<Port>(id, capacity);
	table.ports.emplace(id, port);
	return port;
}

// The returned pointer keeps the port alive even if it is deleted meanwhile; posting to it then
// fails with B_BAD_PORT_ID.
std::shared_ptr<Port> find_port(port_id id)
{
	PortTable& table = Table();
	std::lock_guard<std::mutex> guard(table.lock);
	auto found = table.ports.find(id);
	if (found == table.ports.end())
		return nullptr;
	return found->second;
}

// Takes the port out of the table first, so no new sender finds it, then closes it for those that
// already hold it. An unknown id does nothing.
void delete_port(port_id id)
{
	std::shared_ptr<Port> port;
	{
		PortTable& table = Table();
		std::lock_guard<std::mutex> guard(table.lock);
		auto found = table.ports.find(id);
		if (found == table.ports.end())
			return;
		port = std::move(found->second);
		table.ports.erase(found);
	}
	// Destroyed here, outside every lock: their destructors may post
	// B_NO_REPLY to other ports.
	auto left = port->Close();
	left.clear();
}

status_t post_to_port(port_id id, int32 token, BMessage&& message, bigtime_t timeout)
{
	// The table lock is free again before Post waits, so a full port holds up only its own
	// senders.
	std::shared_ptr<Port> port = find_port(id);
	if (port == nullptr)
		return B_BAD_PORT_ID;
	return port->Post(token, std::move(message), timeout);
}

} // namespace BPrivate
