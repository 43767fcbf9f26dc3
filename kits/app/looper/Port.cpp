// Ports and the team's port table.

#include <private/app/Port.h>

#include "linux/PortWait.h"

#include <kernel/OS.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace BPrivate {

namespace {

using Clock = std::chrono::steady_clock;

// How long a reader without a wake descriptor (none could be made) waits on
// its channels before it looks at the queue again.
constexpr bigtime_t kWakelessPollInterval = 10000;

// Whether this thread is inside a turn at some port's channels. A message a
// turn destroys may post from there (its B_NO_REPLY); such a post neither
// hands itself to a turn, which may be its own or one waiting for its own,
// nor takes one, whose scratch is in use.
thread_local bool sInPollingTurn = false;

// Waits on `condition` until `ready` holds, the port closes or the timeout
// runs out. Returns false on a time-out.
template <typename Ready>
bool wait_until_ready(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
	bigtime_t timeout, Ready ready)
{
	if (ready())
		return true;
	if (timeout <= 0)
		return false;
	if (timeout == B_INFINITE_TIMEOUT) {
		condition.wait(lock, ready);
		return true;
	}
	return condition.wait_until(lock, Clock::now() + std::chrono::microseconds(timeout), ready);
}

struct PortTable {
	using Map = std::unordered_map<port_id, std::shared_ptr<Port>>;

	std::mutex lock;
	Map ports;
	port_id nextID = 1;

	// Called with the lock held.
	port_id NewID()
	{
		port_id id = nextID++;
		if (nextID <= 0)
			nextID = 1;
		return id;
	}
};

PortTable& port_table()
{
	// Never destroyed: loopers of add-ons and late static destructors may
	// still delete their ports while the process ends.
	static PortTable* sTable = new PortTable;
	return *sTable;
}

} // namespace

void MessageQueue::pop_front()
{
	fItems[fHead++] = {};
	if (fHead == fItems.size()) {
		fItems.clear();
		fHead = 0;
	} else if (fHead >= 32 && fHead * 2 >= fItems.size()) {
		// Amortised: the taken half goes once it is as long as the rest.
		fItems.erase(fItems.begin(), fItems.begin() + static_cast<ptrdiff_t>(fHead));
		fHead = 0;
	}
}

std::vector<queued_message> MessageQueue::TakeAll()
{
	if (fHead > 0)
		fItems.erase(fItems.begin(), fItems.begin() + static_cast<ptrdiff_t>(fHead));
	fHead = 0;
	std::vector<queued_message> all;
	all.swap(fItems);
	return all;
}

Port::Port(port_id id, int32 capacity, port_use use, int32 looperToken)
	: fID(id),
	  fCapacity(capacity > 0 ? capacity : 1),
	  fUse(use),
	  fLooperToken(looperToken)
{
}

Port::~Port()
{
	for (Attached& attached : fChannels)
		attached.channel->Close();
}

int32 Port::CountQueued() const
{
	std::lock_guard<std::mutex> guard(fLock);
	return static_cast<int32>(fQueue.size());
}

int32 Port::CountChannels() const
{
	std::lock_guard<std::mutex> guard(fLock);
	return static_cast<int32>(fChannels.size());
}

bool Port::IsClosed() const
{
	std::lock_guard<std::mutex> guard(fLock);
	return fClosed;
}

void Port::_WakePollerLocked()
{
	if (fPolling && fPollerWake >= 0)
		signal_wake_descriptor(fPollerWake);
}

status_t Port::Post(int32 token, BMessage&& message, bigtime_t timeout)
{
	std::unique_lock<std::mutex> lock(fLock);
	bool room =
		wait_until_ready(fRoom, lock, timeout, [this] { return fClosed || _HasRoomLocked(); });
	if (fClosed)
		return B_BAD_PORT_ID;
	if (!room)
		return timeout <= 0 ? B_WOULD_BLOCK : B_TIMED_OUT;
	if (!fChannels.empty() && !sInPollingTurn) {
		if (fPolling) {
			// Rule 8: the turn at work may have taken its list of channels,
			// or read their sockets, before this post; it reads them again
			// and queues the message after what they held.
			HandedPost handed{token, &message};
			fHanded.push_back(&handed);
			_WakePollerLocked();
			fTurnEnded.wait(lock, [&handed] { return handed.done; });
			return handed.status;
		}
		// Rule 8: what came in on the channels before this post goes first.
		_PollChannels(lock, 0, false);
	}
	fQueue.push_back({token, std::make_unique<BMessage>(std::move(message))});
	_WakePollerLocked();
	lock.unlock();
	fArrived.notify_one();
	return B_OK;
}

status_t Port::Read(int32* token, std::unique_ptr<BMessage>* message, bigtime_t timeout)
{
	const bool forever = timeout == B_INFINITE_TIMEOUT;
	const bigtime_t wait = timeout > 0 ? timeout : 0;
	bigtime_t deadline = B_INFINITE_TIMEOUT;
	if (!forever)
		deadline = system_time() + wait;
	// Only a wait on the condition needs the other clock; a wait on channels
	// never does.
	Clock::time_point until = Clock::time_point::min();
	bool polled = false;

	std::unique_lock<std::mutex> lock(fLock);
	for (;;) {
		if (fInterrupted) {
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

		if (_MayTakeChannelsLocked()) {
			// Rule 4: this reader reads the channels itself.
			bigtime_t pollUntil = deadline;
			if (polled && !forever && system_time() >= deadline) {
				// Rule 9: a reply that is arriving is not late; the
				// channel's own frame limit bounds how long it may stall.
				if (!_ReplyArrivingLocked())
					break;
				pollUntil = B_INFINITE_TIMEOUT;
			}
			_PollChannels(lock, pollUntil, true);
			polled = true;
			continue;
		}
		if (!forever && wait == 0)
			break;
		auto wake = [this] { return _Ready() || _MayTakeChannelsLocked(); };
		if (forever)
			fArrived.wait(lock, wake);
		else {
			if (until == Clock::time_point::min())
				until = Clock::now() + std::chrono::microseconds(deadline - system_time());
			if (!fArrived.wait_until(lock, until, wake))
				break;
		}
	}
	return timeout <= 0 ? B_WOULD_BLOCK : B_TIMED_OUT;
}

bool Port::_ReplyArrivingLocked() const
{
	if (fUse != port_use::reply)
		return false;
	for (const Attached& attached : fChannels) {
		if (attached.channel->IdleDeadline() != B_INFINITE_TIMEOUT)
			return true;
	}
	return false;
}

namespace {

// What one wait on a port's channels works with; kept per thread so that a
// wait allocates nothing once the thread has waited before.
struct PollScratch {
	std::vector<std::shared_ptr<PortChannel>> channels;
	std::vector<wait_entry> entries;
	std::vector<bool> fresh;
	std::vector<queued_message> arrived;
	std::vector<PortChannel*> ended;
};

// Not inlined: the compiler derives a thread-local's address anew after
// every call it makes, so a wait that used the variable itself looked it
// up about fifteen times.
[[gnu::noinline]] PollScratch& this_threads_scratch()
{
	thread_local PollScratch sScratch;
	return sScratch;
}

} // namespace

void Port::_PollChannels(std::unique_lock<std::mutex>& lock, bigtime_t deadline, bool wait)
{
	fPolling = true;
	sInPollingTurn = true;
	_ReadChannels(lock, deadline, wait);
	while (!fHanded.empty()) {
		// Rule 8: these posts came in during the turn; one more read, begun
		// after all of them, goes before them.
		size_t count = fHanded.size();
		if (!fClosed && !fChannels.empty())
			_ReadChannels(lock, 0, false);
		for (size_t i = 0; i < count; i++) {
			HandedPost& handed = *fHanded[i];
			if (fClosed) {
				// Rule 1: the message stays with its caller.
				handed.status = B_BAD_PORT_ID;
			} else {
				fQueue.push_back(
					{handed.token, std::make_unique<BMessage>(std::move(*handed.message))});
			}
			handed.done = true;
		}
		fHanded.erase(fHanded.begin(), fHanded.begin() + static_cast<ptrdiff_t>(count));
		fTurnEnded.notify_all();
	}
	fPolling = false;
	sInPollingTurn = false;
	// A reader waiting on the condition may take over the channels now.
	fArrived.notify_all();
}

void Port::_ReadChannels(std::unique_lock<std::mutex>& lock, bigtime_t deadline, bool wait)
{
	PollScratch& scratch = this_threads_scratch();
	int wakeFd = wait ? thread_wake_descriptor() : -1;
	fPollerWake = wakeFd;

	bigtime_t until = deadline;
	bool anyFresh = false;
	bool anyIdle = false;
	for (Attached& attached : fChannels) {
		scratch.channels.push_back(attached.channel);
		wait_entry entry;
		entry.fd = attached.channel->Descriptor();
		scratch.entries.push_back(entry);
		scratch.fresh.push_back(attached.fresh);
		anyFresh |= attached.fresh;
		attached.fresh = false;
		bigtime_t idle = attached.channel->IdleDeadline();
		if (idle != B_INFINITE_TIMEOUT) {
			anyIdle = true;
			until = min_c(until, idle);
		}
	}
	lock.unlock();

	if (anyFresh)
		until = 0;
	if (!wait)
		until = 0;
	else if (wakeFd < 0)
		until = min_c(until, system_time() + kWakelessPollInterval);
	bool woken;
	// Rule 4: a reply that has begun to arrive is large; sleeping lets the
	// rest pile up for fewer, larger reads.
	bigtime_t spinUntil =
		until != 0 && fUse == port_use::reply && !anyIdle ? system_time() + kReplySpin : 0;
	wait_for_entries(scratch.entries.data(), scratch.entries.size(), wakeFd, until, &woken,
		spinUntil);

	// The clock is only needed to tell half frames that idled too long.
	bigtime_t now = anyIdle ? system_time() : 0;
	for (size_t i = 0; i < scratch.channels.size(); i++) {
		PortChannel* channel = scratch.channels[i].get();
		if (!scratch.entries[i].ready && !scratch.fresh[i]
			&& (!anyIdle || now < channel->IdleDeadline()))
			continue;
		if (!channel->ReadNow(*this, &scratch.arrived)) {
			channel->Close();
			scratch.ended.push_back(channel);
		}
	}

	lock.lock();
	fPollerWake = -1;
	if (!scratch.ended.empty()) {
		std::erase_if(fChannels, [&](const Attached& attached) {
			return std::find(scratch.ended.begin(), scratch.ended.end(), attached.channel.get())
				!= scratch.ended.end();
		});
	}
	bool dropArrived = fClosed && !scratch.arrived.empty();
	if (!dropArrived) {
		for (queued_message& one : scratch.arrived)
			fQueue.push_back(std::move(one));
		scratch.arrived.clear();
	}
	scratch.entries.clear();
	scratch.fresh.clear();
	if (dropArrived || !scratch.ended.empty() || fClosed) {
		// Outside the lock: a dropped message may answer its sender, and the
		// last reference to an ended channel may go here.
		lock.unlock();
		scratch.arrived.clear();
		scratch.channels.clear();
		scratch.ended.clear();
		lock.lock();
	} else {
		// The open port still holds every one of these.
		scratch.channels.clear();
	}
}

void Port::Interrupt()
{
	{
		std::lock_guard<std::mutex> guard(fLock);
		fInterrupted = true;
		_WakePollerLocked();
	}
	fArrived.notify_all();
}

void Port::Close()
{
	std::vector<queued_message> left;
	{
		std::lock_guard<std::mutex> guard(fLock);
		fClosed = true;
		left = fQueue.TakeAll();
		_WakePollerLocked();
	}
	fRoom.notify_all();
	fArrived.notify_all();
	// Their B_NO_REPLY answers may still go out on the channels.
	left.clear();
	std::vector<Attached> channels;
	{
		std::lock_guard<std::mutex> guard(fLock);
		channels.swap(fChannels);
	}
	for (Attached& attached : channels)
		attached.channel->Close();
}

status_t Port::AttachChannel(std::shared_ptr<PortChannel> channel, int32 limit)
{
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fClosed)
			return B_BAD_PORT_ID;
		if (static_cast<int32>(fChannels.size()) >= limit)
			return B_BUSY;
		bool readAhead = channel->HasReadAhead();
		fChannels.push_back({std::move(channel), readAhead});
		_WakePollerLocked();
	}
	fArrived.notify_all();
	return B_OK;
}

void Port::DetachChannels()
{
	// Released after the lock (declared first): the last reference to a
	// channel may go with them. A reply port has one channel at most, and
	// keeps its list's storage for its next exchange.
	std::shared_ptr<PortChannel> one;
	std::vector<Attached> more;
	std::lock_guard<std::mutex> guard(fLock);
	if (fChannels.size() == 1) {
		one = std::move(fChannels.front().channel);
		fChannels.clear();
	} else
		more.swap(fChannels);
}

std::shared_ptr<Port> create_port(int32 capacity, port_use use, int32 looperToken)
{
	PortTable& table = port_table();
	std::lock_guard<std::mutex> guard(table.lock);
	port_id id = table.NewID();
	auto port = std::make_shared<Port>(id, capacity, use, looperToken);
	table.ports.emplace(id, port);
	return port;
}

std::shared_ptr<Port> find_port(port_id id)
{
	PortTable& table = port_table();
	std::lock_guard<std::mutex> guard(table.lock);
	auto found = table.ports.find(id);
	if (found == table.ports.end())
		return nullptr;
	return found->second;
}

void delete_port(port_id id)
{
	std::shared_ptr<Port> port;
	{
		PortTable& table = port_table();
		std::lock_guard<std::mutex> guard(table.lock);
		auto found = table.ports.find(id);
		if (found == table.ports.end())
			return;
		port = std::move(found->second);
		table.ports.erase(found);
	}
	// Outside every lock: the queued messages' destructors may post
	// B_NO_REPLY to other ports.
	port->Close();
}

namespace {

// Rule 10: the calling thread's reply port between its exchanges, with the
// table entry it leaves and takes again (so that an exchange allocates
// nothing). Empty while an exchange is on, or when its last port was held
// by somebody else at the end.
thread_local PortTable::Map::node_type sKeptReplyPort;

} // namespace

bool Port::_EmptyForNextExchange()
{
	std::vector<queued_message> left;
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fClosed)
			return false;
		fInterrupted = false;
		// Usually empty: then the queue keeps its storage for the next
		// exchange.
		if (!fQueue.empty())
			left = fQueue.TakeAll();
	}
	// Rule 3: what came in late is destroyed outside the lock (a message
	// that owes a reply answers B_NO_REPLY).
	return true;
}

std::shared_ptr<Port> open_reply_port()
{
	PortTable& table = port_table();
	PortTable::Map::node_type kept = std::move(sKeptReplyPort);
	if (kept.empty())
		return create_port(kReplyPortCapacity);
	std::shared_ptr<Port> port = kept.mapped();
	std::lock_guard<std::mutex> guard(table.lock);
	port_id id = table.NewID();
	// Nobody else holds the port until it is in the table again, and the
	// table's lock orders this before any use by others.
	port->fID = id;
	kept.key() = id;
	table.ports.insert(std::move(kept));
	return port;
}

void close_reply_port(std::shared_ptr<Port> port)
{
	PortTable::Map::node_type entry;
	{
		PortTable& table = port_table();
		std::lock_guard<std::mutex> guard(table.lock);
		entry = table.ports.extract(port->ID());
	}
	port.reset();
	// Out of the table, nobody can find it; the entry's reference being the
	// only one, nobody holds it either.
	if (!entry.empty() && entry.mapped().use_count() == 1
		&& entry.mapped()->_EmptyForNextExchange()) {
		sKeptReplyPort = std::move(entry);
		return;
	}
	if (!entry.empty()) {
		// Outside every lock, as delete_port does.
		entry.mapped()->Close();
	}
}

status_t post_to_port(port_id id, int32 token, BMessage&& message, bigtime_t timeout)
{
	std::shared_ptr<Port> port = find_port(id);
	if (port == nullptr)
		return B_BAD_PORT_ID;
	return port->Post(token, std::move(message), timeout);
}

} // namespace BPrivate
