// Same-team messaging: post-to-dispatch latency and a synchronous round trip
// between two threads through a looper.

#include <app/Looper.h>
#include <app/Message.h>
#include <app/Messenger.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

namespace {

// Answers every message that waits for a reply, and wakes the benchmark
// thread on every 'ping' posted without one.
// Thread rule: MessageReceived runs on the looper's thread.
class EchoLooper : public BLooper {
public:
	EchoLooper()
		: BLooper("bench echo")
	{
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->IsSourceWaiting()) {
			message->SendReply(B_REPLY);
			return;
		}
		std::lock_guard<std::mutex> guard(fLock);
		fDispatched++;
		fChanged.notify_one();
	}

	void WaitFor(uint64 count)
	{
		std::unique_lock<std::mutex> guard(fLock);
		fChanged.wait(guard, [&] { return fDispatched >= count; });
	}

private:
	std::mutex fLock;
	std::condition_variable fChanged;
	uint64 fDispatched = 0;
};

void quit_looper(BLooper* looper)
{
	if (looper->Lock())
		looper->Quit();
}

void BM_PostToDispatch(benchmark::State& state)
{
	auto* looper = new EchoLooper;
	looper->Run();
	BMessage ping('ping');
	ping.AddInt32("n", 7);
	uint64 sent = 0;
	for (auto _ : state) {
		looper->PostMessage(&ping);
		looper->WaitFor(++sent);
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	quit_looper(looper);
}
BENCHMARK(BM_PostToDispatch)->UseRealTime();

void BM_SynchronousRoundTrip(benchmark::State& state)
{
	auto* looper = new EchoLooper;
	looper->Run();
	BMessenger messenger(looper);
	BMessage request('ask ');
	request.AddString("what", "round trip");
	for (auto _ : state) {
		BMessage reply;
		if (messenger.SendMessage(&request, &reply) != B_OK || reply.what != B_REPLY) {
			state.SkipWithError("the round trip failed");
			break;
		}
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	quit_looper(looper);
}
BENCHMARK(BM_SynchronousRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
