#pragma once

// Loopers and handlers whose reactions a test supplies as lambdas.

#include <app/Handler.h>
#include <app/Looper.h>
#include <app/Message.h>
#include <app/Messenger.h>

#include "TestSupport.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace app_test {

using Reaction = std::function<void(BMessage*)>;

// Thread rule: reactions run on the looper's thread.
class FunctionHandler : public BHandler {
public:
	FunctionHandler(const char* name, Reaction reaction)
		: BHandler(name),
		  fReaction(std::move(reaction))
	{
	}
	void MessageReceived(BMessage* message) override
	{
		if (fReaction)
			fReaction(message);
		else
			BHandler::MessageReceived(message);
	}

private:
	Reaction fReaction;
};

// Sets *destroyed when deleted, so tests see who deleted a looper and when.
// Thread rule: as BLooper.
class FunctionLooper : public BLooper {
public:
	FunctionLooper(Reaction reaction, std::atomic<bool>* destroyed = nullptr,
		int32 capacity = B_LOOPER_PORT_DEFAULT_CAPACITY, const char* name = "test looper")
		: BLooper(name, B_NORMAL_PRIORITY, capacity),
		  fReaction(std::move(reaction)),
		  fDestroyed(destroyed)
	{
	}
	~FunctionLooper() override
	{
		if (fDestroyed != nullptr)
			fDestroyed->store(true);
	}
	void MessageReceived(BMessage* message) override
	{
		if (fReaction)
			fReaction(message);
		else
			BLooper::MessageReceived(message);
	}
	bool QuitRequested() override { return fAllowQuit.load(); }

	std::atomic<bool> fAllowQuit{true};

private:
	Reaction fReaction;
	std::atomic<bool>* fDestroyed;
};

// A running looper that keeps copies of what it receives; the test reads
// them from its own thread.
// Thread rule: safe from any thread.
class Receiver {
public:
	Receiver()
	{
		fLooper = new FunctionLooper([this](BMessage* message) {
			std::lock_guard lock(fLock);
			fMessages.push_back(*message);
		});
		fLooper->Run();
	}
	~Receiver()
	{
		fLooper->Lock();
		fLooper->Quit();
	}

	BLooper* Looper() const { return fLooper; }
	BMessenger Messenger() const { return BMessenger(fLooper); }

	// What came so far, once at least `count` messages have (or the wait of
	// WaitFor has run out).
	std::vector<BMessage> WaitForMessages(size_t count)
	{
		testing_support::wait_for_condition([&] {
			std::lock_guard lock(fLock);
			return fMessages.size() >= count;
		});
		std::lock_guard lock(fLock);
		return fMessages;
	}

	size_t Count()
	{
		std::lock_guard lock(fLock);
		return fMessages.size();
	}

private:
	FunctionLooper* fLooper;
	std::mutex fLock;
	std::vector<BMessage> fMessages;
};

} // namespace app_test
