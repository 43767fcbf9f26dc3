#pragma once

// Loopers and handlers whose reactions a test supplies as lambdas.

#include <app/Handler.h>
#include <app/Looper.h>
#include <app/Message.h>

#include <atomic>
#include <functional>
#include <utility>

namespace app_test {

using Reaction = std::function<void(BMessage*)>;

// Thread rule: reactions run on the looper's thread.
class FunctionHandler : public BHandler {
public:
	FunctionHandler(const char* name, Reaction reaction)
		: BHandler(name), fReaction(std::move(reaction)) {}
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
		: BLooper(name, B_NORMAL_PRIORITY, capacity), fReaction(std::move(reaction)),
		  fDestroyed(destroyed) {}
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

} // namespace app_test
