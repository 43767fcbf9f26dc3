#pragma once

// BHandler: an object that receives messages inside a looper.
//
// Thread rule: a handler attached to a looper is used only by a thread that
// holds that looper's lock (the looper's own thread holds it while it
// dispatches). Name() may be read from any thread.
//
// Lifecycle rules:
//  1. A handler belongs to exactly one looper at a time (AddHandler), or to
//     none. Its owner creates and deletes it; the looper never deletes it.
//  2. Remove a handler from its looper (RemoveHandler, under the looper's
//     lock) before deleting it. Deleting a handler that is still attached is
//     a bug and asserts.
//  3. Messengers name a handler by a team-wide token that dies with the
//     handler: a message sent to a deleted or detached handler is dropped,
//     and a sender waiting for its reply gets B_NO_REPLY.
//  4. A looper's destructor detaches the handlers still attached; it does
//     not delete them.

#include <support/SupportDefs.h>
#include <app/Message.h>

#include <atomic>
#include <string>

class BHandler;
class BLooper;

namespace BPrivate {
// The handler's team-wide token (messengers carry it).
int32 handler_token(const BHandler* handler);
} // namespace BPrivate

class BHandler {
public:
	explicit BHandler(const char* name = nullptr);
	virtual ~BHandler();
	BHandler(const BHandler&) = delete;
	BHandler& operator=(const BHandler&) = delete;

	// The default answers the generic scripting of every handler ("Suites",
	// "Messenger", "InternalName", B_GET_SUPPORTED_SUITES), passes other
	// messages to the next handler, and answers a scripting message that
	// nobody handled with B_MESSAGE_NOT_UNDERSTOOD.
	virtual void MessageReceived(BMessage* message);

	BLooper* Looper() const { return fLooper.load(std::memory_order_acquire); }

	void SetName(const char* name);
	// Null when the handler has no name.
	const char* Name() const;

	virtual void SetNextHandler(BHandler* handler);
	BHandler* NextHandler() const { return fNextHandler; }

	// Locks the handler's looper if the handler is still attached to it
	// (false otherwise, also when the looper goes away meanwhile).
	bool LockLooper();
	status_t LockLooperWithTimeout(bigtime_t timeout);
	void UnlockLooper();

	// Scripting. The default returns this handler for its own properties;
	// anything else is answered with B_MESSAGE_NOT_UNDERSTOOD ("error"
	// B_BAD_SCRIPT_SYNTAX) and gives null: dispatch stops there.
	virtual BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier,
		int32 what, const char* property);
	// Adds "suites" "suite/vnd.Be-handler" and this handler's property table
	// (flattened, under "messages").
	virtual status_t GetSupportedSuites(BMessage* data);

private:
	friend class BLooper;
	friend int32 BPrivate::handler_token(const BHandler* handler);

	void _SetLooper(BLooper* looper);

	std::string fName;
	bool fHasName = false;
	std::atomic<BLooper*> fLooper{nullptr};
	BHandler* fNextHandler = nullptr;
	int32 fToken;
};
