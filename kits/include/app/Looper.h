#pragma once

// BLooper: a thread with a bounded message queue (its port) and the handlers
// that receive its messages.
//
// Thread rule: Lock/Unlock, PostMessage and Quit are safe from any thread;
// everything else is used by a thread that holds the looper's lock (the
// looper's thread holds it around each dispatch).
//
// Lifecycle rules:
//  1. Create a looper with new; it starts locked by the creating thread, and
//     Run() (from that thread) starts its own thread and releases that lock.
//     Never delete a looper that runs: Quit() ends it and deletes it.
//  2. Quit() from the looper's thread (typically while handling a message)
//     ends the loop after the current message; the thread then deletes the
//     looper and ends.
//  3. Quit() from another thread is called with the lock held (it takes
//     the lock if the caller does not hold it). It stops the loop, releases
//     the lock, waits for the looper's thread to end, and the looper is
//     deleted before Quit returns: do not Unlock afterwards.
//  4. A looper that was never Run is deleted by Quit() (lock held) or by
//     delete.
//  5. A B_QUIT_REQUESTED message asks QuitRequested(); true (the default)
//     quits the looper. A sender waiting for the answer gets B_REPLY with the
//     bool "result".
//  6. Messages still queued when a looper goes are destroyed unanswered: a
//     sender that waits gets B_NO_REPLY. Messages to a looper that is gone
//     fail with B_BAD_PORT_ID.
//  7. The looper is its own first handler. Handlers added with AddHandler
//     stay the owner's; the looper's destructor only detaches them.
//  8. Locking: recursive, owned by one thread. Lock() on a looper that is
//     deleted meanwhile fails instead of touching freed memory when done
//     through a messenger or a handler (LockTarget, LockLooper).

#include <app/Handler.h>
#include <app/Message.h>

#include <atomic>
#include <memory>
#include <vector>

class BLocker;
class BMessenger;

namespace BPrivate {
class Port;
class LooperAccess;
} // namespace BPrivate

enum {
	B_LOOPER_PORT_DEFAULT_CAPACITY = 200,
};

// Thread priorities (advisory on Linux: recorded, not applied).
enum {
	B_LOW_PRIORITY = 5,
	B_NORMAL_PRIORITY = 10,
	B_DISPLAY_PRIORITY = 15,
	B_URGENT_DISPLAY_PRIORITY = 20,
	B_REAL_TIME_DISPLAY_PRIORITY = 100,
	B_URGENT_PRIORITY = 110,
	B_REAL_TIME_PRIORITY = 120,
};

class BLooper : public BHandler {
public:
	explicit BLooper(const char* name = nullptr, int32 priority = B_NORMAL_PRIORITY,
		int32 portCapacity = B_LOOPER_PORT_DEFAULT_CAPACITY);
	~BLooper() override;

	// Posting (never waits for room: a full queue gives B_WOULD_BLOCK).
	status_t PostMessage(uint32 command);
	status_t PostMessage(BMessage* message);
	status_t PostMessage(uint32 command, BHandler* handler, BHandler* replyTo = nullptr);
	status_t PostMessage(BMessage* message, BHandler* handler, BHandler* replyTo = nullptr);

	// Dispatch. The default runs B_QUIT_REQUESTED (rule 5) for the looper
	// itself and hands everything else to handler->MessageReceived.
	virtual void DispatchMessage(BMessage* message, BHandler* handler);
	void MessageReceived(BMessage* message) override;
	// The message being dispatched, or null outside a dispatch.
	BMessage* CurrentMessage() const { return fCurrentMessage; }
	// Takes the current message over: the caller owns (and deletes) it.
	BMessage* DetachCurrentMessage();

	// Handlers.
	void AddHandler(BHandler* handler);
	bool RemoveHandler(BHandler* handler);
	int32 CountHandlers() const;
	BHandler* HandlerAt(int32 index) const;
	int32 IndexOf(BHandler* handler) const;
	BHandler* PreferredHandler() const { return fPreferred; }
	void SetPreferredHandler(BHandler* handler);

	// Running. Run returns the looper's thread id (or an error).
	virtual thread_id Run();
	virtual void Quit();
	virtual bool QuitRequested();
	thread_id Thread() const { return fThread.load(); }
	team_id Team() const;
	int32 Priority() const { return fPriority; }
	bool IsRunning() const { return fRunCalled; }

	// Locking (rule 8).
	bool Lock();
	void Unlock();
	bool IsLocked() const;
	status_t LockWithTimeout(bigtime_t timeout);
	thread_id LockingThread() const;
	int32 CountLocks() const;

	// Scripting: "Handler" by (reverse) index is forwarded to that handler,
	// "Handlers" and the count of "Handler" are answered by the looper.
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
		const char* property) override;
	status_t GetSupportedSuites(BMessage* data) override;

	// The queue's capacity.
	int32 PortCapacity() const;

protected:
	// For BApplication: the loop on the calling thread, until quit.
	void _RunLoopOnCurrentThread();
	// Marks the loop to end after the current message and wakes it.
	void _StopLoop();
	bool _IsTerminating() const { return fTerminating.load(); }

private:
	friend class BMessenger;
	friend class BHandler;
	friend class BPrivate::LooperAccess;

	void _Loop();
	void _DispatchOne(int32 token, std::unique_ptr<BMessage> message);
	BHandler* _HandlerForToken(int32 token);
	BHandler* _ResolveSpecifiers(BHandler* target, BMessage* message);
	void _QuitRequested(BMessage* message);
	void _ReleaseAllLocks();

	std::shared_ptr<BLocker> fLock;
	std::shared_ptr<BPrivate::Port> fPort;
	std::vector<BHandler*> fHandlers;
	BHandler* fPreferred = nullptr;
	BMessage* fCurrentMessage = nullptr;
	std::unique_ptr<BMessage> fCurrentOwned;
	int32 fPriority;
	std::atomic<thread_id> fThread{-1};
	std::atomic<bool> fTerminating{false};
	bool fRunCalled = false;
	bool fOwnThread = false;
	struct QuitWait;
	std::shared_ptr<QuitWait> fQuitWait;
};
