// BLooper: the message loop, handlers, locking and the two ways to quit.

#include <app/Looper.h>

#include <app/Messenger.h>
#include <app/PropertyInfo.h>
#include <kernel/OS.h>
#include <private/app/Delivery.h>
#include <private/app/LooperList.h>
#include <private/app/Port.h>
#include <private/app/ScriptingReplies.h>
#include <private/app/Team.h>
#include <private/app/TokenTable.h>
#include <private/kernel/ThreadName.h>
#include <support/Locker.h>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Runs a message loop, either in a thread of its own or on the caller's, and delivers messages to
// handlers under the looper's lock. _Loop reads the port, _DispatchOne picks the handler by token
// and lets _ResolveSpecifiers redirect scripting messages, and DispatchMessage makes the call. A
// looper starts out locked by its creator, and starting the loop opens it. Quit deletes a looper
// that never ran, marks the loop to end when called from the loop's thread, and otherwise stops
// the loop and waits until that thread has deleted the object.
enum {
	kHandlerByIndex = 1,
	kProcessInternally = 2,
};

property_info sLooperProperties[] = {
	{"Handler", {}, {B_INDEX_SPECIFIER, B_REVERSE_INDEX_SPECIFIER}, nullptr, kHandlerByIndex, {},
		{}, {}},
	{"Handlers", {B_GET_PROPERTY}, {B_DIRECT_SPECIFIER}, nullptr, kProcessInternally,
		{B_MESSENGER_TYPE}, {}, {}},
	{"Handler", {B_COUNT_PROPERTIES}, {B_DIRECT_SPECIFIER}, nullptr, kProcessInternally,
		{B_INT32_TYPE}, {}, {}},
	{},
};

} // namespace

// Lets the thread that quits a looper from outside wait until the looper's
// own thread has deleted it.
struct BLooper::QuitWait {
	std::mutex lock;
	std::condition_variable done;
	// Records the event itself, so a Wait that begins after Finish returns at once and a spurious
	// wakeup goes back to waiting.
	bool finished = false;

	void Finish()
	{
		std::lock_guard<std::mutex> guard(lock);
		finished = true;
		done.notify_all();
	}
	void Wait()
	{
		std::unique_lock<std::mutex> guard(lock);
		done.wait(guard, [this] { return finished; });
	}
};

BLooper::BLooper(const char* name, int32 priority, int32 portCapacity)
	: BHandler(name),
	  fLock(std::make_shared<BLocker>(name)),
	  fPort(BPrivate::create_port(portCapacity > 0 ? portCapacity : B_LOOPER_PORT_DEFAULT_CAPACITY,
		  BPrivate::port_use::looper, fToken)),
	  fPriority(priority),
	  fQuitWait(std::make_shared<QuitWait>())
{
	// A new looper is locked by the thread that creates it; Run releases it.
	fLock->Lock();
	// The looper is handler 0 of its own list, so CountHandlers is at least 1 from here until
	// destruction.
	fHandlers.push_back(this);
	_SetLooper(this);
	BPrivate::LooperList::Add(this, fPort->ID(), fLock);
}

BLooper::~BLooper()
{
	assert((!fRunCalled || fTerminating.load() || !fOwnThread)
		&& "a running looper is deleted; use Quit()");
	if (!fLock->IsLocked())
		fLock->Lock();
	BPrivate::LooperList::Remove(this);

	// The queue goes first, so nothing new arrives; the messages left in it
	// are destroyed here and answer waiting senders with B_NO_REPLY.
	BPrivate::delete_port(fPort->ID());
	fCurrentMessage = nullptr;
	fCurrentOwned.reset();

	// The list includes the looper itself, and ~BHandler asserts that no looper is attached. Other
	// handlers are detached but not deleted; they remain their owner's.
	for (BHandler* handler : fHandlers)
		handler->_SetLooper(nullptr);
	fHandlers.clear();
	fPreferred = nullptr;

	_ReleaseAllLocks();
}

void BLooper::_ReleaseAllLocks()
{
	while (fLock->IsLocked())
		fLock->Unlock();
}

status_t BLooper::PostMessage(uint32 command)
{
	BMessage message(command);
	// Names the looper itself as handler; a null handler would go to the preferred one instead.
	return PostMessage(&message, this, nullptr);
}

status_t BLooper::PostMessage(BMessage* message)
{
	return PostMessage(message, this, nullptr);
}

status_t BLooper::PostMessage(uint32 command, BHandler* handler, BHandler* replyTo)
{
	BMessage message(command);
	return PostMessage(&message, handler, replyTo);
}

status_t BLooper::PostMessage(BMessage* message, BHandler* handler, BHandler* replyTo)
{
	if (message == nullptr)
		return B_BAD_VALUE;
	status_t status;
	// A null handler means the looper's preferred handler.
	BMessenger target(handler, this, &status);
	if (status != B_OK)
		return status;
	// With timeout 0 a full queue gives an error at once instead of blocking the poster.
	return target.SendMessage(message, replyTo, 0);
}

thread_id BLooper::Run()
{
	if (fRunCalled)
		return B_BAD_THREAD_STATE;
	fRunCalled = true;
	fOwnThread = true;

	struct Start {
		std::mutex lock;
		std::condition_variable started;
		thread_id thread = -1;
	};
	// Shared by both threads, because Run may see the id and return before the new thread has
	// called notify_all.
	auto start = std::make_shared<Start>();
	// Copied because the thread calls Finish after deleting the looper, when fQuitWait no longer
	// exists.
	std::shared_ptr<QuitWait> quitWait = fQuitWait;
	std::string threadName = Name() != nullptr ? Name() : "looper";

	try {
		std::thread thread([this, start, quitWait, threadName] {
			BPrivate::set_thread_name(threadName.c_str());
			thread_id self = find_thread(nullptr);
			fThread.store(self);
			BPrivate::LooperList::SetThread(this, self);
			{
				std::lock_guard<std::mutex> guard(start->lock);
				start->thread = self;
			}
			start->started.notify_all();

			_Loop();
			// Rules 2 and 3: the looper's own thread deletes it, holding its
			// lock, once the loop has ended.
			fLock->Lock();
			delete this;
			quitWait->Finish();
		});
		thread.detach();
	} catch (const std::system_error&) {
		// Undone so that Run can be tried again and Quit still takes the path for a looper that
		// never ran.
		fRunCalled = false;
		fOwnThread = false;
		return B_NO_MORE_THREADS;
	}

	thread_id thread;
	{
		std::unique_lock<std::mutex> guard(start->lock);
		start->started.wait(guard, [&] { return start->thread >= 0; });
		thread = start->thread;
	}
	// Rule: Run releases the lock its creator took.
	if (fLock->IsLocked())
		fLock->Unlock();
	// The local copy is returned because the looper can run, quit and be deleted as soon as it is
	// unlocked.
	return thread;
}

void BLooper::_RunLoopOnCurrentThread()
{
	// fOwnThread is left alone and nothing here deletes the object at the end: it still belongs to
	// the caller after the loop.
	fRunCalled = true;
	thread_id self = find_thread(nullptr);
	fThread.store(self);
	BPrivate::LooperList::SetThread(this, self);
	_ReleaseAllLocks();
	_Loop();
	fThread.store(-1);
	BPrivate::LooperList::SetThread(this, -1);
}

void BLooper::_StopLoop()
{
	// The flag is set before the wakeup; the other way round, _Loop could see B_INTERRUPTED
	// without the flag and go back to reading.
	fTerminating.store(true);
	fPort->Interrupt();
}

void BLooper::_Loop()
{
	for (;;) {
		int32 token = B_NULL_TOKEN;
		std::unique_ptr<BMessage> message;
		if (fPort->CountQueued() == 0) {
			if (BPrivate::TeamServices* services = BPrivate::team_services())
				services->LooperWaits();
		}
		// The looper's lock is not held while reading, so other threads can lock an idle looper.
		status_t status = fPort->Read(&token, &message, B_INFINITE_TIMEOUT);
		if (fTerminating.load())
			break;
		if (status == B_INTERRUPTED)
			continue;
		if (status != B_OK)
			break;

		fLock->Lock();
		// BLooper::Quit on another thread sets the flag while it holds the lock, so the flag may
		// have changed while this thread waited. The message just read is then destroyed
		// undelivered.
		if (fTerminating.load()) {
			fLock->Unlock();
			break;
		}
		_DispatchOne(token, std::move(message));
		bool stop = fTerminating.load();
		fLock->Unlock();
		if (stop)
			break;
	}
}

BHandler* BLooper::_HandlerForToken(int32 token)
{
	if (token == B_PREFERRED_TOKEN || token == B_NULL_TOKEN)
		return fPreferred != nullptr ? fPreferred : this;
	// Null when the token no longer belongs to a handler on this port; _DispatchOne then drops the
	// message.
	return BPrivate::TokenTable::HandlerFor(token, fPort->ID());
}

void BLooper::_DispatchOne(int32 token, std::unique_ptr<BMessage> message)
{
	// fCurrentOwned holds the ownership and fCurrentMessage is what gets dispatched.
	// DetachCurrentMessage empties both during a dispatch, and the reset at the end then has
	// nothing to delete.
	fCurrentOwned = std::move(message);
	fCurrentMessage = fCurrentOwned.get();

	// Rule 3 of handlers: a message whose handler is gone is dropped (its
	// destructor answers a waiting sender).
	BHandler* handler = _HandlerForToken(token);
	if (handler != nullptr && fCurrentMessage->HasSpecifiers()) {
		int32 index;
		if (fCurrentMessage->GetCurrentSpecifier(&index) == B_OK && index >= 0)
			handler = _ResolveSpecifiers(handler, fCurrentMessage);
	}
	if (handler != nullptr)
		DispatchMessage(fCurrentMessage, handler);

	fCurrentMessage = nullptr;
	fCurrentOwned.reset();
}

// Follows the specifiers until a resolver returns itself or null, or none are left. For
// "InternalName" of "Handler" 2, the looper pops "Handler" and returns handler 2; that handler
// matches "InternalName" and returns itself, which ends the loop with it as the target.
BHandler* BLooper::_ResolveSpecifiers(BHandler* target, BMessage* message)
{
	BHandler* next = target;
	int32 index;
	do {
		BMessage specifier;
		int32 form;
		const char* property;
		status_t status = message->GetCurrentSpecifier(&index, &specifier, &form, &property);
		if (status != B_OK) {
			BMessage reply(B_REPLY);
			reply.AddInt32("error", status);
			message->SendReply(&reply);
			return nullptr;
		}
		target = next;
		next = target->ResolveSpecifier(message, index, &specifier, form, property);
		// A resolver may only hand over to a handler of this looper; others
		// forward the message themselves and give null.
		if (next != nullptr && IndexOf(next) < 0)
			return nullptr;
		if (message->GetCurrentSpecifier(&index) != B_OK)
			break;
	} while (next != nullptr && next != target && index >= 0);
	return next;
}

void BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
	// B_QUIT_REQUESTED aimed at another handler is an ordinary message; it starts the quit just
	// when the looper itself is the target.
	if (message->what == B_QUIT_REQUESTED && handler == this) {
		_QuitRequested(message);
		return;
	}
	handler->MessageReceived(message);
}

void BLooper::_QuitRequested(BMessage* message)
{
	bool quit = QuitRequested();
	if (message->IsSourceWaiting()) {
		BMessage reply(B_REPLY);
		reply.AddBool("result", quit);
		message->SendReply(&reply);
	}
	if (quit)
		Quit();
}

void BLooper::MessageReceived(BMessage* message)
{
	if (!message->HasSpecifiers()) {
		BHandler::MessageReceived(message);
		return;
	}
	int32 index;
	BMessage specifier;
	int32 form;
	const char* property;
	if (message->GetCurrentSpecifier(&index, &specifier, &form, &property) == B_OK
		&& property != nullptr) {
		if (message->what == B_GET_PROPERTY && strcmp(property, "Handlers") == 0) {
			BMessage reply(B_REPLY);
			for (BHandler* handler : fHandlers)
				reply.AddMessenger("result", BMessenger(handler, this));
			reply.AddInt32("error", B_OK);
			message->SendReply(&reply);
			return;
		}
		if (message->what == B_COUNT_PROPERTIES && strcmp(property, "Handler") == 0) {
			BMessage reply(B_REPLY);
			reply.AddInt32("result", CountHandlers());
			reply.AddInt32("error", B_OK);
			message->SendReply(&reply);
			return;
		}
	}
	BHandler::MessageReceived(message);
}

BMessage* BLooper::DetachCurrentMessage()
{
	fCurrentMessage = nullptr;
	// The caller becomes the owner and has to delete the message. Null when none is being
	// dispatched or it was already detached.
	return fCurrentOwned.release();
}

void BLooper::AddHandler(BHandler* handler)
{
	if (handler == nullptr || handler->Looper() != nullptr)
		return;
	assert(IsLocked() && "AddHandler needs the looper's lock");
	fHandlers.push_back(handler);
	handler->_SetLooper(this);
}

bool BLooper::RemoveHandler(BHandler* handler)
{
	if (handler == nullptr || handler == this || handler->Looper() != this)
		return false;
	assert(IsLocked() && "RemoveHandler needs the looper's lock");
	auto found = std::find(fHandlers.begin(), fHandlers.end(), handler);
	if (found == fHandlers.end())
		return false;
	fHandlers.erase(found);
	handler->_SetLooper(nullptr);
	// Otherwise _HandlerForToken would hand messages to a handler that has left and may be
	// deleted.
	if (fPreferred == handler)
		fPreferred = nullptr;
	return true;
}

int32 BLooper::CountHandlers() const
{
	return static_cast<int32>(fHandlers.size());
}

BHandler* BLooper::HandlerAt(int32 index) const
{
	if (index < 0 || index >= CountHandlers())
		return nullptr;
	return fHandlers[static_cast<size_t>(index)];
}

int32 BLooper::IndexOf(BHandler* handler) const
{
	auto found = std::find(fHandlers.begin(), fHandlers.end(), handler);
	if (found == fHandlers.end())
		return -1;
	return static_cast<int32>(found - fHandlers.begin());
}

void BLooper::SetPreferredHandler(BHandler* handler)
{
	// A handler of another looper is ignored; null makes the looper itself the default target
	// again.
	if (handler != nullptr && handler->Looper() != this)
		return;
	fPreferred = handler;
}

void BLooper::Quit()
{
	if (!fRunCalled) {
		// Rule 4: never run, so there is no thread to stop.
		if (!IsLocked())
			Lock();
		// No loop thread exists to do it. The destructor releases the locks taken here and by the
		// creator.
		delete this;
		return;
	}
	if (find_thread(nullptr) == fThread.load()) {
		// Rule 2: ends after the current message.
		fTerminating.store(true);
		return;
	}
	// Rule 3: stop the loop, let it take the lock, wait until it is gone.
	if (!IsLocked() && !Lock())
		return;
	// The looper may be gone as soon as the last Unlock lets its thread in:
	// from there on only local copies are touched.
	std::shared_ptr<BLocker> lock = fLock;
	std::shared_ptr<QuitWait> wait = fQuitWait;
	_StopLoop();
	// Every nested level has to go: the loop's thread needs this lock before it deletes the
	// looper, and Wait would otherwise block for ever.
	while (lock->IsLocked())
		lock->Unlock();
	wait->Wait();
}

bool BLooper::QuitRequested()
{
	return true;
}

team_id BLooper::Team() const
{
	return BPrivate::current_team();
}

bool BLooper::Lock()
{
	return BPrivate::LooperList::LockLooper(this, B_INFINITE_TIMEOUT) == B_OK;
}

status_t BLooper::LockWithTimeout(bigtime_t timeout)
{
	return BPrivate::LooperList::LockLooper(this, timeout);
}

void BLooper::Unlock()
{
	if (fLock->IsLocked())
		fLock->Unlock();
}

bool BLooper::IsLocked() const
{
	return fLock->IsLocked();
}

thread_id BLooper::LockingThread() const
{
	return fLock->LockingThread();
}

int32 BLooper::CountLocks() const
{
	return fLock->CountLocks();
}

int32 BLooper::PortCapacity() const
{
	return fPort->Capacity();
}

BHandler* BLooper::ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	const char* property)
{
	BPropertyInfo properties(sLooperProperties);
	uint32 data = 0;
	if (properties.FindMatch(message, index, specifier, what, property, &data) < 0)
		return BHandler::ResolveSpecifier(message, index, specifier, what, property);

	if (data == kProcessInternally)
		return this;

	int32 handlerIndex;
	if (specifier->FindInt32("index", &handlerIndex) == B_OK) {
		// With 4 handlers, reverse index 1 gives 4 - 1 = 3, the last one; 0 gives 4, for which
		// HandlerAt returns null and the sender gets B_BAD_INDEX.
		if (what == B_REVERSE_INDEX_SPECIFIER)
			handlerIndex = CountHandlers() - handlerIndex;
		if (BHandler* target = HandlerAt(handlerIndex)) {
			// Removed so that _ResolveSpecifiers offers the chosen handler the next specifier and
			// not the one that led to it.
			message->PopSpecifier();
			return target;
		}
	}
	BPrivate::send_not_understood(message, B_BAD_INDEX, "handler index out of range");
	return nullptr;
}

status_t BLooper::GetSupportedSuites(BMessage* data)
{
	status_t status = BPrivate::add_supported_suite(data, "suite/vnd.Be-looper", sLooperProperties);
	if (status != B_OK)
		return status;
	return BHandler::GetSupportedSuites(data);
}
