#pragma once

// BInvoker: a message and a target to send it to. Controls are invokers.
//
// Thread rule: used by one thread at a time (for a control, the thread that
// holds its window's lock).
//
// Rules:
//  1. The invoker owns its message: SetMessage takes the message given (and
//     deletes the one it had).
//  2. SetTarget(handler, looper) names the target as a messenger does; a
//     handler that is in no looper yet cannot be named (B_BAD_HANDLER) and
//     leaves the invoker with no valid target.
//  3. Invoke sends a copy; the invoker keeps its message.

#include <app/Messenger.h>

class BHandler;
class BLooper;

class BInvoker {
public:
	BInvoker();
	BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper = nullptr);
	BInvoker(BMessage* message, BMessenger target);
	virtual ~BInvoker();
	BInvoker(const BInvoker&) = delete;
	BInvoker& operator=(const BInvoker&) = delete;

	virtual status_t SetMessage(BMessage* message);
	BMessage* Message() const { return fMessage; }
	// The message's what, or 0 without a message.
	uint32 Command() const;

	virtual status_t SetTarget(const BHandler* handler, const BLooper* looper = nullptr);
	virtual status_t SetTarget(BMessenger messenger);
	bool IsTargetLocal() const { return fMessenger.IsTargetLocal(); }
	BHandler* Target(BLooper** looper = nullptr) const;
	BMessenger Messenger() const { return fMessenger; }

	// Where replies to the invocations go (null: the application).
	virtual status_t SetHandlerForReply(BHandler* handler);
	BHandler* HandlerForReply() const { return fReplyTo; }

	status_t SetTimeout(bigtime_t timeout);
	bigtime_t Timeout() const { return fTimeout; }

	// Sends `message`, or the invoker's own message when null, to the
	// target. B_BAD_VALUE when there is neither; otherwise what the send
	// returns (B_BAD_PORT_ID for a target that is gone or was never set).
	virtual status_t Invoke(BMessage* message = nullptr);

private:
	BMessage* fMessage = nullptr;
	BMessenger fMessenger;
	BHandler* fReplyTo = nullptr;
	bigtime_t fTimeout = B_INFINITE_TIMEOUT;
};
