// Loopers: ordering, locking, both ways to quit, full queues, replies and
// time-outs, messages to handlers that are gone.

#include "LooperTestSupport.h"
#include "TestSupport.h"
#include "looper/linux/PortWait.h"

#include <app/Messenger.h>
#include <kernel/OS.h>
#include <private/app/MessagePrivate.h>
#include <private/app/MessengerPrivate.h>
#include <private/app/Port.h>
#include <private/app/Team.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using app_test::FunctionHandler;
using app_test::FunctionLooper;
using testing_support::wait_for_condition;
using testing_support::Watchdog;

namespace {

// Quit wants the looper locked by the caller. There is no Unlock afterwards because the looper is
// deleted by then. A failed ASSERT leaves only this helper, not the test that called it.
void quit_from_outside(BLooper* looper)
{
	ASSERT_TRUE(looper->Lock());
	looper->Quit();
}

} // namespace

TEST(LooperTest, DispatchesInPostingOrderOnItsOwnThread)
{
	Watchdog watchdog(10s);
	std::mutex lock;
	std::vector<int32> seen;
	std::atomic<thread_id> dispatchThread{-1};
	// The reaction holds references to locals of the test, so the looper has to be gone before
	// they are. The quit at the end, which waits for the looper's thread, sees to that.
	auto* looper = new FunctionLooper([&](BMessage* message) {
		dispatchThread = find_thread(nullptr);
		std::lock_guard<std::mutex> guard(lock);
		// The fallback of -1 is never posted, so a message without its number cannot pass for one
		// of the sequence.
		seen.push_back(message->GetInt32("n", -1));
	});
	thread_id thread = looper->Run();
	ASSERT_GT(thread, 0);
	EXPECT_FALSE(looper->IsLocked()) << "Run releases the creator's lock";

	const int32 kCount = 150;
	for (int32 i = 0; i < kCount; i++) {
		BMessage message('ordr');
		message.AddInt32("n", i);
		ASSERT_EQ(looper->PostMessage(&message), B_OK);
	}
	ASSERT_TRUE(wait_for_condition([&] {
		std::lock_guard<std::mutex> guard(lock);
		return seen.size() == kCount;
	}));
	// No lock is needed here: all 150 messages have been seen and nothing posts another.
	for (int32 i = 0; i < kCount; i++)
		EXPECT_EQ(seen[i], i);
	EXPECT_EQ(dispatchThread.load(), thread);
	EXPECT_NE(thread, find_thread(nullptr));
	quit_from_outside(looper);
}

TEST(LooperTest, LockIsRecursiveAndOwnedByOneThread)
{
	Watchdog watchdog(10s);
	auto* looper = new FunctionLooper(nullptr);
	looper->Run();

	// Each Lock by the owning thread raises the count and needs its own Unlock: the count goes 1,
	// 2, then back to 1 and 0 below.
	ASSERT_TRUE(looper->Lock());
	ASSERT_TRUE(looper->Lock());
	EXPECT_TRUE(looper->IsLocked());
	EXPECT_EQ(looper->CountLocks(), 2);
	EXPECT_EQ(looper->LockingThread(), find_thread(nullptr));

	status_t other = B_OK;
	bool otherSeesLocked = true;
	// The attempt needs a thread of its own, since the owner would simply get the lock again. The
	// wait of 20000 microseconds must last at least 20 ms, and the join makes `other` readable
	// without a lock.
	std::thread([&] {
		otherSeesLocked = looper->IsLocked();
		auto start = std::chrono::steady_clock::now();
		other = looper->LockWithTimeout(20000);
		EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
	}).join();
	EXPECT_EQ(other, B_TIMED_OUT);
	EXPECT_FALSE(otherSeesLocked) << "IsLocked is about the calling thread";

	looper->Unlock();
	EXPECT_EQ(looper->CountLocks(), 1);
	looper->Unlock();
	EXPECT_FALSE(looper->IsLocked());

	// After the second Unlock another thread can take the lock, which shows that the count really
	// went back to zero. That thread must release it, or the quit below could not lock.
	std::thread([&] {
		other = looper->LockWithTimeout(1000000);
		if (other == B_OK)
			looper->Unlock();
	}).join();
	EXPECT_EQ(other, B_OK);
	quit_from_outside(looper);
}

TEST(LooperTest, QuitFromItsOwnThreadEndsAfterTheMessageAndDeletesIt)
{
	Watchdog watchdog(10s);
	std::atomic<bool> destroyed{false};
	std::atomic<int> handled{0};
	// The reaction cannot name the looper while it is being constructed, so it goes through this
	// pointer, which is set before Run starts the thread that reads it.
	BLooper* self = nullptr;
	auto* looper = new FunctionLooper(
		[&](BMessage* message) {
			handled++;
			if (message->what == 'quit') {
				// On the looper's own thread Quit comes back to its caller, and the deletion waits
				// until the reaction has returned. Waiting for the deletion in here would
				// therefore never end.
				self->Quit();
				// Still alive until this message is done.
				EXPECT_FALSE(destroyed.load());
			}
		},
		&destroyed);
	self = looper;
	looper->Run();
	// Made while the looper is alive, because the raw pointer must not be used once the quit
	// message has been posted.
	BMessenger messenger(looper);
	ASSERT_EQ(looper->PostMessage('quit'), B_OK);
	ASSERT_TRUE(wait_for_condition([&] { return destroyed.load(); }));
	EXPECT_EQ(handled.load(), 1);
	// The messenger outlives its target: it turns invalid, and a send fails with B_BAD_PORT_ID
	// instead of reaching a deleted object.
	EXPECT_FALSE(messenger.IsValid());
	EXPECT_EQ(messenger.SendMessage('late'), B_BAD_PORT_ID);
}

TEST(LooperTest, QuitFromAnotherThreadWaitsUntilTheLooperIsGone)
{
	Watchdog watchdog(10s);
	std::atomic<bool> destroyed{false};
	auto* looper = new FunctionLooper(nullptr, &destroyed);
	looper->Run();
	// Nothing is polled after this call: the flag is checked at once, so the test fails if Quit
	// returns before the destructor has run.
	quit_from_outside(looper);
	EXPECT_TRUE(destroyed.load()) << "deleted before Quit returned";
}

TEST(LooperTest, QuitOfALooperThatNeverRanDeletesIt)
{
	std::atomic<bool> destroyed{false};
	auto* looper = new FunctionLooper(nullptr, &destroyed);
	EXPECT_TRUE(looper->IsLocked()) << "a new looper is locked by its creator";
	// No Lock is needed first, as the creating thread still holds the lock from construction. With
	// no thread running, Quit deletes the looper right here.
	looper->Quit();
	EXPECT_TRUE(destroyed.load());
}

TEST(LooperTest, QuitRequestedDecidesAndAnswersAWaitingSender)
{
	Watchdog watchdog(10s);
	std::atomic<bool> destroyed{false};
	auto* looper = new FunctionLooper(nullptr, &destroyed);
	// QuitRequested returns this flag, so the test can refuse the first request and grant the
	// second on the same looper.
	looper->fAllowQuit = false;
	looper->Run();
	BMessenger messenger(looper);

	BMessage reply;
	ASSERT_EQ(messenger.SendMessage(B_QUIT_REQUESTED, &reply), B_OK);
	EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
	// The fallback is the opposite of the expected answer, here and in the second round, so a
	// reply without a "result" field fails the check.
	EXPECT_FALSE(reply.GetBool("result", true));
	EXPECT_TRUE(messenger.IsValid());
	EXPECT_FALSE(destroyed.load());

	looper->fAllowQuit = true;
	ASSERT_EQ(messenger.SendMessage(B_QUIT_REQUESTED, &reply), B_OK);
	EXPECT_TRUE(reply.GetBool("result", false));
	// The answer may reach the sender before the looper has been deleted, so the deletion is
	// waited for and not checked at once.
	EXPECT_TRUE(wait_for_condition([&] { return destroyed.load(); }));
}

TEST(LooperTest, FullQueueRefusesOrTimesOut)
{
	Watchdog watchdog(10s);
	// A capacity of 2 lets two posts fill the queue, so the third meets a full one.
	auto* looper = new FunctionLooper(nullptr, nullptr, 2);
	EXPECT_EQ(looper->PortCapacity(), 2);
	BMessenger messenger(looper);
	// Not running yet: nothing drains the queue.
	ASSERT_EQ(looper->PostMessage('one '), B_OK);
	ASSERT_EQ(looper->PostMessage('two '), B_OK);
	EXPECT_EQ(looper->PostMessage('thre'), B_WOULD_BLOCK);

	BMessage message('thre');
	// The cast picks the overload that takes a reply handler, as a bare nullptr would fit a reply
	// message too. A time-out of 0 gives B_WOULD_BLOCK at once, while a positive one is waited out
	// and gives B_TIMED_OUT.
	EXPECT_EQ(messenger.SendMessage(&message, static_cast<BHandler*>(nullptr), 0), B_WOULD_BLOCK);
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(messenger.SendMessage(&message, static_cast<BHandler*>(nullptr), 30000), B_TIMED_OUT);
	EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

	BMessage reply('NONE');
	// The first time-out is for getting into the queue and the second for the reply. The request
	// never gets in, so only the 20 ms count and the reply is not touched.
	EXPECT_EQ(messenger.SendMessage(&message, &reply, 20000, 1000000), B_TIMED_OUT);
	EXPECT_EQ(reply.what, static_cast<uint32>('NONE')) << "the reply is left as the caller made it";

	// A sender that waits for room gets in once the looper drains. The
	// looper runs only once the sender is seen asleep waiting for room.
	status_t late = B_ERROR;
	// Zero means that the sender has not started. Its thread id is needed to look at how that
	// thread is sleeping.
	std::atomic<pid_t> senderThread{0};
	std::thread sender([&] {
		senderThread = gettid();
		BMessage waiting('four');
		late = messenger.SendMessage(&waiting, static_cast<BHandler*>(nullptr), 30000000);
	});
	// This must not be an ASSERT: leaving the test with the sender still joinable would end the
	// whole process in the destructor of std::thread.
	EXPECT_TRUE(wait_for_condition([&] {
		pid_t thread = senderThread.load();
		return thread != 0 && testing_support::thread_sleeps_in_timed_wait(thread);
	})) << "the sender never waited for room";
	looper->Run();
	// `late` is a plain variable written by the sender, so it may be read only after the join.
	sender.join();
	EXPECT_EQ(late, B_OK);
	quit_from_outside(looper);
	EXPECT_EQ(messenger.SendMessage(&message), B_BAD_PORT_ID);
}

TEST(LooperTest, SynchronousRepliesAndDuplicateReplies)
{
	Watchdog watchdog(10s);
	// B_OK stands for "not yet": the second reply is tried after the first
	// has already woken the sender.
	std::atomic<status_t> second{B_OK};
	// The first reply meets the obligation, so IsSourceWaiting turns false. The second one is sent
	// from the same message and must be refused.
	auto* looper = new FunctionLooper([&](BMessage* message) {
		BMessage reply(B_REPLY);
		reply.AddInt32("twice", message->GetInt32("n", 0) * 2);
		EXPECT_TRUE(message->IsSourceWaiting());
		message->SendReply(&reply);
		EXPECT_FALSE(message->IsSourceWaiting());
		second = message->SendReply(&reply);
	});
	looper->Run();
	BMessenger messenger(looper);
	BMessage request('dubl');
	request.AddInt32("n", 21);
	BMessage reply('NONE');
	ASSERT_EQ(messenger.SendMessage(&request, &reply), B_OK);
	EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
	EXPECT_EQ(reply.GetInt32("twice", 0), 42);
	EXPECT_TRUE(reply.IsReply());
	// The first reply wakes the sender, possibly before the second has been tried, so its status
	// has to be waited for.
	EXPECT_TRUE(wait_for_condition([&] { return second.load() != B_OK; }));
	EXPECT_EQ(second.load(), B_DUPLICATE_REPLY);
	EXPECT_FALSE(request.WasDelivered()) << "the caller's message is not the one delivered";
	quit_from_outside(looper);
}

TEST(LooperTest, AMessageDroppedUnansweredGivesNoReply)
{
	Watchdog watchdog(10s);
	auto* looper = new FunctionLooper([](BMessage*) {});
	looper->Run();
	BMessenger messenger(looper);
	BMessage reply('NONE');
	// The send itself succeeds, since the message was delivered. That nobody answered shows only
	// in the reply's `what`, so callers have to look at both.
	ASSERT_EQ(messenger.SendMessage('drop', &reply), B_OK);
	EXPECT_EQ(reply.what, static_cast<uint32>(B_NO_REPLY));
	quit_from_outside(looper);
}

TEST(LooperTest, ReplyTimeOutWhenTheHandlerKeepsTheMessage)
{
	Watchdog watchdog(10s);
	std::atomic<BMessage*> kept{nullptr};
	BLooper* self = nullptr;
	// Detaching hands the message to the test, which must delete it. Otherwise the looper would
	// drop it after the reaction, and the sender would get B_NO_REPLY instead of timing out.
	auto* looper = new FunctionLooper([&](BMessage*) { kept = self->DetachCurrentMessage(); });
	self = looper;
	looper->Run();
	BMessenger messenger(looper);

	BMessage request('keep');
	BMessage reply('NONE');
	auto start = std::chrono::steady_clock::now();
	// Delivery may take as long as it likes and only the reply is limited, to 30 ms, so
	// B_TIMED_OUT here is about the missing answer.
	EXPECT_EQ(messenger.SendMessage(&request, &reply, B_INFINITE_TIMEOUT, 30000), B_TIMED_OUT);
	EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
	EXPECT_EQ(reply.what, static_cast<uint32>('NONE'));

	// Answering after the sender gave up fails quietly.
	ASSERT_TRUE(wait_for_condition([&] { return kept.load() != nullptr; }));
	EXPECT_EQ(kept.load()->SendReply(B_REPLY), B_BAD_PORT_ID);
	delete kept.load();
	quit_from_outside(looper);
}

TEST(LooperTest, MessagesQueuedAtQuitAnswerWaitingSendersWithNoReply)
{
	Watchdog watchdog(10s);
	// Never run: the request stays queued until the looper goes.
	auto* looper = new FunctionLooper(nullptr);
	BMessenger messenger(looper);
	// The port is fetched through the messenger's address so that the test can see when the
	// request has entered the queue.
	auto port = BPrivate::find_port(BPrivate::MessengerPrivate::Address(messenger).port);
	ASSERT_NE(port, nullptr);
	BMessage reply('NONE');
	status_t status = B_ERROR;
	std::thread sender([&] { status = messenger.SendMessage('wait', &reply); });
	// Quitting before the request is queued would test a send to a missing port instead, so the
	// quit waits for it.
	ASSERT_TRUE(wait_for_condition([&] { return port->CountQueued() == 1; }));
	// This thread still holds the lock from construction, so Quit can be called directly. Deleting
	// the looper drops the queued request, and that answers the sender.
	looper->Quit();
	sender.join();
	EXPECT_EQ(status, B_OK);
	EXPECT_EQ(reply.what, static_cast<uint32>(B_NO_REPLY));
}

// A message whose field borrows its values (MessagePrivate::
// AddBorrowedMessages) posted to a looper of this team: what waits in the
// queue owns its bytes, so the lender may change and drop its own at once.
TEST(LooperTest, ABorrowedFieldPostedToALooperIsTheLoopersOwn)
{
	std::deque<std::string> kept;
	for (int32 i = 0; i < 200; i++) {
		// The index makes each record different even where the titles repeat: records 0 and 26
		// both have a title of 100 letters "a".
		BMessage record('rcrd');
		record.AddInt32("index", i);
		record.AddString("title", std::string(100, static_cast<char>('a' + i % 26)).c_str());
		std::string bytes;
		ASSERT_EQ(record.Flatten(&bytes), B_OK);
		kept.push_back(std::move(bytes));
	}
	// A deep copy for the comparison, because the strings in `kept` are overwritten and freed
	// below.
	const std::deque<std::string> expected = kept;

	std::mutex lock;
	std::vector<std::string> received;
	bool done = false;
	auto* looper = new FunctionLooper([&](BMessage* message) {
		std::lock_guard guard(lock);
		const void* data;
		ssize_t size;
		// The values are gathered by index until FindData fails, so a missing or additional record
		// changes the number received.
		for (int32 i = 0; message->FindData("result", B_MESSAGE_TYPE, i, &data, &size) == B_OK; i++)
			received.emplace_back(static_cast<const char*>(data), static_cast<size_t>(size));
		done = true;
	});
	looper->Run();
	// The lock is held from before the send until the lender's bytes are gone, which keeps the
	// reaction from running in between. A queued message that still borrowed its values would then
	// show the overwritten bytes.
	ASSERT_TRUE(looper->Lock());
	{
		BMessage message('brrw');
		ASSERT_EQ(BPrivate::MessagePrivate(&message).AddBorrowedMessages("result", kept), B_OK);
		EXPECT_EQ(BMessenger(looper).SendMessage(&message), B_OK);
	}
	// Assigning the same length changes the characters in place, so a borrowed pointer would see
	// 0xee bytes. Only then are the strings freed.
	for (std::string& record : kept)
		record.assign(record.size(), '\xee');
	kept.clear();
	looper->Unlock();

	EXPECT_TRUE(wait_for_condition([&] {
		std::lock_guard guard(lock);
		return done;
	}));
	{
		std::lock_guard guard(lock);
		// The form of std::equal with four iterators also compares the lengths, so an empty or
		// shortened result does not pass.
		EXPECT_TRUE(std::equal(received.begin(), received.end(), expected.begin(), expected.end()));
	}
	quit_from_outside(looper);
}

TEST(LooperTest, MessageToADeletedHandlerIsDropped)
{
	Watchdog watchdog(10s);
	std::atomic<int> reached{0};
	auto* looper = new FunctionLooper(nullptr);
	auto* handler = new FunctionHandler("doomed", [&](BMessage*) { reached++; });
	looper->AddHandler(handler);
	looper->Run();
	BMessenger messenger(handler);
	ASSERT_TRUE(messenger.IsValid());
	BLooper* targetLooper = nullptr;
	EXPECT_EQ(messenger.Target(&targetLooper), handler);
	EXPECT_EQ(targetLooper, looper);

	// Handlers may be removed only with the looper locked. After the removal the looper no longer
	// knows the handler, and the test, which then owns it, can delete it.
	ASSERT_TRUE(looper->Lock());
	ASSERT_TRUE(looper->RemoveHandler(handler));
	looper->Unlock();
	delete handler;
	EXPECT_FALSE(messenger.IsValid());

	BMessage reply('NONE');
	// The looper and its port still exist, so the send succeeds. With no handler left for the
	// messenger's target, the message is dropped and its sender gets B_NO_REPLY.
	ASSERT_EQ(messenger.SendMessage('gone', &reply), B_OK);
	EXPECT_EQ(reply.what, static_cast<uint32>(B_NO_REPLY));
	EXPECT_EQ(reached.load(), 0);
	EXPECT_FALSE(messenger.LockTarget());
	quit_from_outside(looper);
}

TEST(LooperTest, MessengerConstructionRules)
{
	FunctionHandler loose("loose", nullptr);
	status_t status = B_OK;
	BMessenger noLooper(&loose, nullptr, &status);
	EXPECT_EQ(status, B_BAD_HANDLER);
	EXPECT_FALSE(noLooper.IsValid());

	auto* first = new FunctionLooper(nullptr);
	auto* second = new FunctionLooper(nullptr);
	// A looper is a handler too, but one that belongs to itself, so naming `second` as its looper
	// contradicts that.
	BMessenger mismatched(first, second, &status);
	EXPECT_EQ(status, B_MISMATCHED_VALUES);
	// A looper without a handler means its preferred handler. That is a different target from the
	// looper as a handler, so the two messengers compare unequal below.
	BMessenger preferred(nullptr, first, &status);
	EXPECT_EQ(status, B_OK);
	EXPECT_TRUE(preferred.IsValid());
	EXPECT_TRUE(preferred.IsTargetLocal());
	EXPECT_NE(preferred, BMessenger(first));

	// The special target must survive being stored in a message and read back, and not turn into
	// the looper itself.
	BMessage carrier;
	ASSERT_EQ(carrier.AddMessenger("to", preferred), B_OK);
	BMessenger back;
	ASSERT_EQ(carrier.FindMessenger("to", &back), B_OK);
	EXPECT_EQ(back, preferred);
	EXPECT_TRUE(carrier.HasMessenger("to"));

	BMessenger bySignature("application/x-vnd.nobody-runs-this", -1, &status);
	EXPECT_NE(status, B_OK);
	EXPECT_FALSE(bySignature.IsValid());

	// Neither looper ever ran and this thread holds both locks from construction, so Quit deletes
	// them directly. The messenger read back from the message must notice this as well.
	first->Quit();
	second->Quit();
	EXPECT_FALSE(preferred.IsValid());
	EXPECT_FALSE(back.LockTarget());
}

TEST(LooperTest, ForwardedRequestIsAnsweredByTheLooperItReaches)
{
	Watchdog watchdog(10s);
	auto* answering = new FunctionLooper([](BMessage* message) {
		BMessage reply(B_REPLY);
		reply.AddString("from", "second");
		message->SendReply(&reply);
	});
	answering->Run();
	BMessenger onward(answering);
	auto* forwarding = new FunctionLooper([&](BMessage* message) {
		// Sending on a message whose sender still waits hands over the duty to answer. The
		// forwarding looper then owes nothing, and its copy does not produce a B_NO_REPLY when it
		// is dropped.
		EXPECT_EQ(onward.SendMessage(message), B_OK);
		EXPECT_FALSE(message->IsSourceWaiting()) << "the obligation moved with the message";
	});
	forwarding->Run();

	BMessage reply('NONE');
	ASSERT_EQ(BMessenger(forwarding).SendMessage('fwd ', &reply), B_OK);
	EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
	EXPECT_STREQ(reply.GetString("from", ""), "second");
	// The forwarding looper goes first, so that it can no longer send to the other one when that
	// quits.
	quit_from_outside(forwarding);
	quit_from_outside(answering);
}

TEST(LooperTest, AsynchronousRepliesReachTheReplyHandler)
{
	Watchdog watchdog(10s);
	std::atomic<uint32> answer{0};
	auto* looper = new FunctionLooper([](BMessage* message) { message->SendReply('ansr'); });
	auto* replies =
		new FunctionHandler("replies", [&](BMessage* message) { answer = message->what; });
	looper->AddHandler(replies);
	looper->Run();
	// Naming a reply handler makes the send return without waiting. The answer arrives later as an
	// ordinary message to that handler, here on the same looper.
	ASSERT_EQ(BMessenger(looper).SendMessage('ask ', replies), B_OK);
	ASSERT_TRUE(wait_for_condition([&] { return answer.load() == 'ansr'; }));

	ASSERT_TRUE(looper->Lock());
	// The handler belongs to the test, so it is detached first and deleted only after Quit, when
	// the looper's thread can no longer be running its reaction.
	looper->RemoveHandler(replies);
	looper->Quit();
	delete replies;
}

TEST(LooperTest, SendsToItselfNeverWaitForever)
{
	Watchdog watchdog(10s);
	std::atomic<status_t> status{B_OK};
	std::atomic<status_t> fullStatus{B_OK};
	BLooper* self = nullptr;
	auto* looper = new FunctionLooper([&](BMessage* message) {
		// The queued fillers come back to this same reaction later and must be ignored, or each of
		// them would fill the queue again.
		if (message->what != 'self')
			return;
		BMessage reply;
		// Only this thread could answer the message, so waiting for the reply would never end. The
		// send has to give B_MESSAGE_TO_SELF instead.
		status = BMessenger(self).SendMessage('echo', &reply);
		// Fill the queue from its own thread: the last send must not wait.
		BMessage filler('fill');
		// As many sends as the port has room for fill it, whatever was queued before. Their
		// results do not matter, as some may already find it full.
		for (int32 i = 0; i < self->PortCapacity(); i++)
			BMessenger(self).SendMessage(&filler);
		// Even with an infinite time-out this must return, because the only thread that could make
		// room is the one sending.
		fullStatus = BMessenger(self).SendMessage(&filler, static_cast<BHandler*>(nullptr),
			B_INFINITE_TIMEOUT);
	});
	self = looper;
	looper->Run();
	BMessage reply;
	// The reaction never answers, so this call returns when the message is dropped after it. Both
	// statuses have been written by then.
	ASSERT_EQ(BMessenger(looper).SendMessage('self', &reply), B_OK);
	EXPECT_EQ(status.load(), B_MESSAGE_TO_SELF);
	EXPECT_EQ(fullStatus.load(), B_WOULD_BLOCK);
	quit_from_outside(looper);
}

TEST(LooperTest, ManySendersAndLockersAtOnce)
{
	Watchdog watchdog(20s);
	std::atomic<int> received{0};
	auto* looper = new FunctionLooper([&](BMessage* message) {
		received++;
		if (message->IsSourceWaiting())
			message->SendReply(B_REPLY);
	});
	looper->Run();
	BMessenger messenger(looper);
	std::vector<std::thread> threads;
	std::atomic<int> failures{0};
	// Threads 0, 2 and 4 send and wait for an answer. Threads 1, 3 and 5 take the lock on every
	// tenth turn and otherwise send without waiting.
	for (int t = 0; t < 6; t++) {
		threads.emplace_back([&, t] {
			for (int i = 0; i < 100; i++) {
				if (t % 2 == 0) {
					BMessage reply;
					if (messenger.SendMessage('sync', &reply) != B_OK || reply.what != B_REPLY)
						failures++;
				} else if (i % 10 == 0) {
					// A successful LockTarget leaves the looper locked for the caller, who has to
					// unlock it through the looper.
					if (!messenger.LockTarget())
						failures++;
					else
						looper->Unlock();
				} else if (messenger.SendMessage('asyn') != B_OK)
					failures++;
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(failures.load(), 0);
	// Three threads send 100 requests each, and three send 90 after 10 of their turns went to
	// locking: 570 in all. The asynchronous ones may still be queued after the joins, hence the
	// wait.
	EXPECT_TRUE(wait_for_condition([&] { return received.load() == 3 * 100 + 3 * 90; }));
	quit_from_outside(looper);
}

TEST(LooperTest, UnhandledMessagesPassToTheNextHandlerAndHandlersLockTheirLooper)
{
	Watchdog watchdog(10s);
	std::atomic<uint32> reachedNext{0};
	auto* looper = new FunctionLooper(nullptr);
	auto* first = new BHandler("first");
	auto* next =
		new FunctionHandler("next", [&](BMessage* message) { reachedNext = message->what; });
	looper->AddHandler(first);
	looper->AddHandler(next);
	// A plain BHandler has no use for 'pass' and hands it to its next handler, so the link decides
	// where the message ends up.
	first->SetNextHandler(next);
	EXPECT_EQ(first->NextHandler(), next);
	looper->Run();

	ASSERT_EQ(BMessenger(first).SendMessage('pass'), B_OK);
	ASSERT_TRUE(wait_for_condition([&] { return reachedNext.load() == 'pass'; }));

	ASSERT_TRUE(first->LockLooper());
	EXPECT_TRUE(looper->IsLocked());
	// The looper is its own first handler at index 0, so `first` is at 1 and `next` at 2.
	EXPECT_EQ(looper->IndexOf(next), 2);
	ASSERT_TRUE(looper->RemoveHandler(first));
	EXPECT_FALSE(looper->RemoveHandler(first)) << "already removed";
	EXPECT_FALSE(looper->RemoveHandler(looper)) << "a looper stays its own handler";
	first->UnlockLooper(); // detached: does nothing
	// The lock taken through `first` is still held, because a detached handler has no looper to
	// unlock. It has to be released through the looper itself.
	EXPECT_TRUE(looper->IsLocked());
	looper->Unlock();
	EXPECT_FALSE(first->LockLooper());
	EXPECT_EQ(first->Looper(), nullptr);
	EXPECT_EQ(first->NextHandler(), nullptr) << "detaching cuts the chain";

	BMessenger toNext(next);
	ASSERT_TRUE(looper->Lock());
	looper->Quit();
	// The looper's end detaches its handlers; their owner deletes them.
	EXPECT_EQ(next->Looper(), nullptr);
	EXPECT_FALSE(toNext.IsValid());
	delete first;
	delete next;
}

// A channel that holds part of a message (or, when not `arriving`, nothing)
// and hands the whole message over at `release`; its descriptor is always
// readable, so the port's reader asks it again and again.
class ArrivingChannel : public BPrivate::PortChannel {
public:
	ArrivingChannel(bool arriving, bigtime_t release)
		: fArriving(arriving),
		  fRelease(release)
	{
		EXPECT_EQ(pipe(fPipe), 0);
		// The byte is never read, so the read end stays readable for the life of the channel.
		EXPECT_EQ(write(fPipe[1], "x", 1), 1);
	}
	~ArrivingChannel() override
	{
		close(fPipe[0]);
		close(fPipe[1]);
	}

	int Descriptor() const override { return fPipe[0]; }
	bool ReadNow(const BPrivate::Port&, std::vector<BPrivate::queued_message>* arrived) override
	{
		// The message is handed over once, on the first read at or after the release time. Earlier
		// and later reads add nothing.
		if (!fDelivered && system_time() >= fRelease) {
			fDelivered = true;
			arrived->emplace_back(B_NULL_TOKEN, std::make_unique<BMessage>('rply'));
		}
		return true;
	}
	bigtime_t IdleDeadline() const override
	{
		// A finite deadline marks a message in the middle of arriving. It is always 10 seconds
		// from the moment of asking, so it does not run out during the test.
		return fArriving && !fDelivered ? system_time() + 10000000 : B_INFINITE_TIMEOUT;
	}
	bool HasReadAhead() const override { return false; }
	void Close() override {}

private:
	const bool fArriving;
	const bigtime_t fRelease;
	std::atomic<bool> fDelivered{false};
	int fPipe[2] = {-1, -1};
};

// A reply that has begun to arrive when the wait runs out is read to its
// end; a reply port with nothing arriving, and a looper's port, still time
// out.
TEST(PortTest, AReplyThatIsArrivingIsReadPastTheTimeOut)
{
	Watchdog watchdog(30s);
	constexpr bigtime_t kTimeout = 50000;
	struct Case {
		const char* what;
		BPrivate::port_use use;
		bool arriving;
		status_t expected;
	};
	const Case cases[] = {
		{"a reply arriving", BPrivate::port_use::reply, true, B_OK},
		{"nothing arriving", BPrivate::port_use::reply, false, B_TIMED_OUT},
		{"a looper's port", BPrivate::port_use::looper, true, B_TIMED_OUT},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		std::shared_ptr<BPrivate::Port> port = BPrivate::create_port(1, test.use);
		bigtime_t start = system_time();
		// Released only well after the time-out; never when nothing arrives.
		bigtime_t release = test.arriving && test.use == BPrivate::port_use::reply
			? start + 4 * kTimeout
			: B_INFINITE_TIMEOUT;
		ASSERT_EQ(port->AttachChannel(std::make_shared<ArrivingChannel>(test.arriving, release), 4),
			B_OK);
		int32 token;
		std::unique_ptr<BMessage> message;
		EXPECT_EQ(port->Read(&token, &message, kTimeout), test.expected);
		if (test.expected == B_OK) {
			ASSERT_NE(message, nullptr);
			EXPECT_EQ(message->what, uint32('rply'));
			// B_OK alone would not show that the reader went past its time-out, so the time taken
			// is checked against the release.
			EXPECT_GE(system_time() - start, 4 * kTimeout);
		}
		BPrivate::delete_port(port->ID());
	}
}

// A channel that holds one message until it is read; its descriptor is
// readable while it does. `hold` runs in the read, on the port's reader.
class HeldChannel : public BPrivate::PortChannel {
public:
	explicit HeldChannel(uint32 what, std::function<void()> hold = {})
		: fWhat(what),
		  fHold(std::move(hold))
	{
		EXPECT_EQ(pipe(fPipe), 0);
		EXPECT_EQ(write(fPipe[1], "x", 1), 1);
	}
	~HeldChannel() override
	{
		close(fPipe[0]);
		close(fPipe[1]);
	}

	int Descriptor() const override { return fPipe[0]; }
	bool ReadNow(const BPrivate::Port&, std::vector<BPrivate::queued_message>* arrived) override
	{
		char byte;
		// Taking the only byte makes the descriptor unreadable again, so the reader is not called
		// back for a message that is already delivered.
		if (fDelivered || read(fPipe[0], &byte, 1) != 1)
			return true;
		fDelivered = true;
		// The hold runs before the message is added to `arrived`. While it waits, the message has
		// left the channel but the port does not have it yet.
		if (fHold)
			fHold();
		arrived->emplace_back(B_NULL_TOKEN, std::make_unique<BMessage>(fWhat));
		return true;
	}
	bigtime_t IdleDeadline() const override { return B_INFINITE_TIMEOUT; }
	bool HasReadAhead() const override { return false; }
	void Close() override {}

private:
	const uint32 fWhat;
	const std::function<void()> fHold;
	bool fDelivered = false;
	int fPipe[2] = {-1, -1};
};

// A post made while the port's reader is in the middle of reading its
// channels goes after every request that was in a channel before it: one
// the reader had already seen, and one on a channel attached during its turn.
TEST(PortTest, APostDuringTheReadersTurnGoesAfterTheRequestsInItsChannels)
{
	Watchdog watchdog(30s);
	for (bool attachDuringTurn : {false, true}) {
		SCOPED_TRACE(attachDuringTurn ? "attached during the turn" : "attached before");
		std::shared_ptr<BPrivate::Port> port = BPrivate::create_port(8, BPrivate::port_use::looper);
		// The three promises fix the order between the threads: the reader is held, the second
		// channel is attached, the old wake is drained, and only then is the post made.
		std::promise<void> held;
		std::promise<void> attached;
		std::promise<void> drained;
		bool postWoke = false;
		// The reader's turn stops in the first channel's read until the post
		// has come in and woken it (the attach wakes it too, so that wake is
		// drained first).
		auto hold = [&] {
			held.set_value();
			attached.get_future().wait();
			// The descriptor belongs to the calling thread, so it has to be asked for here, on the
			// reader's thread.
			int wake = BPrivate::thread_wake_descriptor();
			bool woken;
			// A deadline of now only takes a wake that is already pending and does not wait for
			// one. Whether there was one depends on the round, so `woken` is not looked at.
			BPrivate::wait_for_entries(nullptr, 0, wake, system_time(), &woken);
			drained.set_value();
			// The reader stays in its turn until the post wakes it, or for 10 seconds at most, so
			// that a lost wake fails the test instead of hanging it.
			BPrivate::wait_for_entries(nullptr, 0, wake, system_time() + 10000000, &postWoke);
		};
		auto echo = std::make_shared<HeldChannel>('echo');
		ASSERT_EQ(port->AttachChannel(std::make_shared<HeldChannel>('late', hold), 4), B_OK);
		if (!attachDuringTurn) {
			ASSERT_EQ(port->AttachChannel(echo, 4), B_OK);
		}

		std::vector<uint32> order;
		std::thread reader([&] {
			for (int i = 0; i < 3; i++) {
				int32 token;
				std::unique_ptr<BMessage> message;
				if (port->Read(&token, &message, 10000000) != B_OK)
					return;
				order.push_back(message->what);
			}
		});
		// From here on the reader is known to be inside the first channel's read, so an attach
		// really falls within its turn.
		held.get_future().wait();
		if (attachDuringTurn) {
			// The reader is held: no assertion may leave before it is joined.
			EXPECT_EQ(port->AttachChannel(echo, 4), B_OK);
		}
		attached.set_value();
		// Posting earlier could let the drain swallow the post's own wake, and the hold would then
		// wait in vain.
		drained.get_future().wait();
		EXPECT_EQ(port->Post(B_NULL_TOKEN, BMessage('drop'), 0), B_OK);
		reader.join();

		EXPECT_TRUE(postWoke);
		// 'echo' comes before 'drop' in both rounds, although the reader had not read it when the
		// post was made.
		const std::vector<uint32> expected = {'late', 'echo', 'drop'};
		EXPECT_EQ(order, expected);
		BPrivate::delete_port(port->ID());
	}
}

// A post handed to the reader's turn when the port closes before the turn
// queues it fails and leaves the message with its caller.
TEST(PortTest, APostHandedToTheReadersTurnStaysWithTheCallerWhenThePortCloses)
{
	Watchdog watchdog(30s);
	std::shared_ptr<BPrivate::Port> port = BPrivate::create_port(8, BPrivate::port_use::looper);
	std::promise<void> held;
	std::promise<void> handed;
	std::promise<void> closed;
	auto hold = [&] {
		held.set_value();
		bool woken = false;
		// The wake shows that the post has been handed to the reader. The hold then keeps the turn
		// from going on until the port has been closed.
		BPrivate::wait_for_entries(nullptr, 0, BPrivate::thread_wake_descriptor(),
			system_time() + 10000000, &woken);
		EXPECT_TRUE(woken);
		handed.set_value();
		closed.get_future().wait();
	};
	ASSERT_EQ(port->AttachChannel(std::make_shared<HeldChannel>('late', hold), 4), B_OK);
	std::thread reader([&] {
		int32 token;
		std::unique_ptr<BMessage> message;
		// The held message was read from its channel, but the port closed before it could be
		// queued, so the read fails and gives no message.
		EXPECT_EQ(port->Read(&token, &message, 10000000), B_BAD_PORT_ID);
	});
	held.get_future().wait();
	BMessage drop('drop');
	drop.AddString("text", "still here");
	status_t posted = B_OK;
	// The post runs on its own thread because this one has to close the port while the post is
	// still undecided. std::move is only a cast, so `drop` keeps its content unless Post really
	// takes it.
	std::thread poster([&] { posted = port->Post(B_NULL_TOKEN, std::move(drop), 0); });
	handed.get_future().wait();
	// The port must be closed before the reader is let go, or its turn would queue the post and
	// the post would succeed.
	BPrivate::delete_port(port->ID());
	closed.set_value();
	poster.join();
	reader.join();

	// The failed post must leave `drop` whole, both its `what` and its field, so that the caller
	// could still send it elsewhere.
	EXPECT_EQ(posted, B_BAD_PORT_ID);
	EXPECT_EQ(drop.what, uint32('drop'));
	EXPECT_STREQ(drop.GetString("text", ""), "still here");
}

// A thread's reply port takes a new id for each exchange, so an answer to an
// earlier one finds no port, and what it was left holding answers its sender
// at once. The object is used again only when nobody else holds it: a poster
// that found it before it left the table must find it closed.
TEST(PortTest, AReplyPortIsUsedAgainUnderANewIDOnlyWhenNobodyElseHoldsIt)
{
	Watchdog watchdog(30s);
	std::shared_ptr<BPrivate::Port> sender = BPrivate::create_port(4);
	BPrivate::messenger_address senderAddress;
	senderAddress.team = BPrivate::current_team();
	senderAddress.incarnation = BPrivate::current_incarnation();
	senderAddress.port = sender->ID();
	senderAddress.token = B_NULL_TOKEN;

	std::shared_ptr<BPrivate::Port> first = BPrivate::open_reply_port();
	// The object's address and id are noted now, because the shared pointer is given up below and
	// both are compared afterwards.
	BPrivate::Port* firstObject = first.get();
	port_id firstID = first->ID();
	BMessage late('late');
	BPrivate::MessagePrivate owing(&late);
	// These flags and the return address make the message look like a delivered request whose
	// sender still waits, so dropping it has to produce an answer to `sender`.
	owing.SetFlags(BPrivate::MessagePrivate::kWasDelivered
		| BPrivate::MessagePrivate::kReplyRequired | BPrivate::MessagePrivate::kSourceWaiting);
	owing.SetReturnAddress(senderAddress);
	ASSERT_EQ(first->Post(B_NULL_TOKEN, std::move(late), 0), B_OK);
	// The reference is moved in, so the test keeps no share in the port. One kept here would
	// prevent the reuse checked below.
	BPrivate::close_reply_port(std::move(first));

	int32 token;
	std::unique_ptr<BMessage> answer;
	// The time-out of 0 demands that the answer is already queued when close_reply_port returns.
	ASSERT_EQ(sender->Read(&token, &answer, 0), B_OK) << "the left message answered at once";
	EXPECT_EQ(answer->what, uint32(B_NO_REPLY));
	EXPECT_EQ(BPrivate::post_to_port(firstID, B_NULL_TOKEN, BMessage('next'), 0), B_BAD_PORT_ID);

	std::shared_ptr<BPrivate::Port> second = BPrivate::open_reply_port();
	// The same object comes back under another id and with an empty queue, so neither a late
	// answer nor an old message can reach the new exchange.
	EXPECT_EQ(second.get(), firstObject);
	EXPECT_NE(second->ID(), firstID);
	EXPECT_EQ(second->CountQueued(), 0);
	EXPECT_EQ(BPrivate::find_port(second->ID()), second);

	// This second reference plays the part of a poster that looked the port up just before it was
	// closed.
	std::shared_ptr<BPrivate::Port> held = second;
	BPrivate::close_reply_port(std::move(second));
	EXPECT_TRUE(held->IsClosed());
	EXPECT_EQ(held->Post(B_NULL_TOKEN, BMessage('held'), 0), B_BAD_PORT_ID);
	std::shared_ptr<BPrivate::Port> third = BPrivate::open_reply_port();
	// `held` keeps the old object alive, so its address cannot have been given to a new port, and
	// the comparison really tells the two apart.
	EXPECT_NE(third.get(), held.get());
	EXPECT_FALSE(third->IsClosed());
	BPrivate::close_reply_port(std::move(third));
	BPrivate::delete_port(sender->ID());
}
